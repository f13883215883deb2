// SPDX-License-Identifier: GPL-3.0-or-later
#include "DataHome.h"
#include "DiskFaults.h"
#include "FakeSoundOutput.h"
#include "FileNames.h"
#include "LastLogNote.h"
#include "LogFiles.h"
#include "TForm1.h"
#include "VirtualTimeBase.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Dismiss = std::function<void(QMessageBox&)>;

// Each of the three dismissals ends a modal box by another route. button() gives null when a box
// has no such button, so this one suits boxes that carry an OK.
const Dismiss clickOk = [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); };
// Escape works on a box whose one button is OK because QMessageBox takes a sole button as its
// escape button.
const Dismiss pressEscape = [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); };
const Dismiss closeWindow = [](QMessageBox& box) { box.close(); };

// Dismisses every modal message box other than the error box as soon as the
// event loop runs inside it, noting what it showed and what the log held then,
// so that a start-up waiting on a dialog does not wait for ever.
class DialogCloser : public QObject {
public:
    // The values are copied out while the box is up, so a test can still check them after the box
    // has been dismissed and destroyed.
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        std::string logThen;
    };

    // A filter on the application object sees the events of the widgets in this thread, so a box
    // can be caught without the program handing it over. Create the closer before dispatching
    // FormActivate: a warning raised without it would hold the test inside the dialog's event
    // loop.
    DialogCloser(QString logPath, Dismiss dismiss)
        : m_logPath(std::move(logPath)), m_dismiss(std::move(dismiss)) {
        qApp->installEventFilter(this);
    }
    ~DialogCloser() override { qApp->removeEventFilter(this); }

    std::vector<Seen> seen;

protected:
    // The Show event comes before the dialog's own event loop is running, too early to dismiss it.
    // The work is therefore put on a zero timer, which fires once that loop turns. The box is the
    // timer's context object, so the call is dropped if the box is destroyed first.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (event->type() == QEvent::Show && box && box->objectName() != "ErrorBox") {
            QTimer::singleShot(0, box, [this, box] {
                // A box that is not modal, or that lies under another modal widget, is neither
                // noted nor dismissed.
                if (QApplication::activeModalWidget() != box)
                    return;
                // Note first, dismiss second: dismissing lets the waiting start-up go on and write
                // to the log. At frequency 999999, logThen holds the header alone, while the log
                // read after the start-up also has the marker.
                seen.push_back({box->windowTitle(), box->text(), box->icon(),
                                box->standardButtons(), fileBytes(m_logPath)});
                m_dismiss(*box);
            });
        }
        // Returning false passes the event on; returning true would keep the box from handling its
        // own Show.
        return false;
    }

private:
    QString m_logPath;
    Dismiss m_dismiss;
};

// The order of the fields matters. Members are destroyed from last to first, so the program goes
// before the time base it was built on and before the folder its log lies in. sound is a borrowed
// pointer: the output belongs to the program, and the pointer is good only while that program
// lives.
struct StartupTest : ::testing::Test {
    QTemporaryDir folder;
    std::unique_ptr<VirtualTimeBase> time;
    FakeSoundOutput* sound = nullptr;
    std::unique_ptr<TForm1> program;

    QString logPath() const { return folder.filePath(QStringLiteral("test.txt")); }
    std::string log() const { return fileBytes(logPath()); }

    // A fresh program run whose executable lies in the test's folder.
    TForm1& run(std::int64_t frequency, const QString& executable = {}) {
        // The old program goes before its time base is replaced, since it was constructed on
        // *time. A reference returned by an earlier call, and the old sound pointer, are dead from
        // here on.
        program.reset();
        time = std::make_unique<VirtualTimeBase>(frequency);
        auto output = std::make_unique<FakeSoundOutput>();
        // The raw pointer is taken before the move, because output is empty afterwards.
        sound = output.get();
        program = std::make_unique<TForm1>(
            *time, std::move(output),
            executable.isEmpty() ? folder.filePath(QStringLiteral("beeptest")) : executable);
        return *program;
    }

