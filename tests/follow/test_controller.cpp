// SPDX-License-Identifier: GPL-3.0-or-later
// One class's test kept as it happens: taps become committed marks, undo and
// corrections are stored too, a mark the database refuses never shows, the end
// keeps the results and the run log, and a restart mid-test shows every mark.
#include "FollowFixture.h"
#include "ResultsController.h"
#include "ResultsDatabase.h"
#include "WriteLock.h"

#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <map>

namespace {

// One expected row of the marks table. expectStored compares rows by position, so a list of these
// also pins the order in which the marks were stored.
struct Kept {
    MarkKind kind;
    qint64 pupil;
    MonotonicNs ns; // -1: any
    int delta;
};

} // namespace

// Adds a results database and a controller on top of the followed program. The tests drive the
// program through the fixture's moments and read the outcome twice: from the controller's tiles
// and from what the database holds.
struct Keeping : FollowFixture {
    // The controller is built on the database and the follower, so it goes first; the base class
    // then drops the follower and the program.
    void TearDown() override {
        controller.reset();
        database.reset();
        FollowFixture::TearDown();
    }

    // Needs follow() to have run, since the follower is dereferenced here. The timeout bounds how
    // long a write waits for another connection's lock.
    void open(int busyTimeoutMs = 2000) {
        database = std::make_unique<ResultsDatabase>(path, busyTimeoutMs);
        controller = std::make_unique<ResultsController>(*database, *follower);
        QObject::connect(controller.get(), &ResultsController::failed,
                         [this](const QString& message) { failures << message; });
    }

    void makeClass() {
        classId = database->addClass(QStringLiteral("7b"));
        const QList<qint64> ids = database->addPupils(
            {{0, classId, QStringLiteral("Ada"), Sex::Female, QDate(2012, 3, 1), {}, {}},
             {0, classId, QStringLiteral("Ben"), Sex::Male, {}, 12, {}},
             {0, classId, QStringLiteral("Cem"), Sex::Other, {}, 13, {}}});
        // Relies on the ids coming back in the order the pupils were given.
        ada = ids[0];
        ben = ids[1];
        cem = ids[2];
    }

    // The class's test under way: started at 100 s, its first beep at 109 s.
    void testUnderWay(int busyTimeoutMs = 2000) {
        // The order matters: open() needs the follower, makeClass() needs the database, and the
        // class must be chosen before the start so that the new test belongs to it. On return the
        // clock reads 109 s and one beep has been heard.
        publish();
        follow();
        open(busyTimeoutMs);
        makeClass();
        controller->chooseClass(classId);
        start(100 * Second);
        beep(109 * Second, 1, 1, 1);
    }
    // Gone without a word, as after kill -9: nothing is saved at the end.
    void crash() {
        // The program is left running on the bus. With no follower, later moments are sent without
        // waiting for anyone to take them in.
        controller.reset();
        database.reset();
        follower.reset();
    }
    // Started again on the same database, taking up an unfinished test.
    void restart() {
        // The new follower reads the clock as it stands, so set `now` first if time has passed. A
        // running test is joined over the bus, so its session may not exist yet when this returns.
        follow();
        open();
        controller->reopenUnfinished();
    }

