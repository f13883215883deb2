// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultsDatabase.h"

#include "HistoryError.h"
#include "HistoryMessages.h"
#include "HistorySchema.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QVariant>

#include <algorithm>
#include <atomic>

namespace {

// SQLite's primary result codes, as Qt passes them on in nativeErrorCode().
constexpr int SqlitePerm = 3;
constexpr int SqliteBusy = 5;
constexpr int SqliteLocked = 6;
constexpr int SqliteReadOnly = 8;
constexpr int SqliteIoErr = 10;
constexpr int SqliteCorrupt = 11;
constexpr int SqliteFull = 13;
constexpr int SqliteCantOpen = 14;
constexpr int SqliteNotADb = 26;

// Below this a disk is full for SQLite's purposes: a commit in write-ahead mode
// needs room for its pages and the 32 KiB shared-memory index.
constexpr qint64 FullDiskBytes = 64 * 1024;

// Qt keeps its connections in one table for the whole process, and adding a name that is already
// there replaces the old connection. The atomic counter gives each ResultsDatabase its own name,
// bt_history_1, then bt_history_2, so two open at once never share one.
QString nextConnectionName() {
    static std::atomic<int> count{0};
    return QStringLiteral("bt_history_%1").arg(++count);
}

// Sorts an SQLite error into the fault that picks the user's message. The folder is that of the
// database file, and is looked at only for the two codes that leave the cause open: can't open,
// and I/O error.
HistoryFault faultOf(const QSqlError& error, const QString& folder) {
    bool ok = false;
    // An extended SQLite code holds the primary code in its low byte, so the mask folds the
    // variants together: 778, a failed write, is 3 * 256 + 10 and becomes 10, SqliteIoErr.
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    // An error with no numeric code, such as one raised by Qt itself, cannot be sorted further and
    // gets the general fault.
    if (!ok)
        return HistoryFault::WriteFailed;
    switch (code) {
    case SqliteBusy:
    case SqliteLocked:
        return HistoryFault::Locked;
    case SqlitePerm:
    case SqliteReadOnly:
        return HistoryFault::ReadOnly;
    case SqliteCorrupt:
        return HistoryFault::Corrupt;
    case SqliteNotADb:
        return HistoryFault::NotADatabase;
    case SqliteFull:
        return HistoryFault::Full;
    case SqliteCantOpen: {
        // A database in write-ahead mode cannot even be read where its
        // shared-memory index cannot be made.
        const QStorageInfo disk(folder);
        // The folder must be writable and not just the file, because SQLite makes the journal and
        // its index as new files beside the database.
        const bool readOnly =
            (disk.isValid() && disk.isReadOnly()) || !QFileInfo(folder).isWritable();
        return readOnly ? HistoryFault::ReadOnly : HistoryFault::CannotOpen;
    }
    case SqliteIoErr: {
        // SQLite reports a failed write as an I/O error whatever its cause; a
        // disk with no room left is by far the likeliest.
        const QStorageInfo disk(folder);
        // With 40000 bytes available the fault is Full, with 70000 it is WriteFailed, the limit
        // being 65536. A volume that cannot be looked up also gives WriteFailed.
        return disk.isValid() && disk.bytesAvailable() < FullDiskBytes ? HistoryFault::Full
                                                                       : HistoryFault::WriteFailed;
    }
    default:
        return HistoryFault::WriteFailed;
    }
}

// Prefers SQLite's own words to Qt's combined text, and never returns an empty string, so the
// messages built from it always have a reason to show.
QString errorDetail(const QSqlError& error) {
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// These one-letter codes are what the file holds. sexOf() must know the same letters, or rows
// already stored read back as Unstated.
QString sexCode(Sex sex) {
    switch (sex) {
    case Sex::Female:
        return QStringLiteral("f");
    case Sex::Male:
        return QStringLiteral("m");
    case Sex::Other:
        return QStringLiteral("x");
    case Sex::Unstated:
        break;
    }
    // Unstated has no code: the null string goes through nullable() into the file as NULL, and
    // sexOf() turns the empty text of a NULL back into Unstated.
    return {};
}

Sex sexOf(const QString& code) {
    if (code == QLatin1String("f"))
        return Sex::Female;
    if (code == QLatin1String("m"))
        return Sex::Male;
    if (code == QLatin1String("x"))
        return Sex::Other;
    return Sex::Unstated;
}

// The stored text of a mark's kind, read back by kindOf(). Changing a word here changes the
// meaning of marks already in a file, so a new kind needs a new word in both functions.
QString kindCode(MarkKind kind) {
    switch (kind) {
    case MarkKind::Warning:
        return QStringLiteral("warning");
    case MarkKind::Out:
        return QStringLiteral("out");
    case MarkKind::Undo:
        return QStringLiteral("undo");
    case MarkKind::Correction:
        return QStringLiteral("correction");
    }
    return {};
}

// One list serves both directions: addEvent() takes the code at the kind's number, and eventsOf()
// takes the code's position as the kind. A new kind therefore goes at the same place here as in
// the enum; moving a code would relabel stored events.
const QStringList& eventCodes() {
    // In the order of TestEventKind.
    static const QStringList codes{
        QStringLiteral("started"), QStringLiteral("joined"), QStringLiteral("shuttle"),
        QStringLiteral("stage"),   QStringLiteral("paused"), QStringLiteral("resumed"),
        QStringLiteral("stopped"), QStringLiteral("ended"),
    };
    return codes;
}

MarkKind kindOf(const QString& code) {
    if (code == QLatin1String("out"))
        return MarkKind::Out;
    if (code == QLatin1String("undo"))
        return MarkKind::Undo;
    if (code == QLatin1String("correction"))
        return MarkKind::Correction;
    // Any other text is read as a Warning, unlike in eventsOf(), where a row of unknown kind is
    // left out.
    return MarkKind::Warning;
}

// Null where the value is missing, so that SQL sees NULL rather than 0 or "".
QVariant nullable(const QString& text) {
    // The null still carries its type, so it can be bound like any other value. An empty text and
    // a missing one are the same from here on: both are stored as NULL.
    return text.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}
template <typename T> QVariant nullable(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant(QMetaType::fromType<T>());
}

// Stored in UTC so that the text sorts as time does across a clock change;
// given back in local time.
QString storedTime(const QDateTime& time) {
    // Where summer time is an hour ahead of UTC and ends overnight, 01:30 before the change is
    // stored as 00:30Z and 01:30 after it as 01:30Z, so ORDER BY on the text keeps them in order.
    return time.toUTC().toString(Qt::ISODateWithMs);
}
QDateTime timeOf(const QVariant& value) {
    // The stored text ends in Z, so it is parsed as UTC before being converted. A NULL becomes an
    // empty text and gives an invalid QDateTime.
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs).toLocalTime();
}

// testOf() reads these columns by position, so the two change together. The query must name the
// tests table t.
const QString TestColumns = QStringLiteral("t.id, t.class_id, t.started_at, t.timing_verdict");
// first is the index of t.id in the row, which lets a query put other columns before these. The
// run log is not among them, so test.runLog keeps its default.
TestRecord testOf(const QSqlQuery& query, int first) {
    TestRecord test;
    test.id = query.value(first).toLongLong();
    test.classId = query.value(first + 1).toLongLong();
    test.startedAt = timeOf(query.value(first + 2));
    test.timingVerdict = query.value(first + 3).toString();
    return test;
}

// Seven columns, read by position in resultOf(). The query must name the results table r.
const QString ResultColumns = QStringLiteral(
    "r.test_id, r.pupil_id, r.score, r.shuttles, r.distance_m, r.speed_kmh, r.vo2max");
ResultRecord resultOf(const QSqlQuery& query, int first) {
    ResultRecord result;
    result.testId = query.value(first).toLongLong();
    result.pupilId = query.value(first + 1).toLongLong();
    result.score = query.value(first + 2).toString();
    result.shuttles = query.value(first + 3).toInt();
    result.distanceM = query.value(first + 4).toInt();
    result.speedKmh = query.value(first + 5).toDouble();
    if (!query.value(first + 6).isNull())
        result.vo2max = query.value(first + 6).toDouble();
    return result;
}

} // namespace

