// SPDX-License-Identifier: GPL-3.0-or-later
// What one record of the run log costs the thread that writes it, since that
// thread is the one that keeps the beat: a shuttle line through RunLog (the
// record kept in memory, two stat calls to notice a deleted log, one write)
// against a bare write() of the same bytes, and the catch-up of a whole run's
// records after the log was deleted.
//
//   bench_log_record [--records N] [--folder PATH]
#include "RunLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

double nowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

void report(const char* name, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    const auto at = [&](double share) {
        return us[std::min(us.size() - 1,
                           static_cast<std::size_t>(share * static_cast<double>(us.size())))];
    };
    std::printf("%-34s %6zu  median %7.2f us  p99 %7.2f us  max %8.2f us\n", name, us.size(),
                at(0.5), at(0.99), us.back());
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    int records = 2000;
    QString folder;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--records") == 0)
            records = std::max(10, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--folder") == 0)
            folder = QString::fromLocal8Bit(argv[i + 1]);
    }
    QTemporaryDir temporary(folder.isEmpty() ? QString() : folder + "/bench-XXXXXX");
    const QString logPath = temporary.filePath(QStringLiteral("test.txt"));
    const QByteArray barePath = QFile::encodeName(temporary.filePath(QStringLiteral("bare.txt")));
    std::printf("folder %s, %d records\n", qPrintable(temporary.path()), records);

    std::vector<double> bare;
    const int fd = ::open(barePath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string line = "  9.00293221624536E+0000 1 887\r\n";
    for (int i = 0; i < records; ++i) {
        const double start = nowUs();
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return 1;
        bare.push_back(nowUs() - start);
    }
    ::close(fd);

    RunLog log;
    log.open(logPath);
    std::vector<double> kept;
    for (int i = 0; i < records; ++i) {
        const double start = nowUs();
        log.writeShuttleLine(9.00293221624536L, 1, 887 - i % 800);
        kept.push_back(nowUs() - start);
    }

    // A whole run written again at the next record after the file was deleted.
    std::vector<double> catchUp;
    for (int i = 0; i < 20; ++i) {
        QFile::remove(logPath);
        const double start = nowUs();
        log.writeShuttleLine(9.0L, 0, 100);
        catchUp.push_back(nowUs() - start);
    }
    log.close();

    report("bare write()", bare);
    report("RunLog shuttle line", kept);
    char name[64];
    std::snprintf(name, sizeof name, "catch-up of %d records", records);
    report(name, catchUp);
    return 0;
}
