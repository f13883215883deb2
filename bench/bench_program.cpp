// SPDX-License-Identifier: GPL-3.0-or-later
// The real program for a whole test, the way a coach runs it: copied with its
// beep.wav into a folder of its own, under X (DISPLAY: Xvfb with openbox from
// scripts/start-display.sh), playing through the real sound output to a null
// sink of its own on the sound server (scripts/start-sound-server.sh), the
// start clicked with xdotool and the sink recorded with parec.
//
//   bench_program [--program PATH] [--minutes M] [--busy] [--idle-seconds S] [--no-trace]
//                 [--keep DIR] [--bus quiet|listener]
//   bench_program --files [--program PATH] [--busy]
//
// A test run leaves the program open S seconds without a test (default 60),
// clicks StartGymTest and lets the test run M minutes (default 20: the whole
// test, up to its last minute tick), with --busy while a forked child spins on
// one core. It reports the logged shuttle error (test.txt), the recorded onset
// error, every tick more than 0.1 ms late with its cause and the longest time
// the window's thread left an event waiting (from the program's timing trace,
// BEEPTEST_TIMING_TRACE), processor time without and with a test, and memory.
// The trace costs processor time of its own (a probe event every 50 ms and a
// line per frame): --no-trace leaves it off for the processor figures.
//
// --bus gives the program a session bus of its own (a private dbus-daemon), on
// which it offers the running test; with "listener" beeptest-events (beside the
// program) follows it and logs every signal, as a results program would.
//
// --files runs short tests (three shuttles) with unusual beep files: the one
// shipped first, as the reference, then a 20 s file, a 100 MB file, and files
// at 8 kHz and at 96 kHz. Each gives the first shuttle's logged error and how
// much later than the reference's its beeps land against their ticks.
#include "ProcStatus.h"
#include "ProgramWindow.h"
#include "SinkRecorder.h"
#include "StageInterval.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Rate = 44100;
constexpr double LateTickMs = 0.1;

double monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Spread {
    double median = 0;
    double p99 = 0;
    double max = 0;
    std::size_t count = 0;
};

Spread spreadOf(std::vector<double> values) {
    Spread spread;
    spread.count = values.size();
    if (values.empty())
        return spread;
    for (double& value : values)
        value = std::abs(value);
    std::sort(values.begin(), values.end());
    spread.median = values[values.size() / 2];
    spread.p99 = values[std::min(
        values.size() - 1,
        static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(values.size()))) - 1)];
    spread.max = values.back();
    return spread;
}

// A null sink of its own, unloaded at the end.
class PrivateSink {
public:
    PrivateSink() {
        name = QStringLiteral("beeptest_bench_%1").arg(QCoreApplication::applicationPid());
        module = tool(QStringLiteral("pactl"),
                      {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                       QStringLiteral("sink_name=") + name, QStringLiteral("rate=%1").arg(Rate),
                       QStringLiteral("norewinds=1")})
                     .value_or(QString());
    }
    ~PrivateSink() {
        if (!module.isEmpty())
            tool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
    }
    PrivateSink(const PrivateSink&) = delete;
    PrivateSink& operator=(const PrivateSink&) = delete;

    QString name;
    QString module;
};

// A child that keeps one core busy for as long as it lives.
class Spinner {
public:
    explicit Spinner(bool on) {
        if (!on)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            volatile unsigned long spins = 0;
            for (;;)
                spins = spins + 1;
        }
    }
    ~Spinner() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;

private:
    pid_t m_pid = -1;
};

// Where the recording's frames are on the monotonic clock: parec delivers in
// blocks, so the smallest (arrival time - frames/rate) seen is the best estimate
// of when frame 0 was played.
class RecordingClock {
public:
    void sample(const SinkRecorder& recorder) {
        const std::int64_t frames = recorder.frames();
        if (frames == 0)
            return;
        const double zero = monotonic() - static_cast<double>(frames) / Rate;
        if (!m_zero || zero < *m_zero)
            m_zero = zero;
    }
    std::optional<double> at(std::int64_t frame) const {
        if (!m_zero)
            return std::nullopt;
        return *m_zero + static_cast<double>(frame) / Rate;
    }

private:
    std::optional<double> m_zero;
};

