// SPDX-License-Identifier: GPL-3.0-or-later
// The results history at the size of a school's several years: 50 classes,
// 1,500 pupils, 200 tests with their run logs, marks and results. Prints the
// start-up of a results program (open with its integrity check, list the
// classes, load one class's pupils, tests and latest results) and what a
// mark costs from the tap to its synced commit.
//
//   bench_results_db [--folder PATH] [--marks N]
// --folder: where the database is made (the disk matters for the sync).
#include "ResultsDatabase.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Fractional milliseconds, so that spans well below one millisecond still show.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy of the samples and needs at least one. The index is the share of the count,
// rounded down and held to the last element: 10 samples give index 5 for the median and 9 for p99,
// so there p99 equals the maximum.
void report(const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double share) {
        return ms[std::min(ms.size() - 1,
                           static_cast<std::size_t>(share * static_cast<double>(ms.size())))];
    };
    std::printf("%-40s %5zu  median %8.3f ms  p99 %8.3f ms  max %8.3f ms\n", name, ms.size(),
                at(0.5), at(0.99), ms.back());
}

constexpr int Classes = 50;
constexpr int PupilsPerClass = 30;
constexpr int TestsPerClass = 4;

// A whole test's run log is some 250 lines of about 40 bytes.
QByteArray runLog(int test) {
    QByteArray log("\n\r\n\rPrecision Timer OK TRUE\r\n");
    for (int line = 0; line < 250; ++line)
        log += QByteArray::number(9.0 + test * 1e-6 + line * 1e-7, 'f', 9) + " 0 " +
               QByteArray::number(line) + " stage shuttle\r\n";
    return log;
}