// BEGIN IMMEDIATE takes the write lock at once, so a busy database fails here
// and not half-way through; whatever is not committed is rolled back.
class ResultsDatabase::Transaction {
public:
    // Should BEGIN fail, run() throws out of the constructor and the destructor is not called, so
    // no rollback is sent for a transaction that never started.
    Transaction(const ResultsDatabase& database, QString what)
        : m_database(database), m_what(std::move(what)) {
        m_database.run(QStringLiteral("BEGIN IMMEDIATE"), {}, m_what);
    }
    // Often runs while a HistoryError is on its way up, so it must not throw. It therefore uses a
    // plain QSqlQuery, whose failure goes unreported, and not run(). SQLite may already have
    // rolled back by itself after a full disk, and then this statement merely fails.
    ~Transaction() {
        if (!m_committed)
            QSqlQuery(QStringLiteral("ROLLBACK"),
                      QSqlDatabase::database(m_database.m_connection.name, false));
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit() {
        m_database.run(QStringLiteral("COMMIT"), {}, m_what);
        // Set only after COMMIT has succeeded: when it throws, the flag is still false and the
        // destructor rolls back.
        m_committed = true;
    }

private:
    // The database must outlive the transaction. Each one is a local variable of a member
    // function, which sees to that.
    const ResultsDatabase& m_database;
    QString m_what;
    bool m_committed = false;
};

ResultsDatabase::Connection::~Connection() {
    {
        // The inner block ends this handle's life before removeDatabase(), which must not be
        // called while a QSqlDatabase for the name still exists. The false keeps Qt from opening a
        // closed connection just to close it.
        QSqlDatabase database = QSqlDatabase::database(name, false);
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Only puts the path together. The folder need not exist yet, since open() makes it.
QString ResultsDatabase::defaultPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Beep Test/results.sqlite"));
}

ResultsDatabase::ResultsDatabase(const QString& path, int busyTimeoutMs)
    : m_path(QFileInfo(path).absoluteFilePath()), m_connection{nextConnectionName()} {
    // If this throws, the destructor of ResultsDatabase does not run, but m_connection is already
    // built and its own destructor still removes the connection.
    open(busyTimeoutMs);
    // From here on fail() words its messages for reads and writes; until now every failure was one
    // of opening.
    m_opening = false;
}

ResultsDatabase::~ResultsDatabase() = default;

// Where SQL errors become HistoryErrors. The message depends on the moment: m_opening comes first,
// so what plays no part while opening; afterwards an empty what means a read, and any other text
// names what was not saved.
void ResultsDatabase::fail(const QSqlError& error, const QString& what) const {
    const HistoryFault fault = faultOf(error, QFileInfo(m_path).absolutePath());
    const QString detail = errorDetail(error);
    if (m_opening)
        throw HistoryError(fault, openFailureMessage(fault, m_path, detail));
    if (what.isEmpty())
        throw HistoryError(fault, readFailureMessage(fault, m_path, detail));
    throw HistoryError(fault, writeFailureMessage(fault, m_path, what, detail));
}

// Every statement but the rollback goes through here, so a failed prepare or exec cannot pass
// unnoticed. Values are bound by position, and their order must be that of the question marks in
// the SQL.
QSqlQuery ResultsDatabase::run(const QString& sql, const QVariantList& values,
                               const QString& what) const {
    QSqlQuery query(QSqlDatabase::database(m_connection.name, false));
    // Rows are read once from first to last, so Qt need not keep those already passed. This has to
    // be set before the statement is executed.
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        fail(query.lastError(), what);
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec())
        fail(query.lastError(), what);
    return query;
}

// The order matters: the checks that can refuse a file come before the first statement that writes
// to it, and the settings come before migrate(), because SQLite does not change them inside a
// transaction.
void ResultsDatabase::open(int busyTimeoutMs) {
    // For refusals that have no SQL error behind them; those that do go through fail().
    const auto refuse = [this](HistoryFault fault, const QString& detail) {
        throw HistoryError(fault, openFailureMessage(fault, m_path, detail));
    };
    const QFileInfo file(m_path);
    if (file.isDir())
        refuse(HistoryFault::CannotOpen, QStringLiteral("it is a folder"));
    // mkpath() also succeeds when the folder is already there, so only a real failure gets here.
    if (!QDir().mkpath(file.absolutePath()))
        refuse(HistoryFault::CannotOpen,
               QStringLiteral("its folder %1 cannot be made").arg(file.absolutePath()));
    // Asked beforehand so that the message can name the missing package, where a failed open would
    // only say that the driver is not loaded.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        refuse(HistoryFault::CannotOpen,
               QStringLiteral("Qt's SQLite driver is not installed (Debian package "
                              "libqt6sql6-sqlite)"));

    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection.name);
    database.setDatabaseName(m_path);
    // SQLite waits this many milliseconds for another program's lock before it reports busy, which
    // faultOf() turns into Locked. Qt reads the options when it opens the connection, so they are
    // set first.
    database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
    // SQLite reads little or nothing of the file at this point, so success here does not show that
    // it is a database. The integrity check is the first statement to read it.
    if (!database.open())
        fail(database.lastError(), {});

    // Checked before anything is written, so that a file that is damaged or
    // is no database at all is left exactly as it is.
    QSqlQuery check = run(QStringLiteral("PRAGMA integrity_check"), {}, {});
    // A sound database gives the single row "ok", and so does a new, empty one. Anything else is a
    // list of problems, and one row may hold several lines.
    QStringList problems;
    while (check.next())
        problems << check.value(0).toString();
    if (problems != QStringList{QStringLiteral("ok")}) {
        // The first problem found, without SQLite's "*** in database main ***".
        QStringList lines = problems.join(QLatin1Char('\n')).split(QLatin1Char('\n'));
        // When nothing but such heading lines was reported, the list ends up empty and the message
        // falls back to "failed".
        lines.removeIf([](const QString& line) { return line.startsWith(QLatin1String("***")); });
        refuse(HistoryFault::Corrupt,
               QStringLiteral("integrity check: %1").arg(lines.value(0, QStringLiteral("failed"))));
    }
    // Compared before the journal mode is set, since that already writes to the file and a newer
    // program's database must stay as it is. A new file has version 0.
    const int version = schemaVersion();
    if (version > latestSchemaVersion())
        refuse(HistoryFault::TooNew, QStringLiteral("schema version %1; this one knows up to %2")
                                         .arg(version)
                                         .arg(latestSchemaVersion()));

    // A commit is synced to the disk before it returns: a mark is kept even
    // through a power cut, not only a crash of the program.
    run(QStringLiteral("PRAGMA journal_mode = WAL"), {}, {});
    run(QStringLiteral("PRAGMA synchronous = FULL"), {}, {});
    // SQLite leaves foreign keys unchecked unless each connection asks for them, and ignores this
    // statement inside a transaction, so it cannot move into migrate().
    run(QStringLiteral("PRAGMA foreign_keys = ON"), {}, {});
    migrate();
}