struct Shuttle {
    double logged;   // s
    double expected; // s, the stage's timer interval
};

// The shuttle lines of test.txt, each with the interval it ran at: a stage line
// written by the minute tick takes effect after the next shuttle ends.
std::vector<Shuttle> readShuttles(const QString& logPath) {
    StageIntervalTable table;
    table.fill();
    QFile file(logPath);
    std::vector<Shuttle> shuttles;
    if (!file.open(QIODevice::ReadOnly))
        return shuttles;
    static const QRegularExpression shuttleLine(
        QStringLiteral("^  (\\d\\.\\d{14}E[+-]\\d{4}) (-?\\d+) (-?\\d+)$"));
    static const QRegularExpression stageLine(QStringLiteral("^Stage (\\d+) +Interval"));
    int stage = 0;
    int pending = 0;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        QString line = QString::fromLatin1(raw);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (const auto stageMatch = stageLine.match(line); stageMatch.hasMatch()) {
            const int next = stageMatch.captured(1).toInt();
            if (stage == 0)
                stage = next;
            else
                pending = next;
        } else if (const auto match = shuttleLine.match(line); match.hasMatch() && stage > 0) {
            const int clamped =
                std::clamp(stage, StageIntervalTable::FirstStage, StageIntervalTable::LastStage);
            shuttles.push_back(
                {match.captured(1).toDouble(), timerIntervalMs(table[clamped]) / 1000.0});
            if (pending > 0) {
                stage = pending;
                pending = 0;
            }
        }
    }
    return shuttles;
}

struct TraceTick {
    double due;
    double lateMs;
    QString line;
};

struct Trace {
    std::vector<TraceTick> ticks;
    std::vector<double> frameLateMs;
    std::vector<QString> stalls;
    QString summary;
    QString start;
};

Trace readTrace(const QString& path) {
    Trace trace;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return trace;
    static const QRegularExpression due(QStringLiteral("due=([0-9.]+)"));
    static const QRegularExpression late(QStringLiteral("late=(-?[0-9.]+)"));
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QStringLiteral("tick ")))
            trace.ticks.push_back({due.match(line).captured(1).toDouble(),
                                   late.match(line).captured(1).toDouble(), line});
        else if (line.startsWith(QStringLiteral("frame ")))
            trace.frameLateMs.push_back(late.match(line).captured(1).toDouble());
        else if (line.startsWith(QStringLiteral("stall ")))
            trace.stalls.push_back(line);
        else if (line.startsWith(QStringLiteral("summary ")))
            trace.summary = line;
        else if (line.startsWith(QStringLiteral("start ")))
            trace.start = line;
    }
    return trace;
}

// One run of the real program with a test: everything measured about it.
struct Run {
    bool ok = false;
    QString failure;
    std::vector<Shuttle> shuttles;
    std::vector<std::int64_t> onsets;
    std::vector<std::optional<double>> onsetTimes;
    Trace trace;
    double idleCpuPercent = -1;
    double testCpuPercent = -1;
    long rssBeforeKb = -1;
    long rssAfterKb = -1;
    long peakKb = -1;
    double stealSeconds = -1;
    QString idleThreads;          // processor time and wake-ups per thread without a test
    QString threads;              // the same during the test
    int signalsHeard = -1;        // lines the listener logged
    int shuttleSignalsHeard = -1; // of them ShuttleEnded
};

struct RunOptions {
    QString program;
    QString beepFile; // the file to copy as beep.wav
    double testSeconds = 1200;
    bool wholeTest = true; // until the last minute tick
    int shuttles = 0;      // or until this many shuttles are logged
    int idleSeconds = 60;
    bool busy = false;
    bool trace = true;
    QString keep; // a folder to keep test.txt and trace.txt in
    QString bus;  // "", "quiet" or "listener"
};

