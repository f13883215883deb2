// How long the real program takes from launch until its window is up and the
// start-up has run, and how much memory it holds then. The start-up runs at
// the window's first activation and ends by writing the log's marker line, so
// the moment "TEK I/O" reaches test.txt is the moment the program is ready.
//
//   bench_startup [--runs N] [--program PATH]
//
// Each run copies the program and beep.wav into a fresh folder. Runs on the
// offscreen platform, and under X as well when DISPLAY is set.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Sample {
    double readyMs;
    long rssKb;
};

long rssOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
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
                sample.rssKb = rssOf(process.processId());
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

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    int runs = 10;
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/beeptest");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--program" && i + 1 < argc) {
            program = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--program PATH]\n", argv[0]);
            return 2;
        }
    }
    std::printf("bench_startup: %s, %d runs per platform%s\n", qPrintable(program), runs,
                qEnvironmentVariableIsEmpty("PULSE_SERVER") ? ""
                                                            : ", sound server in PULSE_SERVER");
    report(program, QStringLiteral("offscreen"), runs);
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        report(program, QStringLiteral("xcb"), runs);
    return 0;
}