    // Closes the window and returns what the box shown at the close said, if any.
    QString closeAndReadTheLastWord(TForm1& form) {
        QString shown;
        QObject watching; // a close without a box leaves no watcher behind
        // This is queued before close(), which does not return while a modal box waits. The box's
        // own event loop then runs the lambda, which reads the text and clicks OK. With no box,
        // shown stays empty.
        QTimer::singleShot(0, &watching, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        form.show();
        form.close();
        return shown;
    }

    // Counts the error boxes still on screen, so one that has been closed drops out. The order
    // follows topLevelWidgets(), which promises none; the callers here compare lists of at most
    // one text.
    QStringList errorTexts() const {
        QStringList texts;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget);
                box && box->objectName() == "ErrorBox" && box->isVisible())
                texts.append(box->text());
        return texts;
    }

    // Some tests also call this at the end of each table row, and the framework calls it once more
    // at the end, so it has to bear repeating: with no box open and no program left it does
    // nothing. Error boxes need closing here because DialogCloser passes them by.
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                box->close();
        program.reset();
    }
};

// The first and the last stage stand for the whole schedule. The f suffix matters: 4.1 as a double
// differs from 4.1f, so an exact comparison with it would fail.
void expectStartupDone(TForm1& form) {
    EXPECT_EQ(form.StageInterval[1], 9.0f);
    EXPECT_EQ(form.StageInterval[20], 4.1f);
    EXPECT_FALSE(form.BeepTestState.TestRunning);
    EXPECT_FALSE(form.BeepTestState.TestPaused);
    EXPECT_FALSE(form.BeepTimer->isEnabled());
    EXPECT_FALSE(form.MinuteTimer->isEnabled());
    EXPECT_FALSE(form.GfxTimer->isEnabled());
}

} // namespace

TEST_F(StartupTest, PreparesTheFolderTheLogTheClockTheScheduleAndTheFlags) {
    TForm1& form = run(1000000000);
    DialogCloser closer(logPath(), clickOk);
    // Both flags are set beforehand so that finding them false later shows that the start-up
    // cleared them, not that they began that way.
    form.BeepTestState.TestRunning = true;
    form.BeepTestState.TestPaused = true;
    form.dispatch(&TForm1::FormActivate);
    QApplication::processEvents();

    EXPECT_EQ(form.ProgramFolder, folder.path() + "/");
    EXPECT_TRUE(form.Clock.PrecisionTimerOK);
    EXPECT_EQ(form.Clock.CounterFrequency, 1000000000);
    EXPECT_TRUE(form.LogFile.isOpen());
    EXPECT_EQ(log(), headerFor(1000000000) + Marker);
    expectStartupDone(form);
    EXPECT_TRUE(closer.seen.empty());
    EXPECT_TRUE(errorTexts().isEmpty());
}