    void expectStored(const std::vector<Kept>& expected) {
        const QList<MarkRecord> marks = database->marksOf(controller->testId());
        // A failed ASSERT leaves only this helper, not the calling test. It keeps the loop from
        // indexing past the stored marks.
        ASSERT_EQ(marks.size(), static_cast<qsizetype>(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            const MarkRecord& mark = marks[static_cast<qsizetype>(i)];
            EXPECT_EQ(mark.kind, expected[i].kind);
            EXPECT_EQ(mark.pupilId, expected[i].pupil);
            if (expected[i].ns >= 0) {
                EXPECT_EQ(mark.monotonicNs, expected[i].ns);
            }
            EXPECT_EQ(mark.shuttleDelta, expected[i].delta);
        }
    }

    QTemporaryDir dir;
    // Must be declared after `dir`, as members are initialised in order and this one asks the
    // folder for its path.
    const QString path = dir.filePath(QStringLiteral("results.sqlite"));
    std::unique_ptr<ResultsDatabase> database;
    std::unique_ptr<ResultsController> controller;
    // One message for each failed() signal; tests in which every write should succeed check that
    // it stays empty.
    QStringList failures;
    qint64 classId = 0;
    qint64 ada = 0;
    qint64 ben = 0;
    qint64 cem = 0;
};

TEST_F(Keeping, TapsUndoAndCorrectionsAreStoredAndTheEndKeepsResultsAndLog) {
    const QString logPath = dir.filePath(QStringLiteral("test.txt"));
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    // The text has to come back byte for byte later, line ending included, though no timing can be
    // read from it.
    log.write("not a run log the program wrote\r\n");
    log.close();
    publish(logPath);
    follow();
    open();
    makeClass();
    controller->chooseClass(classId);
    start(100 * Second);
    ASSERT_NE(controller->testId(), 0);
    EXPECT_EQ(database->testsOf(classId).size(), 1);
    beep(109 * Second, 1, 1, 1);
    beep(118 * Second, 1, 2, 2);

    // Taps are judged by the time they carry, not by when they arrive: both beeps have been heard,
    // yet this one falls in shuttle 2, which ran from 109 s to 118 s.
    EXPECT_EQ(controller->tap(ada, 112 * Second), TapResult::Warned);
    EXPECT_EQ(controller->tap(ada, 115 * Second), TapResult::Out);
    EXPECT_EQ(controller->tap(ben, 116 * Second), TapResult::Warned);
    // Ada is already out, so this tap leaves no row in the list below.
    EXPECT_EQ(controller->tap(ada, 117 * Second), TapResult::Refused);
    expectStored({{MarkKind::Warning, ada, 112 * Second, 0},
                  {MarkKind::Out, ada, 115 * Second, 0},
                  {MarkKind::Warning, ben, 116 * Second, 0}});
    EXPECT_EQ(controller->tile(ada).look, TileLook::Out);
    EXPECT_EQ(controller->tile(ada).score, QStringLiteral("1.1"));
    EXPECT_EQ(controller->tile(ben).look, TileLook::Warned);

    // Undo and corrections take their time from the follower's clock, which is why their rows
    // below carry 119 s.
    now = 119 * Second;
    EXPECT_TRUE(controller->undo());
    EXPECT_EQ(controller->tile(ben).look, TileLook::Running);
    EXPECT_FALSE(controller->correct(ben, +1)) << "a pupil still running has no score to move";
    EXPECT_TRUE(controller->correct(ada, +1));
    EXPECT_EQ(controller->tile(ada).score, QStringLiteral("1.2"));
    EXPECT_EQ(controller->tile(ada).correction, 1);
    // Undo takes nothing away: Ben's warning keeps its row and the undo is added after it.
    expectStored({{MarkKind::Warning, ada, 112 * Second, 0},
                  {MarkKind::Out, ada, 115 * Second, 0},
                  {MarkKind::Warning, ben, 116 * Second, 0},
                  {MarkKind::Undo, ben, 119 * Second, 0},
                  {MarkKind::Correction, ada, 119 * Second, 1}});
    EXPECT_EQ(controller->board().stillRunning, 2);

    // The spy has to be there before the stop, because the results are saved while the stop is
    // being taken in.
    QSignalSpy saved(controller.get(), &ResultsController::resultsSaved);
    stop(125 * Second);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(controller->tile(ben).look, TileLook::Finished);
    QList<ResultRecord> results = database->resultsOf(controller->testId());
    ASSERT_EQ(results.size(), 3);
    std::map<qint64, ResultRecord> byPupil;
    for (const ResultRecord& result : results)
        byPupil[result.pupilId] = result;
    // Out at 115 s is past the middle of shuttle 2 (113.5 s), so beep 1 counts: 1 shuttle, plus
    // the correction of 1, makes 2, and at 20 m each that is 40 m.
    EXPECT_EQ(byPupil[ada].score, QStringLiteral("1.2"));
    EXPECT_EQ(byPupil[ada].shuttles, 2);
    EXPECT_EQ(byPupil[ada].distanceM, 40);
    // Ben and Cem were still running at the stop, so both beeps count for them.
    EXPECT_EQ(byPupil[ben].score, QStringLiteral("1.2"));
    EXPECT_EQ(byPupil[cem].shuttles, 2);
    for (const qint64 pupil : {ada, ben, cem})
        EXPECT_TRUE(byPupil[pupil].vo2max.has_value()) << pupil;

    // A log that cannot be read as a run log is still stored whole; only the verdict below says
    // that there is none, and names the file.
    EXPECT_EQ(database->runLogOf(controller->testId()),
              QByteArray("not a run log the program wrote\r\n"));
    const QString verdict = database->sheetOf(controller->testId()).timingVerdict;
    EXPECT_TRUE(verdict.contains(QStringLiteral("No timing verdict"))) << verdict.toStdString();
    EXPECT_TRUE(verdict.contains(logPath)) << verdict.toStdString();

    // A correction after the end is stored and the results saved again.
    EXPECT_TRUE(controller->correct(ada, 0));
    results = database->resultsOf(controller->testId());
    for (const ResultRecord& result : results)
        if (result.pupilId == ada) {
            // A correction replaces the earlier one instead of adding to it: 1 shuttle + 0 is 1,
            // where adding to the +1 would have left 2.
            EXPECT_EQ(result.shuttles, 1);
        }
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

TEST_F(Keeping, AMarkTheDatabaseRefusesIsNeitherShownNorScored) {
    // A short busy timeout, so that each write against the lock gives up after about 100 ms
    // instead of two seconds.
    testUnderWay(100);

    {
        // The lock lasts until the closing brace, so the taps further down can be written again.
        WriteLock lock(path);
        EXPECT_EQ(controller->tap(ada, 112 * Second), TapResult::NotKept);
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains(path)) << failures[0].toStdString();
    EXPECT_TRUE(failures[0].contains(QStringLiteral("not kept"))) << failures[0].toStdString();
    EXPECT_EQ(controller->tile(ada).look, TileLook::Running);
    // Had the refused tap stayed in the session, this would be the second: out.
    EXPECT_EQ(controller->tap(ada, 113 * Second), TapResult::Warned);
    EXPECT_EQ(controller->tap(ada, 114 * Second), TapResult::Out);

    now = 115 * Second;
    {
        WriteLock lock(path);
        EXPECT_FALSE(controller->undo());
        EXPECT_FALSE(controller->correct(ada, -1));
    }
    // The refused tap, undo and correction each reported one failure.
    EXPECT_EQ(failures.size(), 3);
    EXPECT_EQ(controller->tile(ada).look, TileLook::Out);
    EXPECT_EQ(controller->tile(ada).correction, 0);
    // Nothing tried under either lock is here: the tap at 112 s, the undo and the correction left
    // no row.
    expectStored(
        {{MarkKind::Warning, ada, 113 * Second, 0}, {MarkKind::Out, ada, 114 * Second, 0}});
}

// With the test's moments kept, the restart scores every mark as before; a
// database from before they were kept (none stored) still shows every mark.
class Restarting : public Keeping, public ::testing::WithParamInterface<bool> {};

TEST_P(Restarting, AfterAKillMidTestEveryMarkIsBackAndTheTestGoesOn) {
    const bool momentsKept = GetParam();
    testUnderWay();
    const qint64 testId = controller->testId();
    EXPECT_EQ(controller->tap(ada, 101 * Second), TapResult::Warned);
    EXPECT_EQ(controller->tap(ada, 115 * Second), TapResult::Out);
    EXPECT_EQ(controller->tap(ben, 113 * Second), TapResult::Warned);
    EXPECT_EQ(controller->tap(cem, 114 * Second), TapResult::Warned);
    now = 116 * Second;
    EXPECT_TRUE(controller->undo()); // Cem's warning

    crash();
    // The test's moments are stored apart from its marks, so emptying their table leaves the marks
    // as they were.
    if (!momentsKept) {
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "raw");
        raw.setDatabaseName(path);
        ASSERT_TRUE(raw.open());
        ASSERT_TRUE(QSqlQuery(raw).exec(QStringLiteral("DELETE FROM test_events")));
        raw.close();
    }
    // Done outside the block because `raw` must be gone before its connection is removed; Qt warns
    // about a connection still in use. When the moments are kept there is nothing to remove.
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    // Nobody is following now. The beep still moves the program's progress on to 2 shuttles, which
    // is what the restarted follower finds when it joins.
    beep(118 * Second, 1, 2, 2);

    now = 120 * Second;
    restart();
    // Joining goes over the bus, so the session appears only once events have been processed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return follower->session() != nullptr; }, WaitMs));
    EXPECT_EQ(controller->classId(), classId);
    EXPECT_EQ(controller->testId(), testId);
    EXPECT_EQ(database->testsOf(classId).size(), 1) << "the test goes on; no new one is made";
    EXPECT_EQ(controller->tile(ada).look, TileLook::Out);
    // Ada went out at 115 s, before the follower joined again. Without the stored moments the
    // beeps of that time are unknown, so she shows as out but has no score.
    EXPECT_EQ(controller->tile(ada).score, momentsKept ? QStringLiteral("1.1") : QString());
    EXPECT_EQ(controller->tile(ben).look, TileLook::Warned);
    EXPECT_EQ(controller->tile(cem).look, TileLook::Running);

    // Ben's warning stands: the next tap puts him out, in the same test, scored
    // against the beep heard while this program was away.
    EXPECT_EQ(controller->tap(ben, 124 * Second), TapResult::Out);
    // Shuttle 3 began at 118 s and its middle is 122.5 s; a tap at 124 s is past it, so both beeps
    // count.
    EXPECT_EQ(controller->tile(ben).score, QStringLiteral("1.2"));
    EXPECT_EQ(controller->tap(ada, 125 * Second), TapResult::Refused);
    const QList<MarkRecord> marks = database->marksOf(testId);
    ASSERT_FALSE(marks.isEmpty());
    EXPECT_EQ(marks.last().kind, MarkKind::Out);
    EXPECT_EQ(marks.last().pupilId, ben);

    stop(130 * Second);
    std::map<qint64, ResultRecord> byPupil;
    for (const ResultRecord& result : database->resultsOf(testId))
        byPupil[result.pupilId] = result;
    // Checked before anything indexes Ada's entry, since operator[] would add an empty one. A
    // pupil who cannot be scored gets no result row.
    EXPECT_EQ(byPupil.count(ada), momentsKept ? 1U : 0U);
    if (momentsKept) {
        EXPECT_EQ(byPupil[ada].score, QStringLiteral("1.1"));
    }
    EXPECT_EQ(byPupil[ben].score, QStringLiteral("1.2"));
    EXPECT_EQ(byPupil[cem].score, QStringLiteral("1.2"));
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Follow, Restarting, ::testing::Bool(), [](const auto& row) {
    return row.param ? std::string("MomentsKept") : std::string("OnlyMarksKept");
});

TEST_F(Keeping, ThePhaseLineSaysWhereTheTestStands) {
    follow();
    open();
    makeClass();
    controller->chooseClass(classId);
    EXPECT_EQ(controller->phaseText(), QStringLiteral("waiting for Beep Test"));
    publish();
    // publish() does not wait for the follower, so its notice of the program has to be waited for
    // here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return follower->programPresent(); }, WaitMs));
    EXPECT_EQ(controller->phaseText(), QStringLiteral("waiting for Beep Test to start a test"));

    // Stage 1: 9 s shuttles, a minute long, so 7 shuttles.
    start(100 * Second);
    beep(109 * Second, 1, 1, 1);
    // The line names the shuttle under way, one more than the beeps heard. A 60 s stage of 9 s
    // shuttles gives 6.67, counted as 7.
    EXPECT_EQ(controller->phaseText(), QStringLiteral("Stage 1 · Shuttle 2 of 7"));
    pause(112 * Second);
    EXPECT_TRUE(controller->phaseText().startsWith(QStringLiteral("PAUSED · Stage 1 · Shuttle 2")))
        << controller->phaseText().toStdString();
    resume(115 * Second, 115 * Second);
    stop(120 * Second);
    // The shuttle restarted at 115 s had no beep before the stop, so only the one at 109 s counts.
    EXPECT_EQ(controller->phaseText(), QStringLiteral("Test stopped after 1 shuttle"));

    start(200 * Second);
    EXPECT_EQ(controller->phaseText(), QStringLiteral("Stage 1 · Shuttle 1 of 7"));
    end(210 * Second);
    // The wording follows the program's ended signal, not the beeps: this test had none.
    EXPECT_EQ(controller->phaseText(), QStringLiteral("Ended: all 20 stages run"));
    EXPECT_EQ(database->testsOf(classId).size(), 2) << "each start is a test of its own";

    start(300 * Second);
    beep(309 * Second, 1, 1, 1);
    beep(318 * Second, 1, 2, 2);
    // Watched from before the program goes, so that the signal cannot be missed. No moment is sent
    // here, so the wait is on this spy instead of at().
    QSignalSpy vanished(follower.get(), &TestFollower::programVanished);
    program.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vanished.size() == 1; }, WaitMs));
    EXPECT_EQ(controller->phaseText(),
              QStringLiteral("Beep Test closed during the test: stopped after 2 shuttles"));
    // No pupil was tapped, yet each of the three has a result.
    EXPECT_EQ(database->resultsOf(controller->testId()).size(), 3)
        << "the results of a test cut short are kept too";
}

TEST_F(Keeping, AfterAKillAFreshStartIsANewTestWithNoMarks) {
    testUnderWay();
    const qint64 killed = controller->testId();
    EXPECT_EQ(controller->tap(ada, 101 * Second), TapResult::Warned);
    crash();
    // Sent while nobody follows, so the database never learns that the test stopped, and the
    // restart still finds it unfinished.
    stop(115 * Second);

    restart();
    EXPECT_EQ(controller->tile(ada).look, TileLook::Warned) << "the killed test is shown";
    start(120 * Second);
    EXPECT_NE(controller->testId(), killed);
    EXPECT_EQ(database->testsOf(classId).size(), 2);
    EXPECT_FALSE(controller->reopened());
    EXPECT_EQ(controller->tile(ada).look, TileLook::Running);
    // Warned, not out: the warning from the killed test does not carry over, and the count below
    // finds only this mark under the new test.
    EXPECT_EQ(controller->tap(ada, 121 * Second), TapResult::Warned);
    EXPECT_EQ(database->marksOf(controller->testId()).size(), 1);
}
