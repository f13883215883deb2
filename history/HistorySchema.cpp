// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistorySchema.h"

// Holds the SQL that builds the results database, as a list of steps that are each a list of
// statements. Step n sits at index n - 1, and latestSchemaVersion is simply the length of the
// list, so appending a step raises the version while inserting or reordering one would renumber
// those after it. Within a step the order counts too, because a table has to exist before its
// index is created. The foreign keys cascade from classes to pupils and tests, and from those to
// marks, results and events, provided the connection has SQLite's foreign key enforcement turned
// on.
const QList<QStringList>& schemaMigrations() {
    // Built on the first call and shared by later ones. Some rules live only in the SQL: the CHECK
    // on sex still lets NULL through, and the primary key of results allows one result for a pupil
    // in a test. A NOT NULL column added to an existing table needs a default, so marks stored at
    // version 1 read a shuttle_delta of 0 after step 2.
    static const QList<QStringList> steps = {
        // 1: classes and pupils, tests with their run logs, the marks made
        // during a test and each pupil's result.
        {
            QStringLiteral("CREATE TABLE classes ("
                           " id INTEGER PRIMARY KEY,"
                           " name TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE pupils ("
                           " id INTEGER PRIMARY KEY,"
                           " class_id INTEGER NOT NULL REFERENCES classes(id) ON DELETE CASCADE,"
                           " name TEXT NOT NULL,"
                           " sex TEXT CHECK (sex IN ('f', 'm', 'x')),"
                           " birth_date TEXT,"
                           " age INTEGER)"),
            QStringLiteral("CREATE INDEX pupils_by_class ON pupils(class_id)"),
            QStringLiteral("CREATE TABLE tests ("
                           " id INTEGER PRIMARY KEY,"
                           " class_id INTEGER NOT NULL REFERENCES classes(id) ON DELETE CASCADE,"
                           " started_at TEXT NOT NULL,"
                           " run_log BLOB,"
                           " timing_verdict TEXT)"),
            QStringLiteral("CREATE INDEX tests_by_class ON tests(class_id, started_at)"),
            QStringLiteral("CREATE TABLE marks ("
                           " id INTEGER PRIMARY KEY,"
                           " test_id INTEGER NOT NULL REFERENCES tests(id) ON DELETE CASCADE,"
                           " pupil_id INTEGER NOT NULL REFERENCES pupils(id) ON DELETE CASCADE,"
                           " kind TEXT NOT NULL,"
                           " monotonic_ns INTEGER NOT NULL,"
                           " wall_ms INTEGER NOT NULL)"),
            QStringLiteral("CREATE INDEX marks_by_test ON marks(test_id, id)"),
            QStringLiteral("CREATE TABLE results ("
                           " test_id INTEGER NOT NULL REFERENCES tests(id) ON DELETE CASCADE,"
                           " pupil_id INTEGER NOT NULL REFERENCES pupils(id) ON DELETE CASCADE,"
                           " score TEXT NOT NULL,"
                           " shuttles INTEGER NOT NULL,"
                           " distance_m INTEGER NOT NULL,"
                           " speed_kmh REAL NOT NULL,"
                           " vo2max REAL,"
                           " PRIMARY KEY (test_id, pupil_id))"),
            QStringLiteral("CREATE INDEX results_by_pupil ON results(pupil_id)"),
        },
        // 2: the school's own ID for a pupil, and the ±1 shuttle correction a
        // coach makes after a test.
        {
            QStringLiteral("ALTER TABLE pupils ADD COLUMN school_id TEXT"),
            QStringLiteral("ALTER TABLE marks ADD COLUMN shuttle_delta INTEGER NOT NULL DEFAULT 0"),
        },
        // 3: the test's own moments as the results program heard them, so that
        // a test reopened after a crash is scored from its beeps again.
        {
            QStringLiteral("CREATE TABLE test_events ("
                           " id INTEGER PRIMARY KEY,"
                           " test_id INTEGER NOT NULL REFERENCES tests(id) ON DELETE CASCADE,"
                           " kind TEXT NOT NULL,"
                           " monotonic_ns INTEGER NOT NULL,"
                           " stage INTEGER NOT NULL DEFAULT 0,"
                           " shuttle_in_stage INTEGER NOT NULL DEFAULT 0,"
                           " shuttles_in_test INTEGER NOT NULL DEFAULT 0)"),
            QStringLiteral("CREATE INDEX test_events_by_test ON test_events(test_id, id)"),
        },
    };
    // The list is static, so the reference stays valid after the call returns.
    return steps;
}
