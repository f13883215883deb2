// SPDX-License-Identifier: GPL-3.0-or-later
// Where do beeps really land? Plays beeps at exact intervals through the
// program's sound output and through a naive baseline (a push-mode QAudioSink
// written when the beep is due), records the default output's monitor with
// parec, finds the onsets and prints the error of every onset interval.
//
//   bench_beep_onsets                  60 beeps 0.5 s apart, idle and with a core busy
//   bench_beep_onsets --soak           2400 beeps (20 minutes), this design only
// Options: --beeps N  --interval-ms M  --hogs N (busy threads, default 1)
//          --buffer-ms B --request-ms R --lead-ms L --no-realtime (the design's stream)
//          --no-baseline --only-busy --only-idle
//          --sink NAME (play and record there instead of the default output;
//          the baseline always plays on the default output)
//          --pulse (the PulseAudio output even where PipeWire runs, through
//          PipeWire's PulseAudio emulation)
//          --parec (record with parec even where PipeWire runs; otherwise a native
//          PipeWire capture there, placed on the graph's clock)
// The design plays through the program's own choice of output: PipeWire's
// native stream where a PipeWire daemon runs, PulseAudio elsewhere.
#include "PipeWireRecorder.h"
#include "PulseSoundOutput.h"
#include "SinkRecorder.h"
#include "SystemTimeBase.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QMediaDevices>

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Settings {
    int beeps = 60;
    int intervalMs = 500;
    int hogs = 1;
    // The PulseAudio stream's; given on the command line, both outputs take them.
    int bufferMs = int(StreamSoundOutput::Options{}.pulseBuffer.count());
    int requestMs = int(StreamSoundOutput::Options{}.pulseRequest.count());
    bool sizesGiven = false;
    int leadMs = int(StreamSoundOutput::Options{}.lead.count());
    bool forcePulse = false;
    bool parec = false;
    bool realtime = true;
    bool baseline = true;
    bool idle = true;
    bool busy = true;
    std::string sink; // empty: the default output
};

// Keeps cores busy with plain arithmetic for as long as it lives.
class Load {
public:
    explicit Load(int threads) {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] {
                volatile double sink = 1.0;
                while (!m_stop.load(std::memory_order_relaxed))
                    for (int j = 0; j < 10000; ++j)
                        sink = sink * 1.0000001 + 1e-9;
            });
    }
    ~Load() {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

struct Result {
    std::size_t onsets = 0;
    std::vector<double> errorsMs; // interval minus the requested interval
    int extra = 0;                // onsets within a beep: a gap inside it
    int missing = 0;              // beeps with no onset
    std::vector<std::string> events;
    double maxResidualMs = 0.0; // of the onsets about their best straight line
    double clockPpm = 0.0;      // the recording's rate against the requested schedule
};

// Each onset is given the number of the beep it belongs to, counted from the one
// before, so a stray onset or a lost beep disturbs nothing after it.
Result analyse(const std::vector<std::int64_t>& onsets, int rate, int intervalMs) {
    Result result;
    result.onsets = onsets.size();
    const double interval = intervalMs * rate / 1000.0;
    const auto ms = [rate](double frames) { return frames * 1000.0 / rate; };
    std::vector<double> index;
    std::vector<double> position;
    std::int64_t beep = 0;
    std::int64_t last = 0;
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        if (i > 0) {
            const double gap = double(onsets[i] - last);
            const auto beeps = std::llround(gap / interval);
            char event[120];
            if (beeps == 0) {
                ++result.extra;
                std::snprintf(event, sizeof event, "extra onset %.1f ms after beep %lld", ms(gap),
                              static_cast<long long>(beep));
                result.events.push_back(event);
                continue;
            }
            if (beeps > 1) {
                result.missing += int(beeps - 1);
                std::snprintf(event, sizeof event, "%lld beep(s) missing after beep %lld",
                              beeps - 1, static_cast<long long>(beep));
                result.events.push_back(event);
            } else {
                result.errorsMs.push_back(ms(gap - interval));
            }
            beep += beeps;
        }
        last = onsets[i];
        index.push_back(double(beep));
        position.push_back(double(onsets[i] - onsets.front()));
    }
    if (index.size() >= 2) {
        // Least squares: a shift of the later beeps shows as a step in the residuals.
        const double n = double(index.size());
        const double meanX = std::accumulate(index.begin(), index.end(), 0.0) / n;
        const double meanY = std::accumulate(position.begin(), position.end(), 0.0) / n;
        double sxy = 0.0;
        double sxx = 0.0;
        for (std::size_t i = 0; i < index.size(); ++i) {
            sxy += (index[i] - meanX) * (position[i] - meanY);
            sxx += (index[i] - meanX) * (index[i] - meanX);
        }
        const double slope = sxy / sxx;
        result.clockPpm = (slope / interval - 1.0) * 1e6;
        for (std::size_t i = 0; i < index.size(); ++i) {
            const double residual = position[i] - (meanY + slope * (index[i] - meanX));
            result.maxResidualMs = std::max(result.maxResidualMs, std::abs(ms(residual)));
        }
    }
    return result;
}

