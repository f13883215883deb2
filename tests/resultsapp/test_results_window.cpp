// SPDX-License-Identifier: GPL-3.0-or-later
// The window as a coach uses it, offscreen: tiles tapped during a test played
// on a private bus, what each tile then says and what the database holds, the
// results table at the end, and a class list's bad rows reported by line.
#include "ClassPage.h"
#include "FollowFixture.h"
#include "HistoryChart.h"
#include "HistoryPage.h"
#include "PupilTile.h"
#include "ResultsController.h"
#include "ResultsDatabase.h"
#include "ResultsPage.h"
#include "ResultsWindow.h"
#include "ScoreboardLink.h"
#include "TestView.h"
#include "WriteLock.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Drives the real window with mouse clicks and checks three places after each step: the text on
// the tiles, the marks in the database and the tables or chart built from them. The fixture puts
// three pupils in one class and gives the window a clock that reads the fixture's now, so a test
// sets now before a click to decide the mark's time. A test chooses the class first, then plays
// start, beep and stop through the base fixture. The parameterized tests reuse the same window for
// importing a class list and for typing in one pupil.
struct Click {
    const char* pupil;
    MonotonicNs at;
    const char* tileSays; // the line under the name afterwards
    MarkKind stored;
};

} // namespace

struct Window : FollowFixture {
    // Builds from the bottom up: the controller is constructed on the database and the follower,
    // and the window on the controller. The pupils differ on purpose: Ada has a birth date, Ben
    // and Cem only an age.
    void SetUp() override {
        FollowFixture::SetUp();
        publish();
        follow();
        database = std::make_unique<ResultsDatabase>(dir.filePath(QStringLiteral("r.sqlite")));
        controller = std::make_unique<ResultsController>(*database, *follower);
        window = std::make_unique<ResultsWindow>(*controller, [this] { return now; });
        classId = database->addClass(QStringLiteral("7b"));
        const QList<qint64> ids = database->addPupils(
            {{0, classId, QStringLiteral("Ada"), Sex::Female, QDate(2012, 3, 1), {}, {}},
             {0, classId, QStringLiteral("Ben"), Sex::Male, {}, 12, {}},
             {0, classId, QStringLiteral("Cem"), Sex::Other, {}, 13, {}}});
        // Relies on addPupils returning the ids in the order of the list it was given.
        pupils = {{"Ada", ids[0]}, {"Ben", ids[1]}, {"Cem", ids[2]}};
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Takes things down in the reverse order of SetUp, so nothing outlives what it was constructed
    // on. The base fixture goes last because the controller was built on its follower.
    void TearDown() override {
        window.reset();
        controller.reset();
        database.reset();
        FollowFixture::TearDown();
    }

    // Tiles are found by object name, which carries the pupil's database id. A name outside the
    // three pupils throws from at(), while a tile that does not exist comes back as null.
    PupilTile* tile(const char* name) {
        return window->findChild<PupilTile*>(QStringLiteral("tile-%1").arg(pupils.at(name)));
    }
    QString phase() { return window->findChild<QLabel*>(QStringLiteral("phase"))->text(); }

    QTemporaryDir dir;
    std::unique_ptr<ResultsDatabase> database;
    std::unique_ptr<ResultsController> controller;
    std::unique_ptr<ResultsWindow> window;
    qint64 classId = 0;
    std::map<std::string, qint64> pupils;
};

// Follows one test from waiting to history. It starts at 100 s and the beep at 109 s ends the
// first shuttle, so the phase moves on to shuttle 2 while a pupil who drops out scores 1.1, the
// last shuttle completed.
TEST_F(Window, TappedTilesShowTheirMarkOnlyAsStoredAndTheEndFillsTheResults) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Beep Test Results"));
    controller->chooseClass(classId);
    for (const auto& [name, id] : pupils) {
        PupilTile* found = tile(name.c_str());
        ASSERT_NE(found, nullptr) << name;
        EXPECT_GE(found->height(), 48);
        EXPECT_GE(found->width(), 48);
    }
    EXPECT_TRUE(phase().contains(QStringLiteral("waiting for Beep Test"))) << phase().toStdString();

    start(100 * Second);
    beep(109 * Second, 1, 1, 1);
    EXPECT_TRUE(phase().contains(QStringLiteral("Stage 1 · Shuttle 2 of")))
        << phase().toStdString();

