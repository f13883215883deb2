// SPDX-License-Identifier: GPL-3.0-or-later
// The results window at a school's size and under a coach's finger:
// - start-up: open a database of 50 classes, 1,500 pupils and 200 tests (with
//   run logs, marks and results), follow the bus, build the window, choose a
//   class and show it (offscreen; in this process, so without the
//   executable's own loading);
// - a tap: from a QTest click on a tile to the return of the mark's synced
//   commit, over 1,000 marks during a test played on a private bus.
//
//   bench_results_app [--folder PATH] [--marks N] [--runs N]
// --folder: where the databases are made (the disk matters for the sync).
#include "MonotonicClock.h"
#include "PrivateBus.h"
#include "PupilTile.h"
#include "ResultsController.h"
#include "ResultsDatabase.h"
#include "ResultsWindow.h"
#include "TestBus.h"
#include "TestFollower.h"
#include "TestView.h"

#include <QApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The clock is steady, so a change of the system time during a run cannot bend a figure.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its samples by value, so sorting leaves the caller's list in order. The list must not be
// empty: the size minus one would wrap and back() would have nothing to return. With 1,000 samples
// the median is index 500 and p99 index 990; with 10, p99 is index 9, which is also the maximum.
void report(const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s %5zu  median %8.3f ms  p99 %8.3f ms  max %8.3f ms\n", name, ms.size(),
                ms[ms.size() / 2],
                ms[std::min(ms.size() - 1,
                            static_cast<std::size_t>(0.99 * static_cast<double>(ms.size())))],
                ms.back());
}

// These multiply out to 1,500 pupils, 200 tests and 12,000 marks.
constexpr int Classes = 50;
constexpr int PupilsPerClass = 30;
constexpr int TestsPerClass = 4;
// Two marks for each of the 30 pupils. It must not exceed twice PupilsPerClass, because fill()
// gives mark m to pupil m / 2 of the class and a higher count would run into the next class's ids.
constexpr int MarksPerTest = 60;