// Each step in a transaction of its own that records its number, so a step
// interrupted by a crash is rolled back and run again, and a finished one never
// runs twice. The last transaction writes the version even when there is
// nothing to do: a database that cannot be written is found now, not at the
// first mark.
void ResultsDatabase::migrate() {
    // The step at index n takes the schema from version n to n + 1. With two steps a new file goes
    // through three transactions: 0 to 1, 1 to 2, and a last one that writes 2 again. Steps may be
    // added at the end but not reordered, as files record only how many they have had.
    const QList<QStringList>& steps = schemaMigrations();
    for (;;) {
        Transaction transaction(*this, {});
        // Read anew inside each transaction, with the write lock held: if another program has
        // migrated the file meanwhile, its steps are seen and not repeated.
        const int version = schemaVersion();
        if (version >= steps.size()) {
            run(QStringLiteral("PRAGMA user_version = %1").arg(version), {}, {});
            transaction.commit();
            return;
        }
        for (const QString& statement : steps[version])
            run(statement, {}, {});
        run(QStringLiteral("PRAGMA user_version = %1").arg(version + 1), {}, {});
        transaction.commit();
    }
}

// Only for INSERT statements. The temporary query is gone when this returns, so no open statement
// stands in the way of the caller's COMMIT.
qint64 ResultsDatabase::insert(const QString& sql, const QVariantList& values,
                               const QString& what) {
    return run(sql, values, what).lastInsertId().toLongLong();
}