// Processor time the hypervisor gave to others while this machine wanted it
// (all processors, from /proc/stat), in seconds.
double stealSeconds() {
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    if (fields.size() < 9)
        return -1;
    return fields[8].toDouble() / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Processor seconds and wake-ups (voluntary context switches) of each thread of
// a process, by thread id, with its name.
struct ThreadCpu {
    QString name;
    double seconds;
    long wakeUps;
};
std::map<QString, ThreadCpu> threadCpu(qint64 pid) {
    std::map<QString, ThreadCpu> threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        const QString name = comm.open(QIODevice::ReadOnly)
                                 ? QString::fromUtf8(comm.readAll()).trimmed()
                                 : QStringLiteral("?");
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            continue;
        long wakeUps = 0;
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("voluntary_ctxt_switches:"))
                    wakeUps = line.mid(24).trimmed().toLong();
        threads[tid] = {name,
                        (fields[11].toDouble() + fields[12].toDouble()) /
                            static_cast<double>(sysconf(_SC_CLK_TCK)),
                        wakeUps};
    }
    return threads;
}

// Each thread's share of a core and its wake-ups a second between two readings.
QString threadUse(const std::map<QString, ThreadCpu>& before,
                  const std::map<QString, ThreadCpu>& after, double seconds) {
    QString text;
    for (const auto& [tid, thread] : after) {
        const auto earlier = before.find(tid);
        const bool known = earlier != before.end();
        const double used = thread.seconds - (known ? earlier->second.seconds : 0);
        const long wakeUps = thread.wakeUps - (known ? earlier->second.wakeUps : 0);
        if (used > 0 || wakeUps > 0)
            text += QStringLiteral(" %1 %2 % (%3/s)")
                        .arg(thread.name)
                        .arg(used / seconds * 100, 0, 'f', 3)
                        .arg(static_cast<double>(wakeUps) / seconds, 0, 'f', 1);
    }
    return text;
}

bool logHas(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
}