// Goes through the program's own calls rather than raw SQL, so the 12,000 marks are added one call
// at a time and making the database takes its time.
void fill(ResultsDatabase& database) {
    for (int c = 0; c < Classes; ++c) {
        const qint64 classId = database.addClass(QStringLiteral("Class %1").arg(c));
        QList<PupilRecord> pupils;
        // The day of birth is p + 1 and the month goes round every 12 pupils, so pupil 29 gets 30
        // June. Beyond 31 pupils a class this would produce days that do not exist.
        for (int p = 0; p < PupilsPerClass; ++p)
            pupils << PupilRecord{0,
                                  classId,
                                  QStringLiteral("Pupil %1 of class %2").arg(p).arg(c),
                                  p % 2 ? Sex::Female : Sex::Male,
                                  QDate(2012, 1 + p % 12, 1 + p),
                                  std::nullopt,
                                  QStringLiteral("ID-%1-%2").arg(c).arg(p)};
        // The ids are used by position below: ids[p] must be the pupil at place p of the list
        // handed in.
        const QList<qint64> ids = database.addPupils(pupils);
        for (int t = 0; t < TestsPerClass; ++t) {
            // Counts tests from 0 across all classes, so class 2, test 1 is number 9; it only
            // varies the log.
            const int test = c * TestsPerClass + t;
            const qint64 testId = database.addTest(
                {0, classId, QDateTime(QDate(2023 + t, 5, 1 + c % 28), QTime(9, 0)), runLog(test),
                 QStringLiteral("Every shuttle within 0.3 ms.")});
            QList<ResultRecord> results;
            for (int p = 0; p < PupilsPerClass; ++p) {
                // Both of a pupil's marks carry the same test time, one minute later for each
                // pupil: 2 minutes for the first, 31 for the last.
                for (MarkKind kind : {MarkKind::Warning, MarkKind::Out})
                    database.addMark({0, testId, ids[p], kind, 60'000'000'000LL * (p + 2),
                                      QDateTime::currentDateTime(), 0});
                results << ResultRecord{testId,
                                        ids[p],
                                        QStringLiteral("%1.%2").arg(3 + p % 8).arg(1 + p % 7),
                                        20 + p,
                                        400 + 20 * p,
                                        9.5 + 0.5 * (p % 8),
                                        35.0 + p / 2.0};
            }
            // One call for the whole class, once all its rows are gathered.
            database.saveResults(testId, results);
        }
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QString folder;
    int marks = 1000;
    // Moves two arguments at a time, so each option must be followed by its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--folder") == 0)
            folder = QString::fromLocal8Bit(argv[i + 1]);
        else if (std::strcmp(argv[i], "--marks") == 0)
            marks = std::max(10, std::atoi(argv[i + 1]));
    }
    // Outlives every database below, being declared first, and deletes the folder when main
    // returns.
    QTemporaryDir temporary(folder.isEmpty() ? QString() : folder + "/bench-XXXXXX");
    const QString path = temporary.filePath(QStringLiteral("results.sqlite"));

    Clock::time_point start = Clock::now();
    {
        // The block closes this connection before the file's size is read and before the timed
        // openings.
        ResultsDatabase database(path);
        fill(database);
    }
    std::printf("database %s: %d classes, %d pupils, %d tests, made in %.1f s, %.1f MB\n",
                qPrintable(path), Classes, Classes * PupilsPerClass, Classes * TestsPerClass,
                msSince(start) / 1000.0, static_cast<double>(QFileInfo(path).size()) / 1e6);

    std::vector<double> opening, loading, whole;
    for (int run = 0; run < 10; ++run) {
        // One start serves two figures: the opening alone, and the whole up to the end of the
        // loading.
        start = Clock::now();
        ResultsDatabase database(path);
        opening.push_back(msSince(start));
        const Clock::time_point loadStart = Clock::now();
        const QList<ClassRecord> classes = database.classes();
        // Visits indexes 0, 7, 14 and on to 49, then 6 and 13, so the ten runs load ten different
        // classes. The reference points into the list, which has to stay alive.
        const ClassRecord& chosen = classes[static_cast<qsizetype>(run * 7 % classes.size())];
        const QList<PupilRecord> pupils = database.pupilsOf(chosen.id);
        const QList<TestRecord> tests = database.testsOf(chosen.id);
        // The last test in the list is taken as the latest; the class must have at least one.
        const TestSheet latest = database.sheetOf(tests.last().id);
        loading.push_back(msSince(loadStart));
        whole.push_back(msSince(start));
        // Guards against timing an empty load: the sheet must also hold a row for each of the 30
        // pupils.
        if (pupils.size() != PupilsPerClass || latest.rows.size() != PupilsPerClass)
            std::fprintf(stderr, "the class did not load whole\n");
    }
    // The integrity check's share of the opening, on a connection of its own.
    std::vector<double> checking;
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "raw");
        raw.setDatabaseName(path);
        raw.open();
        for (int run = 0; run < 10; ++run) {
            start = Clock::now();
            // The constructor runs the statement at once, so the clock has to be started before
            // it.
            QSqlQuery check(QStringLiteral("PRAGMA integrity_check"), raw);
            // Reads every row, so that the check is carried through to its end within the timed
            // span.
            while (check.next()) {
            }
            checking.push_back(msSince(start));
        }
        raw.close();
    }
    // Only after the block has destroyed the handle and its queries; Qt warns if a connection is
    // removed while in use.
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    report("open (integrity check, schema)", opening);
    report("  of which the integrity check", checking);
    report("list classes + load one class", loading);
    report("start-up, both", whole);

    ResultsDatabase database(path);
    // Copied, not held by reference, because the list it comes from is a temporary.
    const ClassRecord chosen = database.classes().first();
    const qint64 pupilId = database.pupilsOf(chosen.id).first().id;
    const qint64 testId = database.testsOf(chosen.id).last().id;
    std::vector<double> commits;
    for (int i = 0; i < marks; ++i) {
        start = Clock::now();
        // All the marks go to one pupil in one test and are not taken back, so the test grows as
        // the loop runs. Their times are 1 ms apart.
        database.addMark({0, testId, pupilId, i % 2 ? MarkKind::Out : MarkKind::Warning,
                          1'000'000LL * i, QDateTime::currentDateTime(), 0});
        commits.push_back(msSince(start));
    }
    report("mark, tap to synced commit", commits);
    return 0;
}
