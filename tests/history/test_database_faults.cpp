// SPDX-License-Identifier: GPL-3.0-or-later
// A results database that cannot be used is refused with a message naming the
// file, the cause and what it means, and the file stays byte for byte as it
// was; a mark that cannot be kept says so and nothing already kept is lost.
#include "DiskFaults.h"
#include "HistoryError.h"
#include "HistoryFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include <unistd.h>

namespace {

// Runs two parameterised gtest suites against ResultsDatabase, each driven by a table of cases
// that hold the way to make a fault and the words its message must contain. In the first, a case
// prepares a path in a fresh temporary folder, the constructor is tried once, and fault, message
// and file bytes are compared. In the second the database is already open: marks are taken, the
// fault starts and goes again, and the file is read anew. Whatever keeps a fault going, a lock or
// a mounted disk, is owned by the test body and must outlive the attempt.
constexpr int ShortBusyTimeoutMs = 200;

// The database object is gone when this returns, so a case makes its fault on a file that this
// helper no longer has open.
void storeSomething(const QString& path) {
    ResultsDatabase database(path);
    storeClassWithTest(database);
}

// What a case leaves for the attempt: the file to open, or why the fault
// cannot be made on this machine, and whatever must live while it is tried.
struct Prepared {
    QString path;
    // Empty means the case can run; any other text ends the test as skipped, with this as the
    // reason.
    std::string skip;
    // Holds a RawDatabase or a TinyDisk without naming its type: shared_ptr<void> still runs the
    // destructor of the type it was made from.
    std::shared_ptr<void> keep;
};

struct Refusal {
    const char* name;
    HistoryFault fault;
    QString cause;       // in the message
    QString consequence; // in the message
    // Called inside the test body, not when the table is built, so each case works in that test's
    // own temporary folder.
    std::function<Prepared(const QString& folder)> prepare;
};

// gtest finds this by argument-dependent lookup and prints the case by name; without it a failure
// would show the struct as raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// A disk of its own, mounted over a folder, for the faults of a whole disk.
Prepared onTinyDisk(const QString& folder, int kilobytes,
                    const std::function<std::string(TinyDisk&, const QString& path)>& fault) {
    // The order matters: the folder must exist before a disk is mounted on it, and the database
    // must be stored before the fault, since a full or read-only disk would not take it. The disk
    // goes back in keep, so it stays until the test has tried the file. A reason from the fault
    // function, if not empty, skips the case.
    const QString mountPoint = folder + QStringLiteral("/disk");
    QDir().mkpath(mountPoint);
    auto disk = std::make_shared<TinyDisk>(mountPoint, kilobytes);
    if (!disk->mounted())
        return {{}, disk->whyNot(), {}};
    const QString path = mountPoint + QStringLiteral("/results.sqlite");
    storeSomething(path);
    const std::string whyNot = fault(*disk, path);
    return {path, whyNot, disk};
}

// Every page after the first two gets a page header no b-tree page has.
QString damagedDatabase(const QString& path) {
    {
        // The names alone come to 9190 characters, more than two pages of 4096 bytes, so there are
        // pages after the second to damage. The block ends the database object before the raw
        // write below.
        ResultsDatabase database(path);
        const qint64 classId = database.addClass(QStringLiteral("10e"));
        QList<PupilRecord> pupils;
        for (int i = 0; i < 300; ++i)
            pupils << PupilRecord{0,
                                  classId,
                                  QStringLiteral("Pupil number %1 of a long list").arg(i),
                                  Sex::Unstated,
                                  {},
                                  15,
                                  {}};
        database.addPupils(pupils);
    }
    QFile file(path);
    // ReadWrite keeps the contents; WriteOnly alone would make QFile truncate the file and leave
    // no database to damage.
    if (file.open(QIODevice::ReadWrite)) {
        const qint64 page = 4096;
        // Starts at offset 8192, so the first page with SQLite's file header stays whole and the
        // file still looks like a database. A file of five pages, 20480 bytes, is overwritten at
        // 8192, 12288 and 16384; its size does not change.
        for (qint64 at = 2 * page; at < file.size(); at += page) {
            file.seek(at);
            file.write(QByteArray(8, '\x7f'));
        }
    }
    return path;
}

class OpenRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(OpenRefused, NamesFileCauseAndConsequenceAndLeavesTheFileAsItWas) {
    const Refusal& refusal = GetParam();
    QTemporaryDir dir;
    // Declared after dir and so destroyed before it: a lock or disk held in keep is let go before
    // the temporary folder is removed.
    const Prepared prepared = refusal.prepare(dir.path());
    if (!prepared.skip.empty())
        GTEST_SKIP() << prepared.skip;
    // False where a folder has the file's name and where the parent is no folder. For those the
    // check further down is that no file has appeared, and no bytes are compared.
    const bool existed = QFileInfo(prepared.path).isFile();
    const QByteArray before = fileBytes(prepared.path);