Run runProgram(const RunOptions& options) {
    Run run;
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("beeptest"));
    QFile::copy(options.program, copy);
    QFile::copy(options.beepFile, folder.filePath(QStringLiteral("beep.wav")));
    const QString logPath = folder.filePath(QStringLiteral("test.txt"));
    const QString tracePath = folder.filePath(QStringLiteral("trace.txt"));

    PrivateSink sink;
    if (sink.module.isEmpty()) {
        run.failure = QStringLiteral("could not load a null sink (is a sound server running?)");
        return run;
    }
    SinkRecorder recorder((sink.name + QStringLiteral(".monitor")).toStdString(), Rate);
    if (!recorder.started() || !recorder.waitForFrames(Rate / 10, std::chrono::seconds(10))) {
        run.failure = QStringLiteral("the recording does not run");
        return run;
    }
    RecordingClock recordingClock;

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("PULSE_SINK"), sink.name);
    QProcess busDaemon;
    QProcess listener;
    const QString heardPath = folder.filePath(QStringLiteral("heard.txt"));
    if (!options.bus.isEmpty()) {
        busDaemon.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"),
                         QStringLiteral("--print-address")});
        if (!busDaemon.waitForReadyRead(10000)) {
            run.failure = QStringLiteral("dbus-daemon did not start");
            return run;
        }
        const QString address = QString::fromUtf8(busDaemon.readLine()).trimmed();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        if (options.bus == QStringLiteral("listener")) {
            listener.setProcessEnvironment(environment);
            listener.setStandardOutputFile(heardPath);
            listener.start(
                QFileInfo(options.program).dir().filePath(QStringLiteral("beeptest-events")), {});
            if (!listener.waitForStarted(10000)) {
                run.failure = QStringLiteral("beeptest-events did not start");
                return run;
            }
        }
    }
    if (options.trace)
        environment.insert(QStringLiteral("BEEPTEST_TIMING_TRACE"), tracePath);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QDir::tempPath());
    process.start(copy, {});
    QElapsedTimer clock;
    clock.start();
    while (!logHas(logPath, "TEK I/O\r\n") && clock.elapsed() < 30000)
        QThread::msleep(10);
    QThread::msleep(700); // the window manager maximises the window
    const std::optional<ProgramWindow> window = findProgramWindow();
    if (!window) {
        run.failure = QStringLiteral("the window was not found");
        process.kill();
        process.waitForFinished(10000);
        return run;
    }
    const qint64 pid = process.processId();
    const double cpuOpen = procCpuSeconds(pid);
    const std::map<QString, ThreadCpu> threadsOpen = threadCpu(pid);
    QThread::sleep(static_cast<unsigned long>(options.idleSeconds));
    if (options.idleSeconds > 0) {
        run.idleCpuPercent = (procCpuSeconds(pid) - cpuOpen) / options.idleSeconds * 100;
        run.idleThreads = threadUse(threadsOpen, threadCpu(pid), options.idleSeconds);
    }

    Spinner spinner(options.busy);
    QThread::msleep(500);
    run.rssBeforeKb = procStatusKb(QString::number(pid), "VmRSS:");
    const double cpuBefore = procCpuSeconds(pid);
    const double stealBefore = stealSeconds();
    const std::map<QString, ThreadCpu> threadsBefore = threadCpu(pid);
    // The middle of StartGymTest, at (176, 32) and 97 x 41 in the client area.
    tool(QStringLiteral("xdotool"),
         {QStringLiteral("mousemove"), QString::number(startButtonOn(window->origin).x()),
          QString::number(startButtonOn(window->origin).y()), QStringLiteral("click"),
          QStringLiteral("1")});
    const double clickedAt = monotonic();
    for (;;) {
        recordingClock.sample(recorder);
        const double elapsed = monotonic() - clickedAt;
        if (elapsed > options.testSeconds + 60)
            break;
        if (options.wholeTest) {
            if (elapsed > options.testSeconds && logHas(logPath, "Stage 21"))
                break;
        } else if (options.shuttles > 0) {
            if (static_cast<int>(readShuttles(logPath).size()) >= options.shuttles)
                break;
        } else if (elapsed > options.testSeconds) {
            break;
        }
        QThread::msleep(options.wholeTest ? 200 : 2);
    }
    QThread::msleep(1500); // the last beep is heard
    const double testSeconds = monotonic() - clickedAt;
    run.testCpuPercent = (procCpuSeconds(pid) - cpuBefore) / testSeconds * 100;
    run.stealSeconds = stealSeconds() - stealBefore;
    run.threads = threadUse(threadsBefore, threadCpu(pid), testSeconds);
    run.rssAfterKb = procStatusKb(QString::number(pid), "VmRSS:");
    run.peakKb = procStatusKb(QString::number(pid), "VmHWM:");
    recordingClock.sample(recorder);
    recorder.stop();
    tool(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-c"), window->id});
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
    if (listener.state() == QProcess::Running) {
        listener.terminate();
        listener.waitForFinished(10000);
        QFile heard(heardPath);
        if (heard.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = heard.readAll().split('\n');
            run.signalsHeard = 0;
            run.shuttleSignalsHeard = 0;
            for (const QByteArray& line : lines) {
                run.signalsHeard += line.isEmpty() ? 0 : 1;
                run.shuttleSignalsHeard += line.startsWith("ShuttleEnded ") ? 1 : 0;
            }
        }
    }
    if (busDaemon.state() == QProcess::Running) {
        busDaemon.terminate();
        busDaemon.waitForFinished(10000);
    }
    run.shuttles = readShuttles(logPath);
    run.onsets = recorder.onsets();
    for (const std::int64_t onset : run.onsets)
        run.onsetTimes.push_back(recordingClock.at(onset));
    run.trace = readTrace(tracePath);
    if (!options.keep.isEmpty()) {
        QDir().mkpath(options.keep);
        for (const QString& name : {QStringLiteral("test.txt"), QStringLiteral("trace.txt")}) {
            QFile::remove(QDir(options.keep).filePath(name));
            QFile::copy(folder.filePath(name), QDir(options.keep).filePath(name));
        }
    }
    run.ok = true;
    return run;
}

