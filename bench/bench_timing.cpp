// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the first minutes of a test in real time, the whole main window on the
// production time base and the offscreen platform, and prints how well it keeps
// time: the logged shuttle error, the drift against the ideal schedule, the
// frames' lateness, frames per shuttle, processor time, and memory. The same
// run is made with a literal busy-polling animation loop for comparison.
//
//   bench_timing [--minutes N] [--busy] [--variant timed|polling|both]
//                [--spin-us N] [--pulse]
//
// --busy forks a child that spins for the whole run, so one core is taken.
// --spin-us overrides the production timers' spin before a tick.
// --pulse also plays the beeps through the real sound output (PipeWire where it
// runs, else PulseAudio at PULSE_SERVER).
#include "ProcStatus.h"
#include "StreamSoundOutput.h"
#include "SystemTimeBase.h"
#include "TForm1.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double NsPerMs = 1e6;

struct Options {
    int minutes = 3;
    bool busy = false;
    bool timed = true;
    bool polling = true;
    std::chrono::microseconds spin = SystemTimeBase::DefaultSpin;
    bool pulse = false;
};

// Keeps when each beep was asked for and when it was due, and passes it on to
// the real output when there is one.
class RecordingSound final : public SoundOutput {
public:
    explicit RecordingSound(std::unique_ptr<SoundOutput> output = nullptr)
        : m_output(std::move(output)) {}
    struct Call {
        CounterValue due;
        CounterValue at;
    };
    void prepare(const QString& path) override {
        if (m_output)
            m_output->prepare(path);
    }
    void play(const QString& path, CounterValue dueCount) override {
        calls.push_back({dueCount, SystemTimeBase::now()});
        if (onPlay)
            onPlay();
        if (m_output)
            m_output->play(path, dueCount);
    }
    std::vector<Call> calls;
    std::function<void()> onPlay;

private:
    std::unique_ptr<SoundOutput> m_output;
};

// The production time base with a look-in after every timer callback, so a
// frame can be noticed the moment the pass that made it returns.
class WatchedTimeBase final : public TimeBase {
public:
    WatchedTimeBase(SystemTimeBase& inner, std::function<void()> watch)
        : m_inner(inner), m_watch(std::move(watch)) {}

    bool queryFrequency(std::int64_t& countsPerSecond) const override {
        return m_inner.queryFrequency(countsPerSecond);
    }
    CounterValue readCounter() const noexcept override { return m_inner.readCounter(); }

    std::unique_ptr<IntervalTimer> createIntervalTimer() override {
        return std::make_unique<Interval>(m_inner.createIntervalTimer(), m_watch);
    }
    std::unique_ptr<DeadlineTimer> createDeadlineTimer() override {
        return std::make_unique<Deadline>(m_inner.createDeadlineTimer(), m_watch);
    }

private:
    class Interval final : public IntervalTimer {
    public:
        Interval(std::unique_ptr<IntervalTimer> inner, const std::function<void()>& watch)
            : m_inner(std::move(inner)) {
            m_inner->onTick = [this, &watch] {
                if (onTick)
                    onTick();
                watch();
            };
        }
        void setInterval(int milliseconds) override { m_inner->setInterval(milliseconds); }
        int interval() const override { return m_inner->interval(); }
        void setEnabled(bool enabled) override { m_inner->setEnabled(enabled); }
        bool isEnabled() const override { return m_inner->isEnabled(); }
        CounterValue dueCount() const override { return m_inner->dueCount(); }

    private:
        std::unique_ptr<IntervalTimer> m_inner;
    };

    class Deadline final : public DeadlineTimer {
    public:
        Deadline(std::unique_ptr<DeadlineTimer> inner, const std::function<void()>& watch)
            : m_inner(std::move(inner)) {
            m_inner->onTimeout = [this, &watch] {
                if (onTimeout)
                    onTimeout();
                watch();
            };
        }
        void armAt(CounterValue due) override { m_inner->armAt(due); }
        void cancel() override { m_inner->cancel(); }
        bool isArmed() const override { return m_inner->isArmed(); }

    private:
        std::unique_ptr<DeadlineTimer> m_inner;
    };

    SystemTimeBase& m_inner;
    std::function<void()> m_watch;
};

struct Spread {
    double median = NAN;
    double p99 = NAN;
    double max = NAN;
    std::size_t count = 0;
};

