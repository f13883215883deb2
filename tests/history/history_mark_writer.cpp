// SPDX-License-Identifier: GPL-3.0-or-later
// Commits marks to a results database and says so on stdout after each one
// has been committed, then waits to be killed: the crash test's other process.
//   history_mark_writer DATABASE TEST_ID PUPIL_ID COUNT   (COUNT 0: for ever)
#include "ResultsDatabase.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s DATABASE TEST_ID PUPIL_ID COUNT\n", argv[0]);
        return 2;
    }
    ResultsDatabase database(QString::fromLocal8Bit(argv[1]));
    const qint64 testId = std::atoll(argv[2]);
    const qint64 pupilId = std::atoll(argv[3]);
    const long long count = std::atoll(argv[4]);
    for (long long i = 0; count == 0 || i < count; ++i) {
        MarkRecord mark;
        mark.testId = testId;
        mark.pupilId = pupilId;
        mark.kind = i % 2 == 0 ? MarkKind::Warning : MarkKind::Out;
        mark.monotonicNs = 1'000'000'000LL * i;
        mark.wallTime = QDateTime::currentDateTime();
        const qint64 id = database.addMark(mark);
        std::printf("%lld %lld\n", static_cast<long long>(id), i);
        std::fflush(stdout);
    }
    std::printf("done\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