    std::optional<HistoryError> error;
    try {
        // The 200 ms replace the default timeout that the helpers use, so the case with a held
        // lock need not wait long for its refusal. An exception of another type is not caught
        // below, and gtest reports it as a failure.
        ResultsDatabase database(prepared.path, ShortBusyTimeoutMs);
    } catch (const HistoryError& e) {
        error = e;
    }
    // An ASSERT, since the lines after it dereference error.
    ASSERT_TRUE(error) << "opened without complaint";
    EXPECT_EQ(error->fault(), refusal.fault) << error->message().toStdString();
    const QString message = error->message();
    EXPECT_TRUE(message.contains(prepared.path)) << message.toStdString();
    EXPECT_TRUE(message.contains(refusal.cause)) << message.toStdString();
    EXPECT_TRUE(message.contains(refusal.consequence)) << message.toStdString();
    EXPECT_EQ(QFileInfo(prepared.path).isFile(), existed);
    if (existed) {
        // Compared inside EXPECT_TRUE so that a failure prints one sentence and not two whole
        // binary files.
        EXPECT_TRUE(fileBytes(prepared.path) == before) << "the file was changed";
    }
}

const QString LeftAsItIs = QStringLiteral("It was left as it is");

// The last argument turns each case's name into the end of its test name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    History, OpenRefused,
    ::testing::Values(
        Refusal{"ATextFile", HistoryFault::NotADatabase,
                QStringLiteral("it is not an SQLite database"), LeftAsItIs,
                [](const QString& folder) -> Prepared {
                    // These 22 bytes are fewer than the 100 of an SQLite file header; the next
                    // case has a file long enough to hold one.
                    return {writeFile(folder + QStringLiteral("/results.sqlite"),
                                      "Name,Score\r\nAnna,7.4\r\n"),
                            {},
                            {}};
                }},
        Refusal{"ALargeFileOfSomethingElse", HistoryFault::NotADatabase,
                QStringLiteral("it is not an SQLite database"), LeftAsItIs,
                [](const QString& folder) -> Prepared {
                    QByteArray bytes("%PDF-1.4\n");
                    // Fills up to at least 20000 bytes with the same numbers on each run,
                    // beginning 0 138 25. The product stays far below the limit of int, as i ends
                    // at a few thousand.
                    for (int i = 0; bytes.size() < 20000; ++i)
                        bytes += QByteArray::number(i * 7919 % 251) + ' ';
                    return {writeFile(folder + QStringLiteral("/results.sqlite"), bytes), {}, {}};
                }},
        Refusal{"ADamagedDatabase", HistoryFault::Corrupt, QStringLiteral("it is damaged"),
                QStringLiteral("restore it from a backup"),
                [](const QString& folder) -> Prepared {
                    return {damagedDatabase(folder + QStringLiteral("/results.sqlite")), {}, {}};
                }},
        Refusal{"ADatabaseFromANewerProgram", HistoryFault::TooNew,
                QStringLiteral("newer Beep Test Results (schema version 99"),
                QStringLiteral("open it with the newer program"),
                [](const QString& folder) -> Prepared {
                    const QString path = folder + QStringLiteral("/results.sqlite");
                    storeSomething(path);
                    // Only the version number in the file header changes, so the tables are still
                    // those this program made and the version alone is the ground for refusal. The
                    // temporary connection is closed at the end of this statement.
                    RawDatabase(path).exec({"PRAGMA user_version = 99"});
                    return {path, {}, {}};
                }},
        Refusal{"ADatabaseAnotherProgramIsWriting", HistoryFault::Locked,
                QStringLiteral("another program is writing it"),
                QStringLiteral("no marks or results can be kept until it is let go"),
                [](const QString& folder) -> Prepared {
                    const QString path = folder + QStringLiteral("/results.sqlite");
                    storeSomething(path);
                    auto other = std::make_shared<RawDatabase>(path);
                    // The transaction is left open on purpose: it belongs to the connection, and
                    // keep holds that connection until the attempt is over. SQLite treats the two
                    // connections as rivals although they share a process.
                    other->exec({"BEGIN EXCLUSIVE"});
                    return {path, {}, other};
                }},
        Refusal{
            "AReadOnlyFile", HistoryFault::ReadOnly,
            QStringLiteral("the file or its disk is read-only"),
            QStringLiteral("no marks or results can be kept until it can be"),
            [](const QString& folder) -> Prepared {
                if (::geteuid() == 0)
                    return {{}, "root may write any file (the read-only disk case stands in)", {}};
                const QString path = folder + QStringLiteral("/results.sqlite");
                storeSomething(path);
                // Done after storing, which needs write access. Owner and group can still read, so
                // the test can compare the bytes.
                QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup);
                return {path, {}, {}};
            }},
        Refusal{"AReadOnlyDisk", HistoryFault::ReadOnly,
                QStringLiteral("the file or its disk is read-only"),
                QStringLiteral("no marks or results can be kept until it can be"),
                [](const QString& folder) {
                    return onTinyDisk(folder, 1024, [](TinyDisk& disk, const QString&) {
                        return disk.makeReadOnly() ? std::string()
                                                   : std::string("cannot remount read-only");
                    });
                }},
        Refusal{"AFullDisk", HistoryFault::Full, QStringLiteral("the disk is full"),
                QStringLiteral("no marks or results can be kept until space is free"),
                [](const QString& folder) {
                    return onTinyDisk(folder, 1024, [](TinyDisk& disk, const QString&) {
                        disk.fill();
                        return std::string();
                    });
                }},
        Refusal{"AFolderWhereTheFileShouldBe", HistoryFault::CannotOpen,
                QStringLiteral("it is a folder"), QStringLiteral("No marks or results can be kept"),
                [](const QString& folder) -> Prepared {
                    const QString path = folder + QStringLiteral("/results.sqlite");
                    // mkpath makes the last part of the path a folder too, under the very name the
                    // database should have.
                    QDir().mkpath(path);
                    return {path, {}, {}};
                }},
        Refusal{"AFileWhereItsFolderShouldBe", HistoryFault::CannotOpen,
                QStringLiteral("cannot be made"), QStringLiteral("No marks or results can be kept"),
                [](const QString& folder) -> Prepared {
                    // With a plain file under the folder's name, neither the folder nor a database
                    // inside it can be created.
                    writeFile(folder + QStringLiteral("/Beep Test"), "not a folder");
                    return {folder + QStringLiteral("/Beep Test/results.sqlite"), {}, {}};
                }}),
    [](const auto& row) { return std::string(row.param.name); });

