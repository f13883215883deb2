// SPDX-License-Identifier: GPL-3.0-or-later
// The results history as a coach's program uses it: a new file where the user's
// data lives, everything stored read back as it was, an import kept whole or
// not at all, and a file of the first schema brought up to date once.
#include "HistoryError.h"
#include "HistoryFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

// The path is worked out under a temporary data folder, the class creates the file there and
// closes it, and a plain SQLite connection then reads what is on disk, so the class is not its own
// witness.
TEST(ResultsDatabase, NewFileInTheUsersDataFolderWithWriteAheadJournal) {
    QTemporaryDir home;
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    const QString path = ResultsDatabase::defaultPath();
    // Put back before the first assertion, because a failing ASSERT leaves the test at once and
    // later tests would go on seeing the temporary folder. The path is already a finished string
    // by now.
    qputenv("XDG_DATA_HOME", before);
    ASSERT_EQ(path, home.path() + QStringLiteral("/Beep Test/results.sqlite"));

    {
        // Nothing in the test makes the "Beep Test" folder, so opening succeeds only if the
        // class's own code has created it.
        ResultsDatabase database(path);
        EXPECT_EQ(database.schemaVersion(), 3);
        EXPECT_TRUE(database.classes().isEmpty());
    }
    ASSERT_TRUE(QFile::exists(path));
    RawDatabase raw(path);
    // Write-ahead mode is recorded in the database file itself, so a second connection reports it
    // without having set it.
    EXPECT_EQ(raw.column(QStringLiteral("PRAGMA journal_mode")), QStringList{"wal"});
    EXPECT_EQ(raw.column(QStringLiteral("PRAGMA user_version")), QStringList{"3"});
    EXPECT_EQ(raw.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                        "ORDER BY name")),
              (QStringList{"classes", "marks", "pupils", "results", "test_events", "tests"}));
}