void print(const char* name, const char* load, const Result& result, const std::string& extra) {
    std::vector<double> magnitudes;
    for (const double error : result.errorsMs)
        magnitudes.push_back(std::abs(error));
    std::sort(magnitudes.begin(), magnitudes.end());
    double maxError = 0.0;
    double p99 = 0.0;
    double stdDev = 0.0;
    double mean = 0.0;
    if (!magnitudes.empty()) {
        maxError = magnitudes.back();
        const auto at = static_cast<std::size_t>(std::ceil(0.99 * double(magnitudes.size()))) - 1;
        p99 = magnitudes[std::min(at, magnitudes.size() - 1)];
        mean = std::accumulate(result.errorsMs.begin(), result.errorsMs.end(), 0.0) /
               double(result.errorsMs.size());
        for (const double error : result.errorsMs)
            stdDev += (error - mean) * (error - mean);
        stdDev = std::sqrt(stdDev / double(result.errorsMs.size()));
    }
    std::printf(
        "%-9s %-5s onsets %4zu | interval error max %7.3f ms  p99 %7.3f ms  std-dev %7.3f ms"
        "  mean %+7.3f ms | extra %d, missing %d | residual max %7.3f ms | recording vs "
        "schedule %+.1f ppm%s\n",
        name, load, result.onsets, maxError, p99, stdDev, mean, result.extra, result.missing,
        result.maxResidualMs, result.clockPpm, extra.c_str());
    for (std::size_t i = 0; i < result.events.size() && i < 20; ++i)
        std::printf("    %s\n", result.events[i].c_str());
    std::fflush(stdout);
}