    const std::vector<Click> clicks{
        {"Ada", 112 * Second, "warning", MarkKind::Warning},
        {"Ada", 115 * Second, "out 1.1", MarkKind::Out},
        {"Ben", 116 * Second, "warning", MarkKind::Warning},
    };
    // A pupil's first tap is a warning and the second puts them out. Each tap must also append a
    // mark of the expected kind, for that pupil, with the clock's time at the click.
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.at);
        now = click.at;
        QTest::mouseClick(tile(click.pupil), Qt::LeftButton);
        EXPECT_EQ(tile(click.pupil)->text(),
                  QStringLiteral("%1\n%2").arg(QLatin1String(click.pupil),
                                               QLatin1String(click.tileSays)));
        const QList<MarkRecord> marks = database->marksOf(controller->testId());
        ASSERT_FALSE(marks.isEmpty());
        EXPECT_EQ(marks.last().kind, click.stored);
        EXPECT_EQ(marks.last().pupilId, pupils.at(click.pupil));
        EXPECT_EQ(marks.last().monotonicNs, click.at);
    }

    // What the projector was handed with the last change.
    const ScoreboardState& board = window->scoreboard().shown();
    EXPECT_EQ(board.phase, SessionPhase::Running);
    ASSERT_TRUE(board.progress.has_value());
    EXPECT_EQ(board.progress->stage, 1);
    EXPECT_EQ(board.progress->shuttle, 2);
    // The last click was at 116 s and the test began at 100 s, which gives 16.
    EXPECT_EQ(board.secondsIntoTest, 16);
    // Only Ada is out; Ben's warning leaves him running along with Cem.
    EXPECT_EQ(board.stillRunning, 2);
    EXPECT_EQ(board.pupils, 3);

    now = 117 * Second;
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("undo")), Qt::LeftButton);
    EXPECT_EQ(tile("Ben")->text(), QStringLiteral("Ben"));
    // Undo is stored as a mark of its own, so the newest record is the undo and not whatever came
    // before Ben's warning.
    EXPECT_EQ(database->marksOf(controller->testId()).last().kind, MarkKind::Undo);

    stop(120 * Second);
    // Cem was never tapped, so the end of the test gives him the last completed shuttle.
    EXPECT_EQ(tile("Cem")->text(), QStringLiteral("Cem\nfinished 1.1"));
    auto* table = window->findChild<QTableWidget*>(QStringLiteral("results-table"));
    ASSERT_EQ(table->rowCount(), 3);
    // Keyed by name, so the check does not depend on the order of the table's rows.
    std::map<QString, QString> scores;
    for (int row = 0; row < 3; ++row)
        scores[table->item(row, 0)->text()] = table->item(row, 1)->text();
    EXPECT_EQ(scores[QStringLiteral("Ada")], QStringLiteral("1.1"));
    EXPECT_EQ(scores[QStringLiteral("Ben")], QStringLiteral("1.1"));
    EXPECT_EQ(window->errorText(), QString());
    const QString verdict = window->findChild<QLabel*>(QStringLiteral("timing-verdict"))->text();
    EXPECT_TRUE(verdict.startsWith(QStringLiteral("Timing: ")) &&
                !verdict.contains(QStringLiteral("no run log")))
        << verdict.toStdString();

    // A correction afterwards, from the tile's menu (a right click or a long press).
    QTimer::singleShot(0, [] {
        // Queued before the event is sent, because the menu has to be answered while sendEvent is
        // still handling it. An ASSERT in here leaves only this lambda, not the test.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions())
            if (action->text() == QStringLiteral("-1 shuttle"))
                action->trigger();
        // Triggering an action from code does not close the menu, so it is closed here to let the
        // handler finish.
        menu->close();
    });
    QContextMenuEvent menuAsked(QContextMenuEvent::Mouse, QPoint(5, 5),
                                tile("Ada")->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(tile("Ada"), &menuAsked);
    // One shuttle off 1.1 gives 1.0, and the tile keeps the size of the correction in brackets.
    EXPECT_EQ(tile("Ada")->text(), QStringLiteral("Ada\nout 1.0 (-1)"));
    EXPECT_EQ(database->marksOf(controller->testId()).last().kind, MarkKind::Correction);
    EXPECT_EQ(database->marksOf(controller->testId()).last().shuttleDelta, -1);
    for (int row = 0; row < 3; ++row)
        if (table->item(row, 0)->text() == QStringLiteral("Ada")) {
            EXPECT_EQ(table->item(row, 1)->text(), QStringLiteral("1.0"));
            EXPECT_EQ(table->item(row, 2)->text(), QStringLiteral("0"));
        }

    window->historyPage().showPupil(pupils.at("Ada"));
    const auto* chart = window->findChild<HistoryChart*>(QStringLiteral("history-chart"));
    // The history holds this one test, with the corrected score rather than the original 1.1.
    ASSERT_EQ(chart->history().size(), 1);
    EXPECT_EQ(chart->history().front().result.score, QStringLiteral("1.0"));
}