TEST_F(StartupTest, ASlowOrMissingCounterIsWarnedOfAndTheStartupWaitsForTheUser) {
    struct Row {
        const char* name;
        std::int64_t frequency;
        Dismiss dismiss;
        const char* text; // nullptr: no warning
    };
    // The rows stand on both sides of the limit: 999999 brings the warning and 1000000 does not.
    // Zero, for no counter at all, is warned of in the same way, and the start-up still completes
    // once the box is gone.
    const Row rows[] = {
        {"just too slow, OK clicked", 999999, clickOk,
         "Warning - Precision Timer Frequency 999999 "},
        {"no counter, Escape pressed", 0, pressEscape, "Warning - Precision Timer Frequency 0 "},
        {"just too slow, window closed", 999999, closeWindow,
         "Warning - Precision Timer Frequency 999999 "},
        {"just fast enough", 1000000, clickOk, nullptr},
        {"fast", 3579545, clickOk, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TForm1& form = run(row.frequency);
        DialogCloser closer(logPath(), row.dismiss);
        form.dispatch(&TForm1::FormActivate);
        QApplication::processEvents();

        if (row.text) {
            ASSERT_EQ(closer.seen.size(), 1u);
            const DialogCloser::Seen& warning = closer.seen.front();
            EXPECT_EQ(warning.title, "Warning");
            EXPECT_EQ(warning.text, row.text);
            EXPECT_EQ(warning.icon, QMessageBox::Warning);
            EXPECT_EQ(warning.buttons, QMessageBox::Ok);
            EXPECT_EQ(warning.logThen, headerFor(row.frequency)) << "the marker follows the check";
        } else {
            EXPECT_TRUE(closer.seen.empty());
        }
        EXPECT_EQ(log(), headerFor(row.frequency) + Marker);
        expectStartupDone(form);
        EXPECT_TRUE(errorTexts().isEmpty());
    }
}

TEST_F(StartupTest, RunsAtTheFirstActivationOnly) {
    TForm1& form = run(999999);
    DialogCloser closer(logPath(), clickOk);
    // Here the window system delivers the activation, not a dispatch, so the moment it comes is
    // not fixed. The test waits up to ten seconds for the finished log.
    form.showMaximized();
    const std::string started = headerFor(999999) + Marker;
    ASSERT_TRUE(QTest::qWaitFor([&] { return log() == started; }, 10000)) << log();
    ASSERT_EQ(closer.seen.size(), 1u);
    // This extra line makes a second start-up visible. Without it, a log emptied and written
    // afresh would again read header plus marker and look untouched.
    form.LogFile.writeStageLine(1, 9.0f);
    const std::string logged = started + "Stage 1   Interval 9.0\r\n";

    // Away to another window and back, then an activation delivered directly.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QApplication::processEvents();
    QApplication::setActiveWindow(&form);
    QApplication::processEvents();
    form.dispatch(&TForm1::FormActivate);
    QApplication::processEvents();

    EXPECT_EQ(log(), logged) << "no second header, and the log is not emptied";
    EXPECT_EQ(closer.seen.size(), 1u) << "no second warning";
    EXPECT_TRUE(errorTexts().isEmpty());
}

TEST_F(StartupTest, ALogFailureIsReportedOnceAndTheStartupGoesOn) {
    RunLog firstCopy;
    const std::string path = logPath().toStdString();
    struct Row {
        const char* name;
        std::function<void()> spoil;
        std::string message;
        bool logOpen;
        std::string atClose; // what the close says; "" for nothing
    };
    // Opening /dev/full succeeds and each write to it fails with error 28, so this row alone
    // leaves the log open and has something to say at the close. The other two rows fail at the
    // opening. The second-copy row stands last because the check after the loop reads the log it
    // leaves behind.
    const Row rows[] = {
        {"a folder in the way of the log",
         [&] { ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("test.txt"))); },
         "The log " + path +
             " cannot be written: it is a folder (error 21). This test will not be logged.",
         false, ""},
        {"a full disk", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), logPath())); },
         "The log " + path +
             " cannot be written: the disk is full (error 28). The log will catch up when space "
             "is free.",
         true,
         "4 records of this run could not be written to the log " + path +
             ": the disk is full (error 28). They are lost."},
        {"a second copy of the program", [&] { firstCopy.open(logPath()); },
         "Beep Test is already running from this folder; this copy cannot log. The log " + path +
             " cannot be written: another Beep Test is already writing it (error 11). This test "
             "will not be logged.",
         false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // firstCopy outlives the rows, so it lets go of its log before the folder is cleared.
        // removeRecursively() also deletes the folder itself, hence the mkpath() before the row
        // spoils it again.
        firstCopy.close();
        QDir(folder.path()).removeRecursively();
        QDir().mkpath(folder.path());
        row.spoil();
        TForm1& form = run(999999);
        DialogCloser closer(logPath(), clickOk);
        form.dispatch(&TForm1::FormActivate);
        QApplication::processEvents();

        const QStringList shown{QString::fromStdString(row.message)};
        EXPECT_EQ(errorTexts(), shown);
        // The frequency 999999 is used to bring up the clock warning, which proves that the check
        // ran after the log had failed. The log's own error box is not counted, as DialogCloser
        // skips boxes named ErrorBox.
        EXPECT_EQ(closer.seen.size(), 1u) << "the clock is still checked";
        EXPECT_EQ(form.Clock.CounterFrequency, 999999);
        EXPECT_EQ(form.LogFile.isOpen(), row.logOpen);
        expectStartupDone(form);

        // The test goes on; the user is not told again.
        form.dispatch([&] {
            form.LogFile.writeStageLine(1, 9.0f);
            form.LogFile.writeShuttleLine(9.0L, 0, 900);
        });
        EXPECT_EQ(errorTexts(), shown);
        EXPECT_EQ(closeAndReadTheLastWord(form).toStdString(), row.atClose);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(errorTexts(), shown);
        TearDown();
    }
    EXPECT_EQ(log(), "") << "the first copy's log is left alone";
}