int ResultsDatabase::schemaVersion() const {
    QSqlQuery query = run(QStringLiteral("PRAGMA user_version"), {}, {});
    return query.next() ? query.value(0).toInt() : 0;
}

qint64 ResultsDatabase::addClass(const QString& name) {
    // This text becomes the subject of the failure message, and goes to the transaction as well so
    // that a failing BEGIN or COMMIT names the same loss.
    const QString what = QStringLiteral("The class %1").arg(name);
    Transaction transaction(*this, what);
    const qint64 id = insert(QStringLiteral("INSERT INTO classes (name) VALUES (?)"), {name}, what);
    transaction.commit();
    return id;
}

QList<qint64> ResultsDatabase::addPupils(const QList<PupilRecord>& pupils) {
    // The wording follows the size: one pupil is called by name, 30 become "The list of 30
    // pupils". An empty list inserts nothing and returns no ids.
    const QString what = pupils.size() == 1
                             ? QStringLiteral("The pupil %1").arg(pupils[0].name)
                             : QStringLiteral("The list of %1 pupils").arg(pupils.size());
    Transaction transaction(*this, what);
    QList<qint64> ids;
    ids.reserve(pupils.size());
    // An insert that fails throws out of the loop, and the transaction's destructor takes back the
    // pupils already inserted. Any id set in a record is ignored; the database gives its own.
    for (const PupilRecord& pupil : pupils) {
        ids << insert(
            QStringLiteral("INSERT INTO pupils (class_id, name, sex, birth_date, age, school_id) "
                           "VALUES (?, ?, ?, ?, ?, ?)"),
            {pupil.classId, pupil.name, nullable(sexCode(pupil.sex)),
             pupil.birthDate ? QVariant(pupil.birthDate->toString(Qt::ISODate))
                             : QVariant(QMetaType::fromType<QString>()),
             nullable(pupil.age), nullable(pupil.schoolId)},
            what);
    }
    transaction.commit();
    return ids;
}