TEST(ResultsDatabase, EverythingStoredIsReadBackAfterReopening) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.sqlite"));
    // A run log's bytes as the program writes them: LF CR separators, and a
    // zero byte that text handling would cut at.
    const QByteArray runLog = QByteArray("\n\r\n\rPrecision Timer OK TRUE\r\n9.000012 0 1\r\n") +
                              QByteArray(1, '\0') + QByteArray("\xff\xfe tail", 7);
    // The 250 ms are there to be lost: a start time stored in whole seconds would no longer equal
    // this one when read back.
    const QDateTime autumn(QDate(2026, 10, 2), QTime(9, 5, 30, 250));
    const QDateTime winter(QDate(2026, 12, 15), QTime(10, 30));

    // Declared outside the block because the ids and expected marks are compared after the first
    // database object has been destroyed.
    qint64 otherClass = 0;
    MarkedTest made;
    qint64 autumnTest = 0;
    QList<MarkRecord> marks;
    {
        // This object's scope ends before the file is opened again, so the checks below read what
        // reached the file and not anything held in memory.
        ResultsDatabase database(path);
        otherClass = database.addClass(QStringLiteral("6a"));
        // The leading 0 is only a placeholder for the id. This pupil sits in the other class, so a
        // pupil query that ignored the class would return three rows for 7b instead of two.
        database.addPupils({{0, otherClass, QStringLiteral("Zoë Ñúñez"), Sex::Other, {}, 11, {}}});
        made = storeClassWithTest(database); // class 7b, the winter test at 10:30
        // Added after the winter test although it starts earlier, so insertion order and date
        // order disagree. The lists read back below must put it first, which only sorting by start
        // time gives.
        autumnTest = database.addTest({0, made.classId, autumn, runLog, {}});
        database.setRunLog(autumnTest, runLog, QStringLiteral("Every shuttle within 0.3 ms."));

        // One wall time, with odd milliseconds, serves all four marks. Their order when read back
        // therefore cannot come from the wall clock, and dropping the 123 ms would show.
        const QDateTime wall = QDateTime::fromMSecsSinceEpoch(1'797'000'000'123LL);
        marks = {
            {0, made.testId, made.pupilIds[0], MarkKind::Warning, 61'000'000'001LL, wall, 0},
            {0, made.testId, made.pupilIds[0], MarkKind::Undo, 62'500'000'000LL, wall, 0},
            {0, made.testId, made.pupilIds[1], MarkKind::Out, 300'250'000'000LL, wall, 0},
            {0, made.testId, made.pupilIds[1], MarkKind::Correction, 900'000'000'000LL, wall, -1},
        };
        // Taken by reference so that the id the database hands out is written into the expected
        // list, to be compared after reopening.
        for (MarkRecord& mark : marks)
            mark.id = database.addMark(mark);

        // Only the first pupil gets an autumn result, so the histories checked at the end differ
        // in length: two entries for the first pupil, one for the second.
        database.saveResults(autumnTest, {{autumnTest, made.pupilIds[0], QStringLiteral("5.2"), 38,
                                           760, 10.5, 40.25}});
        // Saved twice: the second list replaces the first.
        database.saveResults(
            made.testId, {{made.testId, made.pupilIds[0], QStringLiteral("9.1"), 1, 20, 8.5, 1.0}});
        // The first row has the same test and pupil as the one saved just before, so 9.1 must give
        // way to 7.4 rather than clash with it or stay beside it. The distances follow from 20 m a
        // shuttle: 51 × 20 = 1020 and 25 × 20 = 500.
        database.saveResults(
            made.testId,
            {{made.testId, made.pupilIds[0], QStringLiteral("7.4"), 51, 1020, 11.5, 46.125},
             {made.testId, made.pupilIds[1], QStringLiteral("3.10"), 25, 500, 9.5, std::nullopt}});
    }

    ResultsDatabase database(path);
    const QList<ClassRecord> classes = database.classes();
    ASSERT_EQ(classes.size(), 2);
    EXPECT_EQ(classes[0].name, QStringLiteral("6a"));
    EXPECT_EQ(classes[1].name, QStringLiteral("7b"));
    EXPECT_EQ(classes[1].id, made.classId);

    const QList<PupilRecord> pupils = database.pupilsOf(made.classId);
    ASSERT_EQ(pupils.size(), 2);
    EXPECT_EQ(pupils[0].name, QStringLiteral("Anna Müller"));
    EXPECT_EQ(pupils[0].sex, Sex::Female);
    EXPECT_EQ(pupils[0].birthDate, QDate(2013, 4, 2));
    // The two pupils are opposites: one has a birth date and no age, the other an age and no birth
    // date. Each absent value must come back as absent, not as 0 or some default date.
    EXPECT_EQ(pupils[0].age, std::nullopt);
    EXPECT_EQ(pupils[0].schoolId, QStringLiteral("S-17"));
    EXPECT_EQ(pupils[1].name, QStringLiteral("Ben Okafor"));
    EXPECT_EQ(pupils[1].sex, Sex::Male);
    EXPECT_EQ(pupils[1].birthDate, std::nullopt);
    EXPECT_EQ(pupils[1].age, 12);
    EXPECT_TRUE(pupils[1].schoolId.isEmpty());
    const QList<PupilRecord> others = database.pupilsOf(otherClass);
    ASSERT_EQ(others.size(), 1);
    EXPECT_EQ(others[0].name, QStringLiteral("Zoë Ñúñez"));
    EXPECT_EQ(others[0].sex, Sex::Other);

    const QList<TestRecord> tests = database.testsOf(made.classId);
    ASSERT_EQ(tests.size(), 2);
    EXPECT_EQ(tests[0].id, autumnTest);
    EXPECT_EQ(tests[0].startedAt, autumn);
    EXPECT_EQ(tests[0].timingVerdict, QStringLiteral("Every shuttle within 0.3 ms."));
    EXPECT_TRUE(tests[0].runLog.isEmpty()); // the list leaves the logs in the file
    EXPECT_EQ(tests[1].id, made.testId);
    EXPECT_EQ(tests[1].startedAt, winter);
    // The comparison covers length as well as content, so a log cut at its zero byte fails, and so
    // does one whose 0xff 0xfe bytes, which are not valid UTF-8, were passed through text
    // decoding.
    EXPECT_EQ(database.runLogOf(autumnTest), runLog);
    EXPECT_TRUE(database.testsOf(otherClass).isEmpty());

    const QList<MarkRecord> stored = database.marksOf(made.testId);
    // An ASSERT, since the loop indexes the stored list by the size of the expected one and a
    // shorter list would be read past its end.
    ASSERT_EQ(stored.size(), marks.size());
    for (qsizetype i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored[i].id, marks[i].id);
        EXPECT_EQ(stored[i].testId, made.testId);
        EXPECT_EQ(stored[i].pupilId, marks[i].pupilId);
        EXPECT_EQ(stored[i].kind, marks[i].kind);
        EXPECT_EQ(stored[i].monotonicNs, marks[i].monotonicNs);
        EXPECT_EQ(stored[i].wallTime, marks[i].wallTime);
        EXPECT_EQ(stored[i].shuttleDelta, marks[i].shuttleDelta);
    }
    EXPECT_TRUE(database.marksOf(autumnTest).isEmpty());

    const QList<ResultRecord> results = database.resultsOf(made.testId);
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0].score, QStringLiteral("7.4"));
    EXPECT_EQ(results[0].shuttles, 51);
    EXPECT_EQ(results[0].distanceM, 1020);
    EXPECT_DOUBLE_EQ(results[0].speedKmh, 11.5);
    // Exact equality is fair here: 46.125 is 46 + 1/8, which a binary double holds without
    // rounding.
    EXPECT_EQ(results[0].vo2max, 46.125);
    // The score is text. Held as a number, 3.10 would come back as 3.1, which is a different
    // shuttle of stage 3.
    EXPECT_EQ(results[1].score, QStringLiteral("3.10"));
    EXPECT_EQ(results[1].vo2max, std::nullopt);

    // The history spans tests and runs from oldest to newest, so the autumn result leads even
    // though its test was stored second.
    const QList<HistoryEntry> history = database.historyOf(made.pupilIds[0]);
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[0].test.startedAt, autumn);
    EXPECT_EQ(history[0].result.score, QStringLiteral("5.2"));
    EXPECT_EQ(history[0].result.vo2max, 40.25);
    EXPECT_EQ(history[1].test.id, made.testId);
    EXPECT_EQ(history[1].result.score, QStringLiteral("7.4"));
    EXPECT_EQ(database.historyOf(made.pupilIds[1]).size(), 1);

    const TestSheet sheet = database.sheetOf(made.testId);
    EXPECT_EQ(sheet.className, QStringLiteral("7b"));
    EXPECT_EQ(sheet.startedAt, winter);
    ASSERT_EQ(sheet.rows.size(), 2);
    EXPECT_EQ(sheet.rows[0].pupilName, QStringLiteral("Anna Müller"));
    EXPECT_EQ(sheet.rows[0].schoolId, QStringLiteral("S-17"));
    EXPECT_EQ(sheet.rows[0].result.score, QStringLiteral("7.4"));
    EXPECT_EQ(sheet.rows[1].pupilName, QStringLiteral("Ben Okafor"));
}