TEST_F(Window, ATapTheDatabaseRefusesShowsTheMessageAndNoMark) {
    controller->chooseClass(classId);
    start(100 * Second);
    now = 101 * Second;
    {
        // The lock lives only for this block, so the click meets a locked database while the
        // checks and the second tap below do not.
        WriteLock lock(database->path());
        QTest::mouseClick(tile("Ada"), Qt::LeftButton);
    }
    EXPECT_EQ(tile("Ada")->text(), QStringLiteral("Ada"));
    EXPECT_TRUE(window->errorText().contains(database->path()))
        << window->errorText().toStdString();
    EXPECT_TRUE(window->errorText().contains(QStringLiteral("not kept")))
        << window->errorText().toStdString();
    EXPECT_TRUE(database->marksOf(controller->testId()).isEmpty());

    now = 102 * Second;
    QTest::mouseClick(tile("Ada"), Qt::LeftButton);
    // Still a warning and not out: the refused tap did not count as the first one.
    EXPECT_EQ(tile("Ada")->text(), QStringLiteral("Ada\nwarning"));
}

namespace {

struct ImportCase {
    const char* name;
    QByteArray bytes;
    std::vector<const char*> said; // in the report, each
    // Added to the three pupils from SetUp to get the expected size of the class.
    int imported;
};

} // namespace

// WithParamInterface adds only the parameter; TestWithParam would bring in a second Test base
// beside the one Window already has.
class Importing : public Window, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(Importing, TheReportNamesEveryRowLeftOutByItsLine) {
    const ImportCase& given = GetParam();
    controller->chooseClass(classId);
    const QString file = dir.filePath(QStringLiteral("class-list.csv"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(given.bytes);
    // Closed before the import so that the buffered bytes are in the file when it is read.
    out.close();
    window->classPage().importFile(file);
    const QString report =
        window->findChild<QPlainTextEdit*>(QStringLiteral("import-report"))->toPlainText();
    for (const char* words : given.said)
        EXPECT_TRUE(report.contains(QString::fromUtf8(words))) << report.toStdString();
    EXPECT_EQ(database->pupilsOf(classId).size(), 3 + given.imported);
    EXPECT_EQ(window->findChild<QTableWidget*>(QStringLiteral("pupil-table"))->rowCount(),
              3 + given.imported);
}

INSTANTIATE_TEST_SUITE_P(
    Window, Importing,
    ::testing::Values(
        ImportCase{"BadRowsAmongGood",
                   "Name;Sex;Age\nAnna;f;12\nBob;q;12\n\n\"Lee, Cara\";f;200\nDan;m;11\n",
                   {"Imported 2 pupils", "line 3:", "line 5:"},
                   2},
        ImportCase{"NotAClassList", "just some words\n", {"Nothing was imported"}, 0}),
    [](const auto& row) { return std::string(row.param.name); });

namespace {

struct ByHand {
    const char* name;
    bool byAge;
    const char* schoolId;
};

} // namespace

class AddingByHand : public Window, public ::testing::WithParamInterface<ByHand> {};

// Fills in both the birth date and the age in either case, so the checkbox alone decides which one
// is stored; the other must stay empty in the record.
TEST_P(AddingByHand, APupilTypedInIsStoredAndGetsATile) {
    const ByHand& given = GetParam();
    controller->chooseClass(classId);
    window->findChild<QLineEdit*>(QStringLiteral("pupil-name"))->setText(QStringLiteral("Dee"));
    auto* sex = window->findChild<QComboBox*>(QStringLiteral("pupil-sex"));
    // findText matches the whole text by default, so this does not pick "female".
    sex->setCurrentIndex(sex->findText(QStringLiteral("male")));
    window->findChild<QCheckBox*>(QStringLiteral("pupil-by-age"))->setChecked(given.byAge);
    window->findChild<QDateEdit*>(QStringLiteral("pupil-birth"))->setDate(QDate(2013, 6, 30));
    window->findChild<QSpinBox*>(QStringLiteral("pupil-age"))->setValue(11);
    window->findChild<QLineEdit*>(QStringLiteral("pupil-id"))
        ->setText(QString::fromUtf8(given.schoolId));
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("add-pupil")), Qt::LeftButton);

    std::optional<PupilRecord> dee;
    for (const PupilRecord& pupil : database->pupilsOf(classId))
        if (pupil.name == QStringLiteral("Dee"))
            dee = pupil;
    ASSERT_TRUE(dee.has_value());
    EXPECT_EQ(dee->sex, Sex::Male);
    EXPECT_EQ(dee->schoolId, QString::fromUtf8(given.schoolId));
    if (given.byAge) {
        EXPECT_EQ(dee->age, 11);
        EXPECT_FALSE(dee->birthDate.has_value());
    } else {
        EXPECT_EQ(dee->birthDate, QDate(2013, 6, 30));
        EXPECT_FALSE(dee->age.has_value());
    }
    EXPECT_EQ(window->findChild<QTableWidget*>(QStringLiteral("pupil-table"))->rowCount(), 4);
    // The new pupil must get a tile at once, without the class being chosen again.
    EXPECT_NE(window->testView().tileOf(dee->id), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Window, AddingByHand,
                         ::testing::Values(ByHand{"WithBirthDate", false, "S-17"},
                                           ByHand{"WithAgeAndNoId", true, ""}),
                         [](const auto& row) { return std::string(row.param.name); });