// Beeps at exact times from the calling thread, as the shuttle timer would. The
// native recorder records at the graph's rate only (the design's), so the
// baseline, at the file's rate, is recorded with parec.
template <typename Play>
std::vector<std::int64_t> playAndRecord(const Settings& settings, int rate, bool graphRate,
                                        Play play) {
    const std::unique_ptr<MonitorRecording> recording =
        settings.parec || !graphRate
            ? std::make_unique<SinkRecorder>(
                  settings.sink.empty() ? "@DEFAULT_MONITOR@" : settings.sink + ".monitor", rate)
            : recordMonitor(settings.sink, rate);
    MonitorRecording& recorder = *recording;
    const auto* native = dynamic_cast<const PipeWireRecorder*>(recording.get());
    if (!recorder.started() || !recorder.waitForFrames(rate / 5, 10s)) {
        std::fprintf(stderr, "cannot record the output's monitor\n");
        std::exit(1);
    }
    const std::int64_t intervalNs = std::int64_t{settings.intervalMs} * 1'000'000;
    const CounterValue start = SystemTimeBase::now() + 200'000'000;
    for (int i = 0; i < settings.beeps; ++i) {
        const CounterValue due = start + i * intervalNs;
        SystemTimeBase::sleepUntil(due);
        play(due);
        QCoreApplication::processEvents();
    }
    SystemTimeBase::sleepUntil(SystemTimeBase::now() + 1'000'000'000);
    recorder.stop();
    if (native != nullptr)
        std::printf("recorder (native PipeWire capture): %lld frames lost in %d gaps\n",
                    static_cast<long long>(native->lostFrames()), native->gaps());
    else
        std::printf("recorder: parec\n");
    // With a recorder trace, the onsets beside it (frames from the recording's start).
    if (const char* trace = std::getenv("BEEPTEST_RECORDER_TRACE"); trace != nullptr && *trace)
        if (FILE* file = std::fopen((std::string(trace) + ".onsets").c_str(), "w")) {
            for (const std::int64_t onset : recorder.onsets())
                std::fprintf(file, "%lld\n", static_cast<long long>(onset));
            std::fclose(file);
        }
    return recorder.onsets();
}

void runDesign(const Settings& settings, const char* load, const QString& beep) {
    StreamSoundOutput::Options options;
    options.pulseBuffer = std::chrono::milliseconds(settings.bufferMs);
    options.pulseRequest = std::chrono::milliseconds(settings.requestMs);
    if (settings.sizesGiven) {
        options.buffer = options.pulseBuffer;
        options.request = options.pulseRequest;
    }
    options.lead = std::chrono::milliseconds(settings.leadMs);
    options.realtime = settings.realtime;
    options.sink = settings.sink;
    const std::unique_ptr<StreamSoundOutput> chosen =
        settings.forcePulse ? std::make_unique<PulseSoundOutput>(options)
                            : openStreamSoundOutput(options);
    StreamSoundOutput& output = *chosen;
    if (!output.waitForAvailable(true, 10s)) {
        std::fprintf(stderr, "no sound output is available\n");
        std::exit(1);
    }
    const int rate = output.stats().sampleRate;
    int beeps = 0;
    int underruns = 0;
    std::string underrunsAt;
    const auto onsets = playAndRecord(settings, rate, true, [&](CounterValue due) {
        try {
            output.play(beep, due);
        } catch (const EMCIDeviceError& error) {
            std::fprintf(stderr, "%s\n", error.what());
        }
        // Where the underruns came, to look for a shift after them.
        if (const int now = output.stats().underruns; now != underruns) {
            underrunsAt += ' ';
            underrunsAt += std::to_string(beeps);
            underruns = now;
        }
        ++beeps;
    });
    const StreamSoundOutput::Stats stats = output.stats();
    char extra[240];
    std::snprintf(extra, sizeof extra,
                  " | %s %d Hz, underruns %d, re-anchors %d, late %d, slow reports %d, stream "
                  "drift %+.1f ppm, lead %.0f ms",
                  output.serverKind(), stats.sampleRate, stats.underruns, stats.reanchors,
                  stats.lateOnsets, stats.slowReports, stats.driftPpm, stats.leadMs);
    print("design", load, analyse(onsets, rate, settings.intervalMs), extra);
    if (!underrunsAt.empty())
        std::printf("    underruns came before beeps:%s\n", underrunsAt.c_str());
}

void runBaseline(const Settings& settings, const char* load, const QString& beepPath) {
    SF_INFO info{};
    SNDFILE* file = sf_open(beepPath.toLocal8Bit().constData(), SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "%s\n", sf_strerror(nullptr));
        std::exit(1);
    }
    QByteArray beep(int(info.frames * info.channels) * 2, '\0');
    sf_readf_short(file, reinterpret_cast<short*>(beep.data()), info.frames);
    sf_close(file);

    // The obvious build: default buffer, the beep written when it is due.
    QAudioFormat format;
    format.setSampleRate(info.samplerate);
    format.setChannelCount(info.channels);
    format.setSampleFormat(QAudioFormat::Int16);
    QAudioSink sink(QMediaDevices::defaultAudioOutput(), format);
    QIODevice* device = sink.start();
    int shortWrites = 0;
    const auto onsets = playAndRecord(settings, info.samplerate, false, [&](CounterValue) {
        if (device->write(beep) != beep.size())
            ++shortWrites;
    });
    sink.stop();
    char extra[100];
    std::snprintf(extra, sizeof extra, " | short writes %d", shortWrites);
    print("baseline", load, analyse(onsets, info.samplerate, settings.intervalMs), extra);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto number = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        // A stream size given here is taken by both outputs.
        const auto size = [&](int& field) {
            field = number();
            settings.sizesGiven = true;
        };
        if (arg == "--beeps")
            settings.beeps = number();
        else if (arg == "--interval-ms")
            settings.intervalMs = number();
        else if (arg == "--hogs")
            settings.hogs = number();
        else if (arg == "--buffer-ms")
            size(settings.bufferMs);
        else if (arg == "--request-ms")
            size(settings.requestMs);
        else if (arg == "--lead-ms")
            settings.leadMs = number();
        else if (arg == "--sink" && i + 1 < argc)
            settings.sink = argv[++i];
        else if (arg == "--parec")
            settings.parec = true;
        else if (arg == "--pulse")
            settings.forcePulse = true;
        else if (arg == "--no-realtime")
            settings.realtime = false;
        else if (arg == "--no-baseline")
            settings.baseline = false;
        else if (arg == "--only-busy")
            settings.idle = false;
        else if (arg == "--only-idle")
            settings.busy = false;
        else if (arg == "--soak") {
            settings.beeps = 2400;
            settings.baseline = false;
            settings.busy = false;
        } else {
            std::fprintf(stderr, "unknown option %s (see the source's head)\n", arg.c_str());
            return 2;
        }
    }
    const QString beep = QCoreApplication::applicationDirPath() + QStringLiteral("/beep.wav");
    std::printf("%d beeps %d ms apart; buffer %d ms, request %d ms, lead %d ms, real-time %s; "
                "busy = %d spinning thread(s)\n",
                settings.beeps, settings.intervalMs, settings.bufferMs, settings.requestMs,
                settings.leadMs, settings.realtime ? "asked" : "off", settings.hogs);
    for (const bool busy : {false, true}) {
        if (busy ? !settings.busy : !settings.idle)
            continue;
        const char* load = busy ? "busy" : "idle";
        std::optional<Load> hogs;
        if (busy)
            hogs.emplace(settings.hogs);
        runDesign(settings, load, beep);
        if (settings.baseline && settings.sink.empty())
            runBaseline(settings, load, beep);
    }
    return 0;
}