qint64 ResultsDatabase::addTest(const TestRecord& test) {
    const QString what = QStringLiteral("The test");
    Transaction transaction(*this, what);
    const qint64 id = insert(
        QStringLiteral("INSERT INTO tests (class_id, started_at, run_log, "
                       "timing_verdict) VALUES (?, ?, ?, ?)"),
        {test.classId, storedTime(test.startedAt), test.runLog, nullable(test.timingVerdict)},
        what);
    transaction.commit();
    return id;
}

void ResultsDatabase::setRunLog(qint64 testId, const QByteArray& runLog,
                                const QString& timingVerdict) {
    const QString what = QStringLiteral("The test's run log");
    Transaction transaction(*this, what);
    // The log and its verdict are written by one statement, so they always belong together. An id
    // that matches no test updates no row and raises no error.
    run(QStringLiteral("UPDATE tests SET run_log = ?, timing_verdict = ? WHERE id = ?"),
        {runLog, nullable(timingVerdict), testId}, what);
    transaction.commit();
}

// Marks are only ever added: an undo or a correction is a row of its own with its own kind, and
// earlier marks stay as they were. Both the monotonic time and the wall clock, in milliseconds
// since the epoch, are kept.
qint64 ResultsDatabase::addMark(const MarkRecord& mark) {
    const QString what = QStringLiteral("This mark");
    Transaction transaction(*this, what);
    const qint64 id =
        insert(QStringLiteral("INSERT INTO marks (test_id, pupil_id, kind, monotonic_ns, wall_ms, "
                              "shuttle_delta) VALUES (?, ?, ?, ?, ?, ?)"),
               {mark.testId, mark.pupilId, kindCode(mark.kind), mark.monotonicNs,
                mark.wallTime.toMSecsSinceEpoch(), mark.shuttleDelta},
               what);
    transaction.commit();
    return id;
}