// The schema from the program itself, the rows in one raw transaction: a
// synced commit per mark would take minutes for the 12,000 marks.
void fill(const QString& path) {
    { ResultsDatabase made(path); }
    {
        // A named connection of its own, kept in an inner block so that the query and the handle
        // are gone before the name is removed below.
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "fill");
        raw.setDatabaseName(path);
        raw.open();
        QSqlQuery query(raw);
        query.exec(QStringLiteral("BEGIN"));
        // 440 lines of 28 bytes, so every test row carries a log of about 12 kB.
        const QByteArray log = QByteArray("9.000000 0 0 stage shuttle\r\n").repeated(440);
        qint64 pupilId = 0;
        for (int c = 1; c <= Classes; ++c) {
            query.prepare(QStringLiteral("INSERT INTO classes (id, name) VALUES (?, ?)"));
            query.addBindValue(c);
            query.addBindValue(QStringLiteral("Class %1").arg(c));
            query.exec();
            // Ids run on across classes: before class 2 pupilId is 30, so its first pupil is 31.
            // Marks and results count from here.
            const qint64 firstPupil = pupilId + 1;
            for (int p = 0; p < PupilsPerClass; ++p) {
                query.prepare(QStringLiteral("INSERT INTO pupils (id, class_id, name, sex, "
                                             "birth_date, school_id) VALUES (?, ?, ?, ?, ?, ?)"));
                query.addBindValue(++pupilId);
                query.addBindValue(c);
                query.addBindValue(QStringLiteral("Pupil %1 of class %2").arg(p).arg(c));
                query.addBindValue(p % 2 ? QStringLiteral("f") : QStringLiteral("m"));
                // The remainder by 28 keeps the day valid in every month: pupil 29 gets 2 June.
                query.addBindValue(QDate(2012, 1 + p % 12, 1 + p % 28).toString(Qt::ISODate));
                query.addBindValue(QStringLiteral("ID-%1-%2").arg(c).arg(p));
                query.exec();
            }
            for (int t = 0; t < TestsPerClass; ++t) {
                // Numbers the tests from 1 without gaps: class 2 starts at 5, and the last test of
                // class 50 is 200.
                const int testId = (c - 1) * TestsPerClass + t + 1;
                query.prepare(QStringLiteral("INSERT INTO tests (id, class_id, started_at, "
                                             "run_log, timing_verdict) VALUES (?, ?, ?, ?, ?)"));
                query.addBindValue(testId);
                query.addBindValue(c);
                query.addBindValue(QDateTime(QDate(2023 + t, 5, 1 + c % 28), QTime(9, 0), Qt::UTC)
                                       .toString(Qt::ISODateWithMs));
                query.addBindValue(log);
                query.addBindValue(QStringLiteral("PASS: all shuttles within 1.000 ms."));
                query.exec();
                for (int m = 0; m < MarksPerTest; ++m) {
                    query.prepare(QStringLiteral("INSERT INTO marks (test_id, pupil_id, kind, "
                                                 "monotonic_ns, wall_ms) VALUES (?, ?, ?, ?, ?)"));
                    query.addBindValue(testId);
                    // Marks come in pairs, a warning and then an out: m 0 and 1 belong to the
                    // first pupil, m 58 and 59 to the thirtieth.
                    query.addBindValue(firstPupil + m / 2);
                    query.addBindValue(m % 2 ? QStringLiteral("out") : QStringLiteral("warning"));
                    // One minute apart, starting at two minutes: m = 0 gives 120 s and m = 59
                    // gives 61 minutes. The product needs 64 bits.
                    query.addBindValue(qint64{60'000'000'000} * (m + 2));
                    query.addBindValue(qint64{1'700'000'000'000} + m);
                    query.exec();
                }
                for (int p = 0; p < PupilsPerClass; ++p) {
                    query.prepare(QStringLiteral("INSERT INTO results (test_id, pupil_id, score, "
                                                 "shuttles, distance_m, speed_kmh, vo2max) "
                                                 "VALUES (?, ?, ?, ?, ?, ?, ?)"));
                    query.addBindValue(testId);
                    query.addBindValue(firstPupil + p);
                    query.addBindValue(QStringLiteral("%1.%2").arg(3 + p % 8).arg(1 + p % 7));
                    query.addBindValue(20 + p);
                    query.addBindValue(400 + 20 * p);
                    query.addBindValue(9.5 + 0.5 * (p % 8));
                    query.addBindValue(35.0 + p / 2.0);
                    query.exec();
                }
            }
        }
        // Nothing is durable until here, so all the rows share a single commit.
        query.exec(QStringLiteral("COMMIT"));
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fill"));
}

} // namespace

int main(int argc, char* argv[]) {
    // Must come before QApplication, whose constructor picks the platform. It replaces whatever
    // the environment had set.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QString folder;
    int marks = 1000;
    int runs = 10;
    // Options are read as name and value pairs. An unknown pair is passed over, and so is a last
    // argument without a partner.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--folder") == 0)
            folder = QString::fromLocal8Bit(argv[i + 1]);
        else if (std::strcmp(argv[i], "--marks") == 0)
            marks = std::max(10, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    // Declared ahead of the databases so that it is destroyed after them: the folder is deleted
    // only once they are closed.
    QTemporaryDir temporary(folder.isEmpty() ? QString() : folder + "/bench-XXXXXX");
    PrivateBus bus;
    // Checked before the slow filling, since both halves of the benchmark need the bus.
    if (!bus.running()) {
        std::fprintf(stderr, "no private dbus-daemon\n");
        return 1;
    }

    const QString big = temporary.filePath(QStringLiteral("school.sqlite"));
    Clock::time_point start = Clock::now();
    fill(big);
    std::printf("database: %d classes, %d pupils, %d tests, %d marks, made in %.1f s\n", Classes,
                Classes * PupilsPerClass, Classes * TestsPerClass,
                Classes * TestsPerClass * MarksPerTest, msSince(start) / 1000.0);

    std::vector<double> opening, shown;
    // Everything is built inside the loop and torn down at its end, so each run opens the database
    // and makes the window anew.
    for (int run = 0; run < runs; ++run) {
        start = Clock::now();
        ResultsDatabase database(big);
        opening.push_back(msSince(start));
        // The connection name differs for each run because Qt hands back the existing connection
        // when a name is used again.
        TestFollower follower(
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("start-%1").arg(run)),
            monotonicNow);
        ResultsController controller(database, follower);
        ResultsWindow window(controller, monotonicNow);
        controller.reopenUnfinished();
        // Steps of 7 through 50 classes share no factor with 50, so a class comes round again only
        // after 50 runs; run 8 takes index 6.
        controller.chooseClass(controller.classes().at(run * 7 % Classes).id);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            std::fprintf(stderr, "the window never showed\n");
        // Still counted from the same start, so this figure contains the opening time as well.
        shown.push_back(msSince(start));
        // Looked up after the sample is taken, so the check adds nothing to the time. A failure is
        // printed but the sample stays in.
        if (window.testView().tileOf(controller.pupils().front().id) == nullptr)
            std::fprintf(stderr, "the class did not show\n");
    }
    report("open the database (integrity check)", opening);
    report("start-up: database to window shown", shown);

    // A test under way, a class of 30, taps on the tiles.
    const QString small = temporary.filePath(QStringLiteral("taps.sqlite"));
    ResultsDatabase database(small);
    const qint64 classId = database.addClass(QStringLiteral("7b"));
    QList<PupilRecord> pupils;
    for (int p = 0; p < PupilsPerClass; ++p)
        pupils << PupilRecord{
            0, classId, QStringLiteral("Pupil %1").arg(p), Sex::Unstated, std::nullopt, 12, {}};
    const QList<qint64> ids = database.addPupils(pupils);
    // The sender and the follower have separate connections, so the signals really travel through
    // the daemon.
    TestBus program(1'000'000'000, QDBusConnection::connectToBus(bus.address(), "program"));
    TestFollower follower(QDBusConnection::connectToBus(bus.address(), "follower"), monotonicNow);
    ResultsController controller(database, follower);
    // Connected before the window's own slots: the moment tap() has the commit back.
    Clock::time_point committed;
    // Qt calls directly connected slots in the order they were connected. Made after the window,
    // this connection would also time the window's own response to the change.
    QObject::connect(&controller, &ResultsController::changed, [&] { committed = Clock::now(); });
    ResultsWindow window(controller, monotonicNow);
    controller.chooseClass(classId);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "the window never showed\n");
    // D-Bus does not repeat a signal for a late subscriber, so the event loop runs for a while
    // before the first one is sent.
    QTest::qWait(200);
    program.started(1);
    program.progressed({true, false, 1, 0, 0, monotonicNow(), 9.0f});
    // Handles events until the controller has a test, for at most five seconds; the taps below
    // need one to belong to.
    if (!QTest::qWaitFor([&] { return controller.testId() != 0; }, 5000)) {
        std::fprintf(stderr, "the test never reached the window\n");
        return 1;
    }

    std::vector<double> taps;
    int kept = 0;
    for (int i = 0; i < marks; ++i) {
        // Two taps in a row go to the same pupil: i = 0 and 1 to the first, 2 and 3 to the second,
        // and i = 60 is back at the first.
        PupilTile* tile = window.testView().tileOf(ids[(i / 2) % PupilsPerClass]);
        start = Clock::now();
        // Reset before every tap, which also wipes a time left by the undo calls. If the tap
        // changes nothing, the two stay equal and the sample is 0 ms.
        committed = start;
        // The click is delivered before this call returns, so the slot above has already run when
        // the difference is taken.
        QTest::mouseClick(tile, Qt::LeftButton);
        taps.push_back(std::chrono::duration<double, std::milli>(committed - start).count());
        kept += committed != start;
        // After a pupil's second tap both marks are taken back, outside the timed span, so the
        // next time round the tile starts unmarked and the marks do not pile up.
        if (i % 2 == 1) {
            controller.undo();
            controller.undo();
        }
    }
    // Taps that were not kept went in as 0 ms and would flatter the figures, so their number is
    // printed.
    if (kept != marks)
        std::fprintf(stderr, "%d of %d taps were not kept\n", marks - kept, marks);
    report("tap on a tile to the mark's synced commit", taps);
    return 0;
}