void reportTestRun(const Run& run, bool busy) {
    std::printf("\n== whole test, %s ==\n", busy ? "one core busy (a forked spinner)" : "idle");
    if (!run.ok) {
        std::printf("failed: %s\n", qPrintable(run.failure));
        return;
    }
    std::vector<double> errors;
    for (const Shuttle& shuttle : run.shuttles)
        errors.push_back((shuttle.logged - shuttle.expected) * 1000);
    const Spread logged = spreadOf(errors);
    std::printf(
        "logged shuttle error |logged - interval|: median %.4f ms, p99 %.4f ms, max %.4f ms "
        "over %zu shuttles",
        logged.median, logged.p99, logged.max, logged.count);
    if (!errors.empty())
        std::printf("; first shuttle %+.4f ms (%.8f s)", errors.front(),
                    run.shuttles.front().logged);
    std::printf("\n");
    for (std::size_t i = 0; i < errors.size(); ++i)
        if (std::abs(errors[i]) > 0.5)
            std::printf("  shuttle %zu logged %.8f s, %+.4f ms\n", i + 1, run.shuttles[i].logged,
                        errors[i]);

    // Onset i+1 follows onset i by shuttle i's interval (onset 0 is the start's).
    std::vector<double> onsetErrors;
    for (std::size_t i = 0; i + 1 < run.onsets.size() && i < run.shuttles.size(); ++i)
        onsetErrors.push_back((static_cast<double>(run.onsets[i + 1] - run.onsets[i]) / Rate -
                               run.shuttles[i].expected) *
                              1000);
    const Spread onsets = spreadOf(onsetErrors);
    std::printf("recorded onset interval error: median %.4f ms, p99 %.4f ms, max %.4f ms over %zu "
                "intervals (%zu onsets for %zu shuttles + the start)\n",
                onsets.median, onsets.p99, onsets.max, onsets.count, run.onsets.size(),
                run.shuttles.size());
    // The sink's clock runs some tens of ppm off the monotonic clock that the
    // beeps follow, which over a 9 s shuttle is several tenths of a ms: measure
    // the intervals in the sink's own seconds, from a straight line fitted to
    // the onsets against their schedule.
    if (onsetErrors.size() >= 2) {
        std::vector<double> due{0};
        for (std::size_t i = 0; i < onsetErrors.size(); ++i)
            due.push_back(due.back() + run.shuttles[i].expected);
        double meanT = 0;
        double meanF = 0;
        for (std::size_t i = 0; i < due.size(); ++i) {
            meanT += due[i];
            meanF += static_cast<double>(run.onsets[i]);
        }
        meanT /= static_cast<double>(due.size());
        meanF /= static_cast<double>(due.size());
        double covariance = 0;
        double variance = 0;
        for (std::size_t i = 0; i < due.size(); ++i) {
            covariance += (due[i] - meanT) * (static_cast<double>(run.onsets[i]) - meanF);
            variance += (due[i] - meanT) * (due[i] - meanT);
        }
        const double framesPerSecond = covariance / variance;
        std::vector<double> corrected;
        double wander = 0;
        for (std::size_t i = 0; i + 1 < due.size(); ++i) {
            corrected.push_back(
                (static_cast<double>(run.onsets[i + 1] - run.onsets[i]) / framesPerSecond -
                 run.shuttles[i].expected) *
                1000);
            if (std::abs(corrected.back()) > 0.1)
                std::printf("  onset interval %zu: %+.4f ms after the drift\n", i + 1,
                            corrected.back());
        }
        for (std::size_t i = 0; i < due.size(); ++i)
            wander = std::max(
                wander, std::abs((static_cast<double>(run.onsets[i]) - meanF) / framesPerSecond -
                                 (due[i] - meanT)) *
                            1000);
        const Spread drifted = spreadOf(corrected);
        std::printf("  in the sink's seconds (its clock %+.1f ppm against the monotonic one): "
                    "median %.4f ms, p99 %.4f ms, max %.4f ms; onsets within %.3f ms of one "
                    "straight line\n",
                    (framesPerSecond / Rate - 1) * 1e6, drifted.median, drifted.p99, drifted.max,
                    wander);
    }

    std::printf("timing trace: %s\n", qPrintable(run.trace.start));
    std::size_t late = 0;
    for (const TraceTick& tick : run.trace.ticks)
        if (tick.lateMs > LateTickMs) {
            ++late;
            std::printf("  late tick: %s\n", qPrintable(tick.line));
        }
    std::vector<double> tickLate;
    for (const TraceTick& tick : run.trace.ticks)
        tickLate.push_back(tick.lateMs);
    const Spread ticks = spreadOf(tickLate);
    std::printf("ticks: %zu, %zu more than %.1f ms late; lateness median %.4f, p99 %.4f, max %.4f "
                "ms\n",
                ticks.count, late, LateTickMs, ticks.median, ticks.p99, ticks.max);
    const Spread frames = spreadOf(run.trace.frameLateMs);
    std::printf("frames: %zu; lateness median %.4f, p99 %.4f, max %.4f ms\n", frames.count,
                frames.median, frames.p99, frames.max);
    std::printf("window's thread: %zu probes waited more than 4 ms; %s\n", run.trace.stalls.size(),
                qPrintable(run.trace.summary));
    for (std::size_t i = 0; i < std::min<std::size_t>(run.trace.stalls.size(), 10); ++i)
        std::printf("  %s\n", qPrintable(run.trace.stalls[i]));
    std::printf("CPU: %.3f %% of one core open without a test, %.3f %% during the test; RSS %ld kB "
                "before the test, %ld kB at its end, peak %ld kB\n",
                run.idleCpuPercent, run.testCpuPercent, run.rssBeforeKb, run.rssAfterKb,
                run.peakKb);
    std::printf("CPU and wake-ups by thread open without a test:%s\n", qPrintable(run.idleThreads));
    std::printf("CPU and wake-ups by thread during the test:%s\n", qPrintable(run.threads));
    std::printf("processor time stolen by the host during the test: %.2f s\n", run.stealSeconds);
    if (run.signalsHeard >= 0)
        std::printf("listener on the bus: %d lines logged, %d ShuttleEnded for %zu logged "
                    "shuttles\n",
                    run.signalsHeard, run.shuttleSignalsHeard, run.shuttles.size());
    std::fflush(stdout);
}