// A fault that comes while a test is being marked, and goes again.
struct MarkFault {
    const char* name;
    HistoryFault fault;
    QString cause;
    int disk; // kilobytes of a disk of its own, 0: the temporary folder
    // Starts the fault; returns what must live while it lasts.
    std::function<std::shared_ptr<void>(TinyDisk*, const QString& path)> start;
};

void PrintTo(const MarkFault& fault, std::ostream* out) {
    *out << fault.name;
}

class MarkRefused : public ::testing::TestWithParam<MarkFault> {};

// Goes through three stages on one open database: two marks before the fault, attempts until one
// is refused, and one mark after the fault has gone. The ids that addMark returned are then
// compared with those in the reopened file.
TEST_P(MarkRefused, TheMarkIsNotKeptAndSaysSoAndEveryKeptMarkStays) {
    const MarkFault& markFault = GetParam();
    QTemporaryDir dir;
    std::unique_ptr<TinyDisk> disk;
    QString folder = dir.path();
    if (markFault.disk > 0) {
        folder += QStringLiteral("/disk");
        QDir().mkpath(folder);
        disk = std::make_unique<TinyDisk>(folder, markFault.disk);
        if (!disk->mounted())
            GTEST_SKIP() << disk->whyNot();
    }
    const QString path = folder + QStringLiteral("/results.sqlite");
    // Held by pointer so that it can be closed before the file is opened again, while the disk
    // under it stays mounted.
    auto database = std::make_unique<ResultsDatabase>(path, ShortBusyTimeoutMs);
    const MarkedTest made = storeClassWithTest(*database);
    MarkRecord mark{0, made.testId, made.pupilIds[0], MarkKind::Warning, 0, QDateTime(), 0};
    mark.wallTime = QDateTime::currentDateTime();
    const auto markNext = [&] {
        // Raised before the attempt, so a refused mark uses up its time value too; that leaves a
        // gap but does no harm, as only ids are compared.
        ++mark.monotonicNs;
        return database->addMark(mark);
    };
    // A braced list is evaluated from left to right, so the ids stand in the order of marking.
    QList<qint64> kept{markNext(), markNext()};

    std::shared_ptr<void> fault = markFault.start(disk.get(), path);
    // A full disk may still hold a few marks in the journal's free room; the
    // fault must show within a few thousand.
    std::optional<HistoryError> error;
    for (int i = 0; i < 5000 && !error; ++i) {
        try {
            // When markNext throws, nothing is appended, so kept holds just the ids that were
            // returned. Under a lock the first attempt should end the loop; a filling disk may
            // take more.
            kept << markNext();
        } catch (const HistoryError& e) {
            error = e;
        }
    }
    ASSERT_TRUE(error) << "every mark was taken";
    EXPECT_EQ(error->fault(), markFault.fault) << error->message().toStdString();
    EXPECT_TRUE(error->message().contains(path)) << error->message().toStdString();
    EXPECT_TRUE(error->message().contains(markFault.cause)) << error->message().toStdString();
    EXPECT_TRUE(error->message().contains(QStringLiteral("This mark was not kept")))
        << error->message().toStdString();

    // Ends the fault either way: dropping the last pointer closes the rival connection and with it
    // its transaction, while a full disk is given room by free().
    fault.reset();
    if (disk)
        disk->free();
    // Uses the same database object as before the refusal, so it must recover without being
    // reopened.
    kept << markNext();
    database.reset();

    ResultsDatabase reopened(path);
    QList<qint64> stored;
    for (const MarkRecord& m : reopened.marksOf(made.testId))
        stored << m.id;
    // Compares the whole list in order, so a lost mark fails and so does a refused one that was
    // stored after all. With the lock, three ids are expected: two from before and one from after.
    EXPECT_EQ(stored, kept);
}

INSTANTIATE_TEST_SUITE_P(
    History, MarkRefused,
    ::testing::Values(MarkFault{"AnotherProgramIsWriting", HistoryFault::Locked,
                                QStringLiteral("another program is writing it"), 0,
                                [](TinyDisk*, const QString& path) -> std::shared_ptr<void> {
                                    auto other = std::make_shared<RawDatabase>(path);
                                    other->exec({"BEGIN EXCLUSIVE"});
                                    return other;
                                }},
                      MarkFault{"TheDiskFillsUp", HistoryFault::Full,
                                QStringLiteral("the disk is full"), 1024,
                                [](TinyDisk* disk, const QString&) -> std::shared_ptr<void> {
                                    disk->fill();
                                    // Nothing needs to live on here, because the test owns the
                                    // disk and frees it itself.
                                    return {};
                                }}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