TEST(ResultsDatabase, APupilListIsKeptWholeOrNotAtAll) {
    QTemporaryDir dir;
    ResultsDatabase database(dir.filePath(QStringLiteral("results.sqlite")));
    const qint64 classId = database.addClass(QStringLiteral("8c"));
    QList<PupilRecord> list;
    for (int i = 0; i < 5; ++i)
        list << PupilRecord{0,  classId, QStringLiteral("Pupil %1").arg(i), Sex::Unstated, {},
                            13, {}};
    // Three good rows come before the bad one, so an import saved row by row would leave three
    // pupils behind; the check below expects none.
    list[3].classId = classId + 100; // no such class: the fourth row fails

    EXPECT_THROW(database.addPupils(list), HistoryError);
    EXPECT_TRUE(database.pupilsOf(classId).isEmpty());

    list[3].classId = classId;
    // The same list, with only its fourth row mended, now goes in whole, which also shows that the
    // failed import left the connection usable.
    const QList<qint64> ids = database.addPupils(list);
    EXPECT_EQ(ids.size(), 5);
    EXPECT_EQ(database.pupilsOf(classId).size(), 5);
}

// The first schema as the first release made it, written here by hand so that
// a change to the program's own steps cannot change what is being upgraded.
const QStringList VersionOneSchema = {
    "CREATE TABLE classes (id INTEGER PRIMARY KEY, name TEXT NOT NULL)",
    "CREATE TABLE pupils (id INTEGER PRIMARY KEY, class_id INTEGER NOT NULL REFERENCES "
    "classes(id) ON DELETE CASCADE, name TEXT NOT NULL, sex TEXT CHECK (sex IN ('f', 'm', "
    "'x')), birth_date TEXT, age INTEGER)",
    "CREATE INDEX pupils_by_class ON pupils(class_id)",
    "CREATE TABLE tests (id INTEGER PRIMARY KEY, class_id INTEGER NOT NULL REFERENCES "
    "classes(id) ON DELETE CASCADE, started_at TEXT NOT NULL, run_log BLOB, timing_verdict "
    "TEXT)",
    "CREATE INDEX tests_by_class ON tests(class_id, started_at)",
    "CREATE TABLE marks (id INTEGER PRIMARY KEY, test_id INTEGER NOT NULL REFERENCES tests(id) "
    "ON DELETE CASCADE, pupil_id INTEGER NOT NULL REFERENCES pupils(id) ON DELETE CASCADE, kind "
    "TEXT NOT NULL, monotonic_ns INTEGER NOT NULL, wall_ms INTEGER NOT NULL)",
    "CREATE INDEX marks_by_test ON marks(test_id, id)",
    "CREATE TABLE results (test_id INTEGER NOT NULL REFERENCES tests(id) ON DELETE CASCADE, "
    "pupil_id INTEGER NOT NULL REFERENCES pupils(id) ON DELETE CASCADE, score TEXT NOT NULL, "
    "shuttles INTEGER NOT NULL, distance_m INTEGER NOT NULL, speed_kmh REAL NOT NULL, vo2max "
    "REAL, PRIMARY KEY (test_id, pupil_id))",
    "CREATE INDEX results_by_pupil ON results(pupil_id)",
    "PRAGMA user_version = 1",
};