Spread spreadOf(std::vector<double> values) {
    Spread s;
    s.count = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        const double index = q * static_cast<double>(values.size() - 1);
        const auto lo = static_cast<std::size_t>(std::floor(index));
        const auto hi = std::min(lo + 1, values.size() - 1);
        return values[lo] + (values[hi] - values[lo]) * (index - static_cast<double>(lo));
    };
    s.median = at(0.5);
    s.p99 = at(0.99);
    s.max = values.back();
    return s;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long statusKb(const char* field) {
    return procStatusKb(QStringLiteral("self"), field);
}

// The shuttle lines of the log, each with the shuttle time it should have had:
// a stage line announces the next stage, which the shuttle after the next one runs at.
struct LoggedShuttle {
    double seconds;
    double ideal;
};

std::vector<LoggedShuttle> readShuttles(const QString& path) {
    QFile file(path);
    std::vector<LoggedShuttle> shuttles;
    if (!file.open(QIODevice::ReadOnly))
        return shuttles;
    std::optional<double> current;
    std::optional<double> pending;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("Stage ")) {
            const double interval = line.mid(line.lastIndexOf(' ') + 1).toDouble();
            if (current)
                pending = interval;
            else
                current = interval;
        } else if (current && !line.isEmpty() &&
                   (line[0] == '-' || std::isdigit(static_cast<unsigned char>(line[0])) != 0)) {
            shuttles.push_back({line.split(' ').front().toDouble(), *current});
            if (pending) {
                current = pending;
                pending.reset();
            }
        }
    }
    return shuttles;
}

struct Result {
    const char* name = "";
    Spread shuttleErrorMs;
    double driftLoggedMs = NAN;
    double driftDueMs = NAN;
    Spread tickLatenessMs;
    Spread frameLatenessMs;
    Spread framesPerShuttle;
    double cpuPerMinute = NAN;
    double wallSeconds = NAN;
    long rssKb = -1;
    long hwmKb = -1;
    SystemTimeBase::Stats timers;
    // The worst shuttles and the latest frames: by how much (ms) and when (s
    // into the test).
    std::vector<std::pair<double, double>> worstShuttles;
    std::vector<std::pair<double, double>> worstFrames;
};