// The kind is stored as its word from eventCodes() and not as its number.
qint64 ResultsDatabase::addEvent(const TestEventRecord& event) {
    const QString what = QStringLiteral("This moment of the test");
    Transaction transaction(*this, what);
    const qint64 id =
        insert(QStringLiteral("INSERT INTO test_events (test_id, kind, monotonic_ns, stage, "
                              "shuttle_in_stage, shuttles_in_test) VALUES (?, ?, ?, ?, ?, ?)"),
               {event.testId, eventCodes().at(static_cast<int>(event.kind)), event.monotonicNs,
                event.stage, event.shuttleInStage, event.shuttlesInTest},
               what);
    transaction.commit();
    return id;
}

void ResultsDatabase::saveResults(qint64 testId, const QList<ResultRecord>& results) {
    const QString what = QStringLiteral("The test's results");
    Transaction transaction(*this, what);
    // Deleting and inserting share one transaction, so a failure in between brings the old results
    // back. An empty list simply clears them. The testId argument is used for every row, whatever
    // testId a record holds.
    run(QStringLiteral("DELETE FROM results WHERE test_id = ?"), {testId}, what);
    for (const ResultRecord& result : results)
        run(QStringLiteral("INSERT INTO results (test_id, pupil_id, score, shuttles, distance_m, "
                           "speed_kmh, vo2max) VALUES (?, ?, ?, ?, ?, ?, ?)"),
            {testId, result.pupilId, result.score, result.shuttles, result.distanceM,
             result.speedKmh, nullable(result.vo2max)},
            what);
    transaction.commit();
}

QList<ClassRecord> ResultsDatabase::classes() const {
    // The id settles the order of classes with the same name, so it is the same on every call.
    QSqlQuery query = run(QStringLiteral("SELECT id, name FROM classes ORDER BY name, id"), {}, {});
    QList<ClassRecord> classes;
    while (query.next())
        classes << ClassRecord{query.value(0).toLongLong(), query.value(1).toString()};
    return classes;
}

QList<PupilRecord> ResultsDatabase::pupilsOf(qint64 classId) const {
    QSqlQuery query = run(QStringLiteral("SELECT id, class_id, name, sex, birth_date, age, "
                                         "school_id FROM pupils WHERE class_id = ? "
                                         "ORDER BY name, id"),
                          {classId}, {});
    QList<PupilRecord> pupils;
    while (query.next()) {
        PupilRecord pupil;
        pupil.id = query.value(0).toLongLong();
        pupil.classId = query.value(1).toLongLong();
        pupil.name = query.value(2).toString();
        pupil.sex = sexOf(query.value(3).toString());
        // Birth date and age are optional each on its own: a NULL leaves the field unset, where a
        // converted NULL age would read as 0.
        if (!query.value(4).isNull())
            pupil.birthDate = QDate::fromString(query.value(4).toString(), Qt::ISODate);
        if (!query.value(5).isNull())
            pupil.age = query.value(5).toInt();
        pupil.schoolId = query.value(6).toString();
        pupils << pupil;
    }
    return pupils;
}

QList<TestRecord> ResultsDatabase::testsOf(qint64 classId) const {
    QSqlQuery query = run(QStringLiteral("SELECT %1 FROM tests t WHERE t.class_id = ? "
                                         "ORDER BY t.started_at, t.id")
                              .arg(TestColumns),
                          {classId}, {});
    QList<TestRecord> tests;
    while (query.next())
        tests << testOf(query, 0);
    return tests;
}

QByteArray ResultsDatabase::runLogOf(qint64 testId) const {
    QSqlQuery query = run(QStringLiteral("SELECT run_log FROM tests WHERE id = ?"), {testId}, {});
    // An unknown test and a test without a log both give an empty array.
    return query.next() ? query.value(0).toByteArray() : QByteArray();
}

QList<MarkRecord> ResultsDatabase::marksOf(qint64 testId) const {
    QSqlQuery query = run(QStringLiteral("SELECT id, test_id, pupil_id, kind, monotonic_ns, "
                                         "wall_ms, shuttle_delta FROM marks WHERE test_id = ? "
                                         "ORDER BY id"),
                          {testId}, {});
    QList<MarkRecord> marks;
    while (query.next()) {
        MarkRecord mark;
        mark.id = query.value(0).toLongLong();
        mark.testId = query.value(1).toLongLong();
        mark.pupilId = query.value(2).toLongLong();
        mark.kind = kindOf(query.value(3).toString());
        mark.monotonicNs = query.value(4).toLongLong();
        mark.wallTime = QDateTime::fromMSecsSinceEpoch(query.value(5).toLongLong());
        mark.shuttleDelta = query.value(6).toInt();
        marks << mark;
    }
    return marks;
}