// A file is built with raw SQL in the old layout, opened through the class so that it is upgraded,
// used, and then opened a second time to show that the upgrade is not repeated.
TEST(SchemaUpgrade, AVersionOneFileIsUpgradedOnceAndKeepsItsData) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.sqlite"));
    {
        RawDatabase raw(path);
        raw.exec(VersionOneSchema);
        // The values are positional and match the old tables: a pupil has six columns with no
        // school id, and a mark six with no shuttle delta.
        raw.exec({"INSERT INTO classes VALUES (1, '9d')",
                  "INSERT INTO pupils VALUES (1, 1, 'Chloé Martin', 'f', '2011-06-30', NULL)",
                  "INSERT INTO tests VALUES (1, 1, '2025-05-20T08:15:00.000Z', x'0a0d5858', "
                  "'Every shuttle within 0.2 ms.')",
                  "INSERT INTO marks VALUES (1, 1, 1, 'warning', 400000000000, 1747728900000)",
                  "INSERT INTO marks VALUES (2, 1, 1, 'out', 412000000000, 1747728912000)",
                  "INSERT INTO results VALUES (1, 1, '6.3', 42, 840, 11.0, 44.5)"});
    }

    qint64 correction = 0;
    {
        ResultsDatabase database(path);
        EXPECT_EQ(database.schemaVersion(), 3);
        const QList<PupilRecord> pupils = database.pupilsOf(1);
        ASSERT_EQ(pupils.size(), 1);
        EXPECT_EQ(pupils[0].name, QStringLiteral("Chloé Martin"));
        EXPECT_EQ(pupils[0].birthDate, QDate(2011, 6, 30));
        // Columns the old file lacked must read as neutral values for old rows: an empty school id
        // here, and a shuttle delta of 0 for the old marks below.
        EXPECT_TRUE(pupils[0].schoolId.isEmpty());
        const QList<MarkRecord> marks = database.marksOf(1);
        ASSERT_EQ(marks.size(), 2);
        EXPECT_EQ(marks[1].kind, MarkKind::Out);
        EXPECT_EQ(marks[1].monotonicNs, 412'000'000'000LL);
        EXPECT_EQ(marks[1].shuttleDelta, 0);
        // The blob was inserted as hex 0a 0d 58 58, which is LF, CR, X, X.
        EXPECT_EQ(database.runLogOf(1), QByteArray("\n\rXX"));
        // QList::value gives a default entry when the index is out of range, so an empty history
        // fails the comparison instead of reading past the end.
        EXPECT_EQ(database.historyOf(1).value(0).result.score, QStringLiteral("6.3"));
        // What the new version adds can be stored at once.
        correction = database.addMark(
            {0, 1, 1, MarkKind::Correction, 990'000'000'000LL, QDateTime::currentDateTime(), +1});
        database.addPupils(
            {{0, 1, QStringLiteral("Dev Patel"), Sex::Male, {}, 14, QStringLiteral("ID-2")}});
        // Version one had no table for events, so this works only if the upgrade made one. The
        // figures suit the stored result: stage 6, shuttle 3, 42 shuttles in all.
        database.addEvent({0, 1, TestEventKind::ShuttleEnded, 409'000'000'000LL, 6, 3, 42});
    }

    // Opened again, the steps do not run twice (adding a column twice fails).
    ResultsDatabase again(path);
    EXPECT_EQ(again.schemaVersion(), 3);
    // Index 2 because the two marks of the old file come first; the correction stored after the
    // upgrade is the third.
    EXPECT_EQ(again.marksOf(1).value(2).id, correction);
    EXPECT_EQ(again.marksOf(1).value(2).shuttleDelta, 1);
    EXPECT_EQ(again.pupilsOf(1).value(1).schoolId, QStringLiteral("ID-2"));
    const QList<TestEventRecord> events = again.eventsOf(1);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].kind, TestEventKind::ShuttleEnded);
    EXPECT_EQ(events[0].monotonicNs, 409'000'000'000LL);
    EXPECT_EQ(events[0].stage, 6);
    EXPECT_EQ(events[0].shuttleInStage, 3);
    EXPECT_EQ(events[0].shuttlesInTest, 42);
    RawDatabase raw(path);
    // Asks SQLite's own table description, so the answer does not depend on how the class reads
    // pupils.
    EXPECT_EQ(raw.column("SELECT count(*) FROM pragma_table_info('pupils') WHERE name = "
                         "'school_id'"),
              QStringList{"1"});
}

} // namespace