// One real-time run: start a test, let it go until the shuttle tick that moves
// it past the last stage asked for, then stop it and read the log.
Result run(const Options& options, bool polling) {
    QTemporaryDir dir;
    SystemTimeBase system(SystemTimeBase::DefaultLead, options.spin);

    TForm1* formPtr = nullptr;
    CounterValue lastFrame = 0;
    int lastStage = 0;
    std::vector<CounterValue> frameStamps;
    std::vector<double> frameLateness;
    const auto watch = [&] {
        if (formPtr == nullptr)
            return;
        const BeepTestState& state = formPtr->BeepTestState;
        if (!state.TestRunning || state.FrameStartCount == lastFrame)
            return;
        // Due at the first count past 1/30 of the shuttle since the last frame.
        const long double frameCounts =
            static_cast<long double>(formPtr->StageInterval[state.Stage]) *
            AnimationLoop::FrameFraction * static_cast<long double>(SystemTimeBase::Frequency);
        CounterValue due = lastFrame + static_cast<CounterValue>(std::floor(frameCounts)) + 1;
        // A new stage's shorter frames count from the shuttle tick that brought
        // it in, not from a moment when the old stage still held.
        if (state.Stage != lastStage)
            due = std::max(due, state.ShuttleStartCount);
        lastStage = state.Stage;
        frameLateness.push_back(static_cast<double>(state.FrameStartCount - due) / NsPerMs);
        frameStamps.push_back(state.FrameStartCount);
        lastFrame = state.FrameStartCount;
    };
    WatchedTimeBase time(system, watch);

    auto sound =
        std::make_unique<RecordingSound>(options.pulse ? openStreamSoundOutput() : nullptr);
    RecordingSound& beeps = *sound;
    // The real output plays the shipped beep, as the program does beside it.
    if (options.pulse)
        QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/beep.wav"),
                    dir.filePath(QStringLiteral("beep.wav")));
    TForm1 form(time, std::move(sound), dir.filePath(QStringLiteral("beeptest")));
    formPtr = &form;
    form.FormActivate();
    form.show();
    QCoreApplication::processEvents();

    if (polling) {
        // The loop as first written: poll the counter, draw when a frame is due,
        // process messages at every pass, never wait.
        form.GfxTimer->onTick = [&form, &watch] {
            BeepTestState& state = form.BeepTestState;
            ++state.KickCount;
            form.GfxTimer->setEnabled(false);
            do {
                const CounterValue now = form.Clock.ReadCounter();
                state.ShuttleElapsed =
                    static_cast<float>(form.Clock.SecondsBetween(state.ShuttleStartCount, now));
                if (AnimationLoop::frameDue(form.Clock.SecondsBetween(state.FrameStartCount, now),
                                            form.StageInterval[state.Stage])) {
                    state.FrameStartCount = now;
                    form.Runner.RuboutPoseOnScreen();
                    form.Runner.DrawPose(state.RunnerPose);
                    state.RunnerPose = state.RunnerPose == 4 ? 1 : state.RunnerPose + 1;
                    watch();
                }
                while (state.TestPaused && state.TestRunning)
                    QCoreApplication::processEvents();
                QCoreApplication::processEvents();
            } while (state.TestRunning);
        };
    }

    double cpuAtStart = 0;
    double cpuAtEnd = 0;
    CounterValue startedAt = 0;
    CounterValue endedAt = 0;
    beeps.onPlay = [&] {
        if (form.BeepTestState.Stage <= options.minutes || endedAt != 0)
            return;
        endedAt = SystemTimeBase::now();
        cpuAtEnd = cpuSeconds();
        // Out of the tick's handler first, then stop like a user would.
        QTimer::singleShot(0, &form, [&form] {
            form.StartGymTest->click();
            QCoreApplication::exit(0);
        });
    };

    cpuAtStart = cpuSeconds();
    startedAt = SystemTimeBase::now();
    form.StartGymTest->click();
    lastFrame = form.BeepTestState.FrameStartCount;
    lastStage = form.BeepTestState.Stage;
    QApplication::exec();

    Result result;
    result.name = polling ? "polling loop" : "timed frames";
    result.timers = system.stats();
    result.rssKb = statusKb("VmRSS:");
    result.hwmKb = statusKb("VmHWM:");
    result.wallSeconds = static_cast<double>(endedAt - startedAt) / 1e9;
    result.cpuPerMinute = (cpuAtEnd - cpuAtStart) / (result.wallSeconds / 60.0);
    form.close();

    // Shuttle error and drift from the log, as anyone checking a run would read it.
    const std::vector<LoggedShuttle> shuttles = readShuttles(dir.filePath("test.txt"));
    std::vector<double> errors;
    double logged = 0;
    double ideal = 0;
    for (const LoggedShuttle& shuttle : shuttles) {
        errors.push_back(std::abs(shuttle.seconds - shuttle.ideal) * 1e3);
        logged += shuttle.seconds;
        ideal += shuttle.ideal;
        result.worstShuttles.emplace_back(errors.back(), ideal);
    }
    result.shuttleErrorMs = spreadOf(errors);
    std::sort(result.worstShuttles.begin(), result.worstShuttles.end(), std::greater<>());
    result.worstShuttles.resize(std::min<std::size_t>(result.worstShuttles.size(), 3));
    // The log measures from the start's counter stamp, taken just after the
    // shuttle timer was switched on; the schedule's deadlines from the beeps.
    if (!shuttles.empty())
        result.driftLoggedMs = (logged - ideal) * 1e3;
    const std::vector<RecordingSound::Call>& calls = beeps.calls;
    if (calls.size() >= 2 && calls.size() - 1 == shuttles.size())
        result.driftDueMs =
            (static_cast<double>(calls.back().due - calls.front().due) / 1e9 - ideal) * 1e3;

    std::vector<double> tickLateness;
    for (std::size_t i = 1; i < calls.size(); ++i)
        tickLateness.push_back(static_cast<double>(calls[i].at - calls[i].due) / NsPerMs);
    result.tickLatenessMs = spreadOf(tickLateness);
    result.frameLatenessMs = spreadOf(frameLateness);
    for (std::size_t i = 0; i < frameLateness.size(); ++i)
        result.worstFrames.emplace_back(frameLateness[i],
                                        static_cast<double>(frameStamps[i] - startedAt) / 1e9);
    std::sort(result.worstFrames.begin(), result.worstFrames.end(), std::greater<>());
    result.worstFrames.resize(std::min<std::size_t>(result.worstFrames.size(), 3));

    // Frames per whole shuttle, between the beeps that start and end it.
    std::vector<double> perShuttle;
    for (std::size_t i = 1; i < calls.size(); ++i) {
        const auto from = calls[i - 1].at;
        const auto to = calls[i].at;
        perShuttle.push_back(static_cast<double>(
            std::count_if(frameStamps.begin(), frameStamps.end(),
                          [&](CounterValue stamp) { return stamp >= from && stamp < to; })));
    }
    result.framesPerShuttle = spreadOf(perShuttle);
    return result;
}

