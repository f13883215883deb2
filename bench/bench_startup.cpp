// SPDX-License-Identifier: GPL-3.0-or-later
// How long the real program takes from launch until its window is up and the
// start-up has run, and how much memory it holds then. The start-up runs at
// the window's first activation and ends by writing the log's marker line, so
// the moment "TEK I/O" reaches test.txt is the moment the program is ready.
//
//   bench_startup [--runs N] [--program PATH] [--test-minutes M]
//
// Each run copies the program and beep.wav into a fresh folder. Runs on the
// offscreen platform, and under X as well when DISPLAY is set. With
// --test-minutes (under X, with xdotool, xwininfo and wmctrl) the program is
// then started once more, left open for a minute, then a test is started with a
// click and left running for M minutes; its processor time over each stretch
// and its memory are read before it is closed.
#include "ProcStatus.h"
#include "ProgramWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Sample {
    double readyMs;
    long rssKb;
};

long statusKbOf(qint64 pid, const char* field) {
    return procStatusKb(QString::number(pid), field);
}

bool hasMarker(const QString& log) {
    QFile file(log);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains("TEK I/O\r\n");
}

// One launch; a negative time when the program never got ready.
Sample launch(const QString& program, const QString& platform) {
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("beeptest"));
    QFile::copy(program, copy);
    QFile::copy(QFileInfo(program).dir().filePath(QStringLiteral("beep.wav")),
                folder.filePath(QStringLiteral("beep.wav")));
    const QString log = folder.filePath(QStringLiteral("test.txt"));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QDir::tempPath());
    QElapsedTimer clock;
    clock.start();
    process.start(copy, {});
    Sample sample{-1, -1};
    if (process.waitForStarted(10000)) {
        while (clock.elapsed() < 30000 && process.state() == QProcess::Running) {
            if (hasMarker(log)) {
                sample.readyMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
                sample.rssKb = statusKbOf(process.processId(), "VmRSS:");
                break;
            }
            QThread::usleep(500);
        }
    }
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
    return sample;
}

void report(const QString& program, const QString& platform, int runs) {
    std::vector<double> times;
    std::vector<long> rss;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        const Sample sample = launch(program, platform);
        if (sample.readyMs < 0) {
            ++failed;
            continue;
        }
        times.push_back(sample.readyMs);
        rss.push_back(sample.rssKb);
    }
    std::printf("%-10s", qPrintable(platform));
    if (times.empty()) {
        std::printf(" never ready in %d runs\n", runs);
        return;
    }
    std::sort(times.begin(), times.end());
    std::sort(rss.begin(), rss.end());
    std::printf(" launch to ready: median %.1f ms, min %.1f, max %.1f (n=%zu%s); "
                "RSS then: median %ld kB\n",
                times[times.size() / 2], times.front(), times.back(), times.size(),
                failed > 0 ? ", some never ready" : "", rss[rss.size() / 2]);
    std::fflush(stdout);
}

// The real program under X: start a test with the mouse, let it run, measure.
void runTest(const QString& program, int minutes) {
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("beeptest"));
    QFile::copy(program, copy);
    QFile::copy(QFileInfo(program).dir().filePath(QStringLiteral("beep.wav")),
                folder.filePath(QStringLiteral("beep.wav")));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(environment);
    process.start(copy, {});
    QElapsedTimer clock;
    clock.start();
    while (!hasMarker(folder.filePath(QStringLiteral("test.txt"))) && clock.elapsed() < 30000)
        QThread::msleep(10);
    const std::optional<ProgramWindow> window = findProgramWindow();
    if (!window) {
        std::printf("test run: the window was not found\n");
        process.kill();
        process.waitForFinished(10000);
        return;
    }
    const QPoint start = startButtonOn(window->origin);
    const int clickX = start.x();
    const int clickY = start.y();
    const qint64 pid = process.processId();
    // A minute with no test first: what the program costs just being open.
    const double cpuOpen = procCpuSeconds(pid);
    QThread::sleep(60);
    const double idleCpu = procCpuSeconds(pid) - cpuOpen;
    std::printf("a minute open without a test: %.3f s of processor time (%.2f %% of one core)\n",
                idleCpu, idleCpu / 60 * 100);
    const long rssBefore = statusKbOf(pid, "VmRSS:");
    const double cpuBefore = procCpuSeconds(pid);
    tool(QStringLiteral("xdotool"),
         {QStringLiteral("mousemove"), QString::number(clickX), QString::number(clickY),
          QStringLiteral("click"), QStringLiteral("1")});
    QThread::sleep(static_cast<unsigned long>(minutes) * 60);
    const double cpu = procCpuSeconds(pid) - cpuBefore;
    std::printf("test run of %d min under X: RSS %ld kB before the start, %ld kB after, peak %ld "
                "kB; %.3f s of processor time per minute of test (%.2f %% of one core)\n",
                minutes, rssBefore, statusKbOf(pid, "VmRSS:"), statusKbOf(pid, "VmHWM:"),
                cpu / minutes, cpu / minutes / 60 * 100);
    tool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window->id});
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    int runs = 10;
    int testMinutes = 0;
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/beeptest");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--program" && i + 1 < argc) {
            program = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--test-minutes" && i + 1 < argc) {
            testMinutes = std::max(0, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--program PATH] [--test-minutes M]\n",
                         argv[0]);
            return 2;
        }
    }
    std::printf("bench_startup: %s, %d runs per platform%s\n", qPrintable(program), runs,
                qEnvironmentVariableIsEmpty("PULSE_SERVER") ? ""
                                                            : ", sound server in PULSE_SERVER");
    report(program, QStringLiteral("offscreen"), runs);
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        report(program, QStringLiteral("xcb"), runs);
        if (testMinutes > 0)
            runTest(program, testMinutes);
    }
    return 0;
}