QList<TestEventRecord> ResultsDatabase::eventsOf(qint64 testId) const {
    QSqlQuery query = run(QStringLiteral("SELECT id, test_id, kind, monotonic_ns, stage, "
                                         "shuttle_in_stage, shuttles_in_test FROM test_events "
                                         "WHERE test_id = ? ORDER BY id"),
                          {testId}, {});
    QList<TestEventRecord> events;
    while (query.next()) {
        // The position in eventCodes() is the kind's number, which the cast below relies on; -1
        // means the code is not in the list.
        const qsizetype kind = eventCodes().indexOf(query.value(2).toString());
        if (kind < 0)
            continue; // a moment a newer program knows of
        TestEventRecord event;
        event.id = query.value(0).toLongLong();
        event.testId = query.value(1).toLongLong();
        event.kind = static_cast<TestEventKind>(kind);
        event.monotonicNs = query.value(3).toLongLong();
        event.stage = query.value(4).toInt();
        event.shuttleInStage = query.value(5).toInt();
        event.shuttlesInTest = query.value(6).toInt();
        events << event;
    }
    return events;
}

QList<ResultRecord> ResultsDatabase::resultsOf(qint64 testId) const {
    QSqlQuery query = run(QStringLiteral("SELECT %1 FROM results r WHERE r.test_id = ? "
                                         "ORDER BY r.pupil_id")
                              .arg(ResultColumns),
                          {testId}, {});
    QList<ResultRecord> results;
    while (query.next())
        results << resultOf(query, 0);
    return results;
}

QList<HistoryEntry> ResultsDatabase::historyOf(qint64 pupilId) const {
    QSqlQuery query = run(QStringLiteral("SELECT %1, %2 FROM results r JOIN tests t ON "
                                         "t.id = r.test_id WHERE r.pupil_id = ? "
                                         "ORDER BY t.started_at, t.id")
                              .arg(TestColumns, ResultColumns),
                          {pupilId}, {});
    QList<HistoryEntry> entries;
    // The four test columns take indexes 0 to 3, so the result starts at 4. Another column in
    // TestColumns would move that number.
    while (query.next())
        entries << HistoryEntry{testOf(query, 0), resultOf(query, 4)};
    return entries;
}

TestSheet ResultsDatabase::sheetOf(qint64 testId) const {
    TestSheet sheet;
    QSqlQuery test = run(QStringLiteral("SELECT c.name, t.started_at, t.timing_verdict FROM tests "
                                        "t JOIN classes c ON c.id = t.class_id WHERE t.id = ?"),
                         {testId}, {});
    // An unknown test gives a sheet with no class name and no rows, not an error.
    if (!test.next())
        return sheet;
    sheet.className = test.value(0).toString();
    sheet.startedAt = timeOf(test.value(1));
    sheet.timingVerdict = test.value(2).toString();

    QSqlQuery rows = run(QStringLiteral("SELECT p.name, p.school_id, %1 FROM results r JOIN "
                                        "pupils p ON p.id = r.pupil_id WHERE r.test_id = ?")
                             .arg(ResultColumns),
                         {testId}, {});
    // Name and school id come first, so the result's columns start at 2.
    while (rows.next())
        sheet.rows << SheetRow{rows.value(0).toString(), rows.value(1).toString(),
                               resultOf(rows, 2)};
    // Sorted here and not in SQL, because the comparison follows the user's locale: where the
    // locale has it so, a name beginning with É stands among the E's and not after Z.
    std::sort(sheet.rows.begin(), sheet.rows.end(), [](const SheetRow& a, const SheetRow& b) {
        return QString::localeAwareCompare(a.pupilName, b.pupilName) < 0;
    });
    return sheet;
}