void print(const Result& r) {
    const auto row = [](const char* what, const Spread& s, const char* unit) {
        std::printf("  %-28s median %9.4f  p99 %9.4f  max %9.4f %s  (n=%zu)\n", what, s.median,
                    s.p99, s.max, unit, s.count);
    };
    std::printf("%s\n", r.name);
    row("logged shuttle error", r.shuttleErrorMs, "ms");
    std::printf("  %-28s", "worst shuttles (ending at)");
    for (const auto& [error, at] : r.worstShuttles)
        std::printf(" %.3f ms at %.1f s,", error, at);
    std::printf("\n");
    std::printf("  %-28s logged %+.4f ms, scheduled %+.4f ms\n", "drift at the end",
                r.driftLoggedMs, r.driftDueMs);
    row("beep asked after its due", r.tickLatenessMs, "ms");
    row("frame lateness", r.frameLatenessMs, "ms");
    std::printf("  %-28s", "latest frames");
    for (const auto& [late, at] : r.worstFrames)
        std::printf(" %.3f ms at %.1f s,", late, at);
    std::printf("\n");
    row("frames per shuttle", r.framesPerShuttle, "");
    std::printf("  %-28s %lld deadlines, %lld reached late, worst by %.3f ms\n", "timer wake-ups",
                static_cast<long long>(r.timers.deadlines),
                static_cast<long long>(r.timers.lateWakes),
                static_cast<double>(r.timers.worstLateWakeNs) / NsPerMs);
    std::printf("  %-28s %.3f s per minute of test (%.1f %% of one core), over %.1f s\n", "CPU",
                r.cpuPerMinute, r.cpuPerMinute / 60.0 * 100.0, r.wallSeconds);
    std::printf("  %-28s RSS %ld kB, peak %ld kB\n", "memory after the run", r.rssKb, r.hwmKb);
    std::fflush(stdout);
}

Options parse(int argc, char* argv[]) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--minutes") {
            options.minutes = std::stoi(value());
        } else if (arg == "--pulse") {
            options.pulse = true;
        } else if (arg == "--busy") {
            options.busy = true;
        } else if (arg == "--variant") {
            const std::string variant = value();
            options.timed = variant == "timed" || variant == "both";
            options.polling = variant == "polling" || variant == "both";
        } else if (arg == "--spin-us") {
            options.spin = std::chrono::microseconds(std::stoi(value()));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--minutes N] [--busy] [--variant timed|polling|both] "
                         "[--spin-us N] [--pulse]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    if (options.minutes < 1 || options.minutes > 19) {
        std::fprintf(stderr, "--minutes must be 1 to 19\n");
        std::exit(2);
    }
    return options;
}

} // namespace

int main(int argc, char* argv[]) {
    const Options options = parse(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    pid_t spinner = -1;
    if (options.busy) {
        spinner = fork();
        if (spinner == 0) {
            volatile unsigned long spins = 0;
            for (;;)
                spins = spins + 1;
        }
    }

    double load[3] = {};
    getloadavg(load, 3);
    std::printf("bench_timing: stages 1-%d in real time, %s, timer spin %lld us, "
                "load average %.2f at the start\n",
                options.minutes, options.busy ? "with a spinning child (busy core)" : "idle",
                static_cast<long long>(options.spin.count()), load[0]);
    std::fflush(stdout);

    if (options.timed)
        print(run(options, false));
    if (options.polling)
        print(run(options, true));

    if (spinner > 0) {
        kill(spinner, SIGKILL);
        waitpid(spinner, nullptr, 0);
    }
    return 0;
}