// --- beep files -------------------------------------------------------------

// A 0.1 s tone of 1 kHz at half scale, then silence to make up `seconds`.
bool writeBeepFile(const QString& path, int rate, int channels, double seconds) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    const auto total = static_cast<sf_count_t>(std::llround(seconds * rate));
    const auto tone = static_cast<sf_count_t>(rate / 10);
    std::vector<double> block(static_cast<std::size_t>(rate) * channels);
    for (sf_count_t done = 0; done < total;) {
        const sf_count_t count = std::min<sf_count_t>(rate, total - done);
        for (sf_count_t i = 0; i < count; ++i) {
            const sf_count_t frame = done + i;
            const double value = frame < tone ? 0.5 * std::sin(2 * std::numbers::pi * 1000.0 *
                                                               static_cast<double>(frame) / rate)
                                              : 0.0;
            for (int channel = 0; channel < channels; ++channel)
                block[static_cast<std::size_t>(i * channels + channel)] = value;
        }
        sf_writef_double(file, block.data(), count);
        done += count;
    }
    sf_close(file);
    return true;
}

struct FileCase {
    const char* name;
    int rate;
    int channels;
    double seconds;
};

// How far the beeps land after their ticks, in ms, median over the run's ticks;
// nullopt when the recording and the ticks cannot be matched.
std::optional<double> beepAfterTick(const Run& run) {
    // The shuttle ticks: the trace's ticks after the animation's kick-off.
    std::vector<double> dues;
    for (std::size_t i = 1; i < run.trace.ticks.size(); ++i)
        dues.push_back(run.trace.ticks[i].due);
    std::vector<double> offsets;
    for (const double due : dues) {
        // The onset that follows this tick most closely (within 20 s).
        std::optional<double> best;
        for (const auto& time : run.onsetTimes)
            if (time && *time > due && *time - due < 20 && (!best || *time < *best))
                best = *time;
        if (best)
            offsets.push_back((*best - due) * 1000);
    }
    if (offsets.empty())
        return std::nullopt;
    std::sort(offsets.begin(), offsets.end());
    return offsets[offsets.size() / 2];
}