TEST_F(StartupTest, ASecondCopyStepsAsideInsteadOfHidingTheFirst) {
    // This first program is made just to read its normal position. The point is copied out before
    // the next run() destroys the form.
    const QPoint centred = run(3579545).geometry().topLeft();
    TForm1& first = run(3579545);
    first.showAtStart();
    EXPECT_FALSE(first.cascaded());
    EXPECT_TRUE(first.windowState() & Qt::WindowMaximized);
    first.dispatch(&TForm1::FormActivate);

    // The first copy holds the log: started from the same folder, a second
    // copy opens at its restored size, moved down and right.
    TForm1 second(*time, std::make_unique<FakeSoundOutput>(),
                  folder.filePath(QStringLiteral("beeptest")));
    // showAtStart() comes before this copy's FormActivate, so the choice to cascade is made while
    // the first copy holds the log and this one has not yet tried to open it.
    second.showAtStart();
    EXPECT_TRUE(second.cascaded());
    EXPECT_FALSE(second.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(second.geometry().topLeft(),
              centred + QPoint(TForm1::CascadeOffset, TForm1::CascadeOffset));
    second.dispatch(&TForm1::FormActivate);
    ASSERT_EQ(errorTexts().size(), 1);
    EXPECT_TRUE(errorTexts().front().startsWith(
        "Beep Test is already running from this folder; this copy cannot log."));
    EXPECT_EQ(log(), headerFor(3579545) + Marker) << "the first copy's log is left alone";
}

TEST_F(StartupTest, NoSoundOutputIsToldOnceBeforeAnyTest) {
    TForm1& form = run(3579545);
    sound->setAvailable(false);
    form.dispatch(&TForm1::FormActivate);
    QApplication::processEvents();
    const QStringList shown{"No sound output is available: the test will run without beeps."};
    EXPECT_EQ(errorTexts(), shown);
    // No DialogCloser is at work and nobody clicks OK, so the first box is still up. A second
    // telling would show as a second entry in the list.
    form.dispatch(&TForm1::FormActivate);
    EXPECT_EQ(errorTexts(), shown) << "once";
    EXPECT_EQ(log(), headerFor(3579545) + Marker);
}

TEST_F(StartupTest, AProgramFolderNamedInAnyEncodingHoldsTheLogAndTheBeep) {
    // The byte fc is not valid UTF-8, so the name survives only if it is carried byte for byte.
    // The literal is split because a hex escape takes in every hex digit after it, and the f of
    // "fung" would become part of the number.
    const QByteArray bytes = QFile::encodeName(folder.path()) + "/Pr\xfc"
                                                                "fung";
    ASSERT_EQ(::mkdir(bytes.constData(), 0755), 0);
    TForm1& form = run(3579545, decodeFileName(bytes + "/beeptest"));
    form.dispatch(&TForm1::FormActivate);
    // The first click starts a test and the second stops it at once. That leaves one beep to look
    // up and two stage lines in the log.
    form.dispatch(&TForm1::StartGymTestClick);
    form.dispatch(&TForm1::StartGymTestClick);
    EXPECT_TRUE(errorTexts().isEmpty());
    EXPECT_EQ(encodeFileName(form.ProgramFolder), bytes + "/");
    ASSERT_EQ(sound->onsets().size(), 1u);
    EXPECT_EQ(encodeFileName(sound->onsets().front().path), bytes + "/beep.wav");
    form.show();
    form.close();
    EXPECT_EQ(fileBytes(decodeFileName(bytes + "/test.txt")), headerFor(3579545) + Marker +
                                                                  "Stage 1   Interval 9.0\r\n" +
                                                                  "Stage 1   Interval 9.0\r\n");
    ::unlink((bytes + "/test.txt").constData());
    ::rmdir(bytes.constData());
}

// The log of a read-only program folder goes to the data folder. An older log
// left there would pass for this run's, so then the user is told once.
TEST_F(StartupTest, AReadOnlyProgramFolderSendsTheLogToTheUsersDataFolder) {
    const std::string older = headerFor(3579545) + Marker + "Stage 1   Interval 9.0\r\n";
    struct Row {
        const char* name;
        bool olderLog; // a log of an earlier run beside the program
    };
    const Row rows[] = {{"nothing beside the program", false}, {"an older log there", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DataHome data;
        const QString stick = folder.filePath(QString::fromLatin1(row.name));
        QDir().mkpath(stick);
        const QString stale = stick + QStringLiteral("/test.txt");
        // The order is fixed: mount the disk, write the older log onto it, then make it read-only.
        // A file written before the mount would be hidden beneath it, and one written after the
        // change would be refused.
        TinyDisk disk(stick);
        if (!disk.mounted())
            GTEST_SKIP() << "no read-only disk: " << disk.whyNot();
        if (row.olderLog) {
            QFile file(stale);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(older.data(), static_cast<qint64>(older.size()));
        }
        ASSERT_TRUE(disk.makeReadOnly());
        TForm1& form = run(3579545, stick + QStringLiteral("/beeptest"));
        form.dispatch(&TForm1::FormActivate);
        const QString logged = data.programFolder() + "/test.txt";
        const QStringList told{QStringLiteral("The log ") + stale +
                               " may not be written: the disk is read-only (error 30). This run "
                               "is logged in " +
                               logged + " instead; " + stale + " holds an older run."};
        EXPECT_EQ(errorTexts(), row.olderLog ? told : QStringList());
        EXPECT_EQ(form.ProgramFolder, stick + "/") << "the beep is still looked for there";
        EXPECT_EQ(form.LogFile.path(), logged);
        EXPECT_EQ(fileBytes(logged), headerFor(3579545) + Marker);
        EXPECT_EQ(lastLogNoted(data.programFolder()), logged) << "the report's default";
        if (row.olderLog) {
            EXPECT_EQ(fileBytes(stale), older);
        }
        // The program is destroyed here, before disk and data leave scope at the end of the row,
        // so it does not outlive the folders it uses.
        TearDown();
    }
}

// Before the log is emptied, a log holding tests is kept in the data folder;
// when it cannot be, it stays as it was and this run goes unlogged.
TEST_F(StartupTest, TheLastRunsTestsAreKeptBeforeTheLogIsEmptied) {
    const std::string older = headerFor(3579545) + Marker + "Stage 1   Interval 9.0\r\n" +
                              "  9.00293221624536E+0000 1 887\r\n" + "Stage 1   Interval 9.0\r\n";
    const DataHome data;
    const QString kept = data.kept();
    const std::string path = logPath().toStdString();
    struct Row {
        const char* name;
        std::function<void()> spoil;
        std::string message; // "" when all goes well
    };
    const Row rows[] = {
        {"kept", [] {}, ""},
        {"the kept folder cannot be made",
         [&] {
             QDir(data.path()).mkpath(QStringLiteral("Beep Test"));
             // A plain file now stands where the folder should be, which gives error 20. The
             // temporary QFile closes at the end of the statement and leaves the file empty.
             QFile(kept).open(QIODevice::WriteOnly);
         },
         "The log " + path + " holds tests of an earlier run that cannot be kept in " +
             kept.toStdString() +
             ": a part of its path is not a folder (error 20). The log is left as it was, and "
             "this test will not be logged."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row before may have left a kept folder and a note of its log. Clearing the data
        // folder keeps those from deciding this row's result.
        QDir(data.path()).removeRecursively();
        QDir().mkpath(data.path());
        {
            QFile file(logPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(older.data(), static_cast<qint64>(older.size()));
        }
        row.spoil();
        TForm1& form = run(3579545);
        form.dispatch(&TForm1::FormActivate);
        QApplication::processEvents();
        if (row.message.empty()) {
            EXPECT_TRUE(errorTexts().isEmpty()) << errorTexts().join(' ').toStdString();
            EXPECT_EQ(log(), headerFor(3579545) + Marker);
            const QStringList names = QDir(kept).entryList(QDir::Files);
            ASSERT_EQ(names.size(), 1);
            EXPECT_EQ(fileBytes(kept + "/" + names.front()), older);
            EXPECT_EQ(lastLogNoted(data.programFolder()), logPath());
        } else {
            EXPECT_EQ(errorTexts(), QStringList{QString::fromStdString(row.message)});
            EXPECT_FALSE(form.LogFile.isOpen());
            EXPECT_EQ(log(), older) << "not a byte of the old log is lost";
            EXPECT_EQ(lastLogNoted(data.programFolder()), "") << "no log of this run";
        }
        expectStartupDone(form);
        TearDown();
    }
}

TEST_F(StartupTest, TheShutdownStopsTheTestAndClosesTheLog) {
    struct Row {
        const char* name;
        bool running;
        bool paused;
    };
    const Row rows[] = {
        {"before any test", false, false},
        {"while a test runs", true, false},
        {"while a test is paused", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TForm1& form = run(3579545);
        form.dispatch(&TForm1::FormActivate);
        form.show();
        // The state is set directly instead of by clicking, since a click would log a stage line.
        // The log can then be expected to hold exactly the header and the marker after the close.
        form.BeepTestState.TestRunning = row.running;
        form.BeepTestState.TestPaused = row.paused;
        // The timers are made to match the flags: on for a running test, off for a paused one or
        // none.
        for (IntervalTimer* timer :
             {form.BeepTimer.get(), form.MinuteTimer.get(), form.GfxTimer.get()})
            timer->setEnabled(row.running && !row.paused);

        form.close();

        EXPECT_FALSE(form.isVisible());
        EXPECT_FALSE(form.BeepTestState.TestRunning);
        EXPECT_EQ(form.BeepTestState.TestPaused, row.paused) << "left as it was";
        EXPECT_FALSE(form.BeepTimer->isEnabled());
        EXPECT_FALSE(form.MinuteTimer->isEnabled());
        EXPECT_FALSE(form.GfxTimer->isEnabled());
        EXPECT_FALSE(form.LogFile.isOpen());
        EXPECT_EQ(log(), headerFor(3579545) + Marker);
        EXPECT_TRUE(errorTexts().isEmpty());
    }
}

TEST_F(StartupTest, AFailedLogCloseIsReportedAndTheWindowStillCloses) {
    TForm1& form = run(3579545);
    form.dispatch(&TForm1::FormActivate);
    form.show();
    // Pull the descriptor from under the log, so that its close fails for real.
    const int fd = descriptorOf(logPath());
    ASSERT_GE(fd, 0);
    // The log still believes it owns this descriptor, so its own close gets error 9. Open no file
    // between here and form.close(): the system could hand out the same number again, and the log
    // would then close that file instead.
    ASSERT_EQ(::close(fd), 0);

    QString shown;
    bool windowStillUp = false;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            // Visibility is read before the click, because the click lets the close go on and hide
            // the window.
            windowStillUp = form.isVisible();
            box->button(QMessageBox::Ok)->click();
        }
    });
    form.close();

    EXPECT_EQ(shown, "The log " + logPath() +
                         " cannot be closed: the file is no longer open (error 9). Its last "
                         "records may be missing.");
    EXPECT_TRUE(windowStillUp) << "the user reads the error before the program ends";
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.LogFile.isOpen());
    // Runs the close handler again on a log that is already closed, which must raise no further
    // error.
    form.dispatch(&TForm1::FormClose);
    QApplication::processEvents();
    EXPECT_TRUE(errorTexts().isEmpty()) << "nothing is closed twice";
}

TEST_F(StartupTest, TwoProgramRunsLeaveOnlyTheSecondRunsLines) {
    {
        TForm1& first = run(3579545);
        first.dispatch(&TForm1::FormActivate);
        first.LogFile.writeStageLine(1, 9.0f);
        first.LogFile.writeShuttleLine(9.00293221624536L, 1, 887);
        first.show();
        first.close();
        // The full content is asserted first, so that the shorter log at the end proves the lines
        // were removed and not that they were missing all along.
        ASSERT_EQ(log(), headerFor(3579545) + Marker +
                             "Stage 1   Interval 9.0\r\n"
                             "  9.00293221624536E+0000 1 887\r\n");
    }
    // The other frequency gives the second run a different header, so a header left over from the
    // first run could not pass for it. run() also destroys the first program, which is why its
    // reference is confined to the block above.
    TForm1& second = run(1000000000);
    second.dispatch(&TForm1::FormActivate);
    EXPECT_EQ(log(), headerFor(1000000000) + Marker);
}