void runFileCases(const QString& program, bool busy) {
    std::printf("\n== beep files: three shuttles each%s ==\n", busy ? ", one core busy" : "");
    QTemporaryDir files;
    const QString shipped = QFileInfo(program).dir().filePath(QStringLiteral("beep.wav"));
    struct Made {
        QString name;
        QString path;
    };
    std::vector<Made> cases{{QStringLiteral("shipped beep.wav (reference)"), shipped}};
    for (const FileCase& fileCase :
         {FileCase{"20 s file", 44100, 2, 20.0},
          FileCase{"100 MB file", 44100, 2, 100e6 / (44100 * 4)},
          FileCase{"8 kHz file", 8000, 1, 0.5}, FileCase{"96 kHz file", 96000, 2, 0.5}}) {
        const QString path = files.filePath(QString::fromLatin1(fileCase.name).replace(' ', '_') +
                                            QStringLiteral(".wav"));
        if (!writeBeepFile(path, fileCase.rate, fileCase.channels, fileCase.seconds)) {
            std::printf("%s: could not be written\n", fileCase.name);
            continue;
        }
        cases.push_back({QString::fromLatin1(fileCase.name), path});
    }
    std::optional<double> reference;
    for (const Made& made : cases) {
        RunOptions options;
        options.program = program;
        options.beepFile = made.path;
        options.testSeconds = 40;
        options.wholeTest = false;
        options.shuttles = 3;
        options.idleSeconds = 0;
        options.busy = busy;
        const Run run = runProgram(options);
        std::printf("%-30s (%.1f MB): ", qPrintable(made.name),
                    static_cast<double>(QFileInfo(made.path).size()) / 1e6);
        if (!run.ok) {
            std::printf("failed: %s\n", qPrintable(run.failure));
            continue;
        }
        if (run.shuttles.empty()) {
            std::printf("no shuttle logged\n");
            continue;
        }
        std::printf("first shuttle %.8f s (%+.4f ms)", run.shuttles.front().logged,
                    (run.shuttles.front().logged - run.shuttles.front().expected) * 1000);
        for (std::size_t i = 1; i < run.shuttles.size(); ++i)
            std::printf(", %+.4f", (run.shuttles[i].logged - run.shuttles[i].expected) * 1000);
        const std::optional<double> after = beepAfterTick(run);
        if (after && !reference)
            reference = after;
        if (after && reference)
            std::printf("; beeps %.1f ms after their ticks, %+.1f ms against the reference", *after,
                        *after - *reference);
        else
            std::printf("; beeps not matched to ticks (%zu onsets)", run.onsets.size());
        std::printf("; peak RSS %ld kB\n", run.peakKb);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    RunOptions options;
    options.program = QCoreApplication::applicationDirPath() + QStringLiteral("/beeptest");
    bool fileCases = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--program" && i + 1 < argc) {
            options.program = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--minutes" && i + 1 < argc) {
            options.testSeconds = std::max(1, std::atoi(argv[++i])) * 60.0;
        } else if (arg == "--idle-seconds" && i + 1 < argc) {
            options.idleSeconds = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--busy") {
            options.busy = true;
        } else if (arg == "--keep" && i + 1 < argc) {
            options.keep = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--no-trace") {
            options.trace = false;
        } else if (arg == "--bus" && i + 1 < argc &&
                   (argv[i + 1] == std::string("quiet") ||
                    argv[i + 1] == std::string("listener"))) {
            options.bus = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--files") {
            fileCases = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--program PATH] [--minutes M] [--busy] [--idle-seconds S] "
                         "[--files] [--no-trace] [--keep DIR] [--bus quiet|listener]\n",
                         argv[0]);
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !tool(QStringLiteral("pactl"), {"info"})) {
        std::fprintf(stderr,
                     "bench_program needs an X display and a sound server "
                     "(source scripts/start-display.sh and scripts/start-sound-server.sh)\n");
        return 2;
    }
    options.beepFile = QFileInfo(options.program).dir().filePath(QStringLiteral("beep.wav"));
    std::printf("bench_program: %s; load average at the start: %s\n", qPrintable(options.program),
                qPrintable(tool(QStringLiteral("cat"), {"/proc/loadavg"}).value_or("?")));
    if (fileCases) {
        runFileCases(options.program, options.busy);
        return 0;
    }
    options.wholeTest = options.testSeconds >= 1200;
    const Run run = runProgram(options);
    reportTestRun(run, options.busy);
    std::printf("load average at the end: %s\n",
                qPrintable(tool(QStringLiteral("cat"), {"/proc/loadavg"}).value_or("?")));
    return run.ok ? 0 : 1;
}
