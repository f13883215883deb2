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
//
//   bench_beep_onsets --paced-ppm P    the PulseAudio output on a sound device in
//          software (tests/support/PacedSink.h) that runs P ppm fast, recorded by
//          the device itself on the monotonic clock; with
//          --stall-at S (seconds after the first beep, repeatable; --stall-ms M,
//          100 by default), --pipe-bytes B (what the device holds, 8192: 85 ms),
//          --move-at S --move-pipe-bytes B (moved to a second such device that
//          holds B; 32768 is 341 ms). Prints the onset interval error (median and
//          max, all and after the first minute), the heard time after the due time
//          before and after each event, and how many beeps and how long each event
//          took to recover from.
//   bench_beep_onsets --paced-ppm P --pipewire    the same for the PipeWire output, on
//          a sink that drives the graph (tests/support/PipeWirePacedSink.h), with
//          --stall-at S and --stall-ms M; --rate R is the graph's rate (44100, or
//          BEEPTEST_PIPEWIRE_RATE, as in scripts/start-pipewire.sh).
//   bench_beep_onsets --pipewire-move-latency-ms L --move-at S
//          the PipeWire output on a sink made in this process
//          (tests/support/PipeWireLatencySink.h) that reports no latency, moved at
//          S s to one that reports L ms; each sink knows when an onset is heard
//          on the monotonic clock. The same figures as for the paced device.
#include "ChildProcess.h"
#include "PacedSink.h"
#include "PipeWireLatencySink.h"
#include "PipeWirePacedSink.h"
#include "PipeWireRecorder.h"
#include "PipeWireSoundOutput.h"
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
#include <sstream>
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
    // The paced device.
    bool paced = false;
    double ppm = 0.0;
    std::vector<double> stallsAt;
    int stallMs = 100;
    int pipeBytes = 8192;
    double moveAt = -1.0;
    int movePipeBytes = 32768;
    bool pacedPipeWire = false; // the PipeWire output on the PipeWire paced device
    int pipeWireRate = 0;       // 0: BEEPTEST_PIPEWIRE_RATE, else 44100
    // The PipeWire move: from a sink in this process that reports no latency to
    // one that reports this much.
    int moveLatencyMs = -1;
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

double median(std::vector<double> values) {
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

constexpr double PacedSettleSeconds = 5.0; // from the device's start to the first beep

// The onsets a paced device recorded, as each beep's heard time after it was due.
// An onset belongs to the last beep due at least the device's lead, less a margin,
// before it: a lead may be longer than the interval.
template <typename Sink>
void hearOnDevice(Sink& sink, double leadMs, const std::vector<CounterValue>& dues,
                  std::int64_t intervalNs, std::vector<double>& heard) {
    const double earliestNs = std::max(0.0, leadMs - 100.0) * 1e6;
    for (const std::int64_t onset : PacedSink::onsets(sink.stop(), sink.rate())) {
        const double ns = double(sink.startNs()) + double(onset) * 1e9 / sink.rate();
        for (std::size_t i = 0; i < dues.size(); ++i)
            if (ns - earliestNs >= double(dues[i]) &&
                ns - earliestNs < double(dues[i] + intervalNs)) {
                // A stall inside a beep cuts it in two: the second part is not its
                // onset.
                const double ms = (ns - double(dues[i])) / 1e6;
                if (std::isnan(heard[i]) || ms < heard[i])
                    heard[i] = ms;
            }
    }
}

// The interval error over the run and after its first minute, and the beat before
// and after each event, from each beep's heard time after it was due.
void printPacedFigures(const Settings& settings, const std::vector<CounterValue>& dues,
                       const std::vector<double>& heard, CounterValue firstDue, bool didMove) {
    struct Event {
        const char* kind;
        double atSeconds;
        double endSeconds;
    };
    std::vector<Event> events;
    for (const double at : settings.stallsAt)
        events.push_back({"stall", at, at + settings.stallMs / 1000.0});
    if (didMove)
        events.push_back({"move", settings.moveAt + settings.intervalMs / 2000.0,
                          settings.moveAt + settings.intervalMs / 2000.0});
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.atSeconds < b.atSeconds; });
    const auto secondsOf = [&](std::size_t i) { return double(dues[i] - firstDue) / 1e9; };

    std::vector<double> all;
    std::vector<double> afterMinute;
    std::vector<std::string> bad;
    int missing = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        if (std::isnan(heard[i])) {
            ++missing;
            continue;
        }
        if (i == 0 || std::isnan(heard[i - 1]))
            continue;
        const double error = std::abs(heard[i] - heard[i - 1]);
        all.push_back(error);
        if (secondsOf(i - 1) >= 60.0)
            afterMinute.push_back(error);
        if (error > 0.1 && bad.size() < 100) {
            char text[80];
            std::snprintf(text, sizeof text, "%.1f s: %+.3f ms", secondsOf(i),
                          heard[i] - heard[i - 1]);
            bad.push_back(text);
        }
    }
    const auto maxOf = [](const std::vector<double>& values) {
        return values.empty() ? std::nan("") : *std::max_element(values.begin(), values.end());
    };
    const auto worse = [](const std::vector<double>& values) {
        return std::count_if(values.begin(), values.end(), [](double e) { return e > 0.1; });
    };
    std::printf("interval error: all %zu median %.3f max %.3f ms (%ld > 0.1 ms) | after the "
                "first minute %zu median %.3f max %.3f ms (%ld > 0.1 ms) | missing %d\n",
                all.size(), median(all), maxOf(all), long(worse(all)), afterMinute.size(),
                median(afterMinute), maxOf(afterMinute), long(worse(afterMinute)), missing);
    for (const std::string& text : bad)
        std::printf("    interval > 0.1 ms at %s\n", text.c_str());

    // Per event: the beat before it and after it, and the beeps it took to get back.
    double from = 0.0;
    for (std::size_t e = 0; e <= events.size(); ++e) {
        const double until = e < events.size() ? events[e].atSeconds : 1e9;
        std::vector<double> between;
        for (std::size_t i = 0; i < heard.size(); ++i)
            if (secondsOf(i) >= from && secondsOf(i) + 0.5 < until && !std::isnan(heard[i]))
                between.push_back(heard[i]);
        const double grid = median(between);
        std::printf("  %s: heard %.3f ms after due (median of %zu)\n",
                    e == 0 ? "before the first event" : "after it", grid, between.size());
        if (e == events.size())
            break;
        const Event& event = events[e];
        // Recovered: the first beep due after the event from which on the next five
        // are within 0.5 ms of the beat that follows (a stall or a move is 100 ms
        // and more; the beat itself wanders by about 0.1 ms).
        const double next = e + 1 < events.size() ? events[e + 1].atSeconds : 1e9;
        std::vector<double> later;
        for (std::size_t i = 0; i < heard.size(); ++i)
            if (secondsOf(i) > event.endSeconds + 5.0 && secondsOf(i) + 0.5 < next &&
                !std::isnan(heard[i]))
                later.push_back(heard[i]);
        const double after = median(later);
        std::size_t firstAfter = heard.size();
        std::size_t recovered = heard.size();
        for (std::size_t i = 0; i < heard.size() && recovered == heard.size(); ++i) {
            if (secondsOf(i) <= event.endSeconds || secondsOf(i) + 0.5 >= next)
                continue;
            firstAfter = std::min(firstAfter, i);
            bool steady = true;
            for (std::size_t j = i; j < std::min(i + 5, heard.size()); ++j)
                steady = steady && !std::isnan(heard[j]) && std::abs(heard[j] - after) <= 0.5;
            if (steady)
                recovered = i;
        }
        if (recovered < heard.size())
            std::printf("  %s at %.1f s: beat %+.3f ms; back on it (0.5 ms) from the %zu%s beep "
                        "after it, %.2f s after it ended\n",
                        event.kind, event.atSeconds, after - grid, recovered - firstAfter + 1,
                        recovered == firstAfter ? "st"
                                                : (recovered == firstAfter + 1 ? "nd" : "th"),
                        secondsOf(recovered) - event.endSeconds);
        else
            std::printf("  %s at %.1f s: never back on the beat\n", event.kind, event.atSeconds);
        from = event.endSeconds;
    }
    std::fflush(stdout);
}

void runPaced(const Settings& settings, const QString& beep) {
    const std::string reader =
        (QCoreApplication::applicationDirPath() + QStringLiteral("/beeptest_paced_reader"))
            .toStdString();
    constexpr double SettleSeconds = PacedSettleSeconds;
    PacedSink::Settings first;
    first.ppm = settings.ppm;
    first.pipeBytes = settings.pipeBytes;
    PacedSink::Settings second;
    second.ppm = settings.ppm;
    second.pipeBytes = settings.movePipeBytes;
    // A stall after the move stalls the device that plays the stream by then. The
    // two readers start within a millisecond of each other.
    for (const double at : settings.stallsAt)
        (settings.moveAt >= 0 && at > settings.moveAt ? second : first)
            .stalls.push_back({SettleSeconds + at, settings.stallMs});
    const std::string pid = std::to_string(QCoreApplication::applicationPid());
    PacedSink device(reader, "beeptest_bench_paced_" + pid, first);
    std::unique_ptr<PacedSink> moved;
    if (settings.moveAt >= 0)
        moved = std::make_unique<PacedSink>(reader, "beeptest_bench_moved_" + pid, second);
    if (!device.ready() || (moved && !moved->ready())) {
        std::fprintf(stderr, "cannot set up the paced sink (%s)\n", reader.c_str());
        std::exit(1);
    }
    StreamSoundOutput::Options options;
    options.sink = device.name();
    options.lead = std::chrono::milliseconds(settings.leadMs);
    options.realtime = settings.realtime;
    PulseSoundOutput output(options);
    if (!output.waitForAvailable(true, 10s)) {
        std::fprintf(stderr, "no sound output is available\n");
        std::exit(1);
    }
    output.prepare(beep);
    const double leadBefore = output.stats().leadMs;
    const std::int64_t intervalNs = std::int64_t{settings.intervalMs} * 1'000'000;
    const CounterValue firstDue = device.startNs() + std::llround(SettleSeconds * 1e9);
    std::vector<CounterValue> dues;
    bool didMove = false;
    for (int i = 0; i < settings.beeps; ++i) {
        const CounterValue due = firstDue + i * intervalNs;
        SystemTimeBase::sleepUntil(due);
        try {
            output.play(beep, due);
        } catch (const EMCIDeviceError& error) {
            std::fprintf(stderr, "%s\n", error.what());
        }
        dues.push_back(due);
        if (moved && !didMove && double(due - firstDue) / 1e9 >= settings.moveAt) {
            SystemTimeBase::sleepUntil(due + intervalNs / 2);
            didMove =
                runProgram({"pactl", "move-sink-input", sinkInputOn(device.name()), moved->name()});
            if (!didMove)
                std::fprintf(stderr, "the move failed\n");
        }
    }
    SystemTimeBase::sleepUntil(SystemTimeBase::now() + 1'000'000'000);
    const StreamSoundOutput::Stats stats = output.stats();

    // Each beep's heard time after it was due, from whichever device played it.
    std::vector<double> heard(dues.size(), std::nan(""));
    hearOnDevice(device, leadBefore, dues, intervalNs, heard);
    if (moved)
        hearOnDevice(*moved, stats.leadMs, dues, intervalNs, heard);
    // What the device did that nobody asked for: a server held up so long that the
    // device ran dry moves every later frame as a stall does; a reader held up
    // leaves the recording exact, but the server saw the device stand still.
    for (const PacedSink* sink : {&device, moved.get()}) {
        if (sink == nullptr)
            continue;
        for (const auto& underrun : sink->underruns())
            std::printf("  %s: device underrun at %.1f s of %d ms\n", sink->name().c_str(),
                        underrun.atSeconds - SettleSeconds, underrun.ms);
        int worst = 0;
        for (const auto& lag : sink->lags())
            worst = std::max(worst, lag.ms);
        std::printf("  %s: the reader woke 5 ms or more late %zu times, at worst %d ms\n",
                    sink->name().c_str(), sink->lags().size(), worst);
    }

    std::printf("paced device %+.0f ppm, holds %d bytes (%.0f ms), %d beeps %d ms apart | "
                "PulseAudio %d Hz, underruns %d, re-anchors %d, late %d, placed again %d, slow "
                "reports %d, stream drift %+.1f ppm, lead %.1f -> %.1f ms (moved %d times)\n",
                settings.ppm, settings.pipeBytes, settings.pipeBytes / 2 * 1000.0 / device.rate(),
                settings.beeps, settings.intervalMs, stats.sampleRate, stats.underruns,
                stats.reanchors, stats.lateOnsets, stats.placedAgain, stats.slowReports,
                stats.driftPpm, leadBefore, stats.leadMs, stats.leadChanges);
    printPacedFigures(settings, dues, heard, firstDue, didMove);
}

// The PipeWire output on a sink that drives the graph at the device's pace.
void runPacedPipeWire(const Settings& settings, const QString& beep) {
    const std::string program =
        (QCoreApplication::applicationDirPath() + QStringLiteral("/beeptest_pw_paced_device"))
            .toStdString();
    PipeWirePacedSink::Settings deviceSettings;
    deviceSettings.ppm = settings.ppm;
    deviceSettings.rate = settings.pipeWireRate;
    if (deviceSettings.rate <= 0) {
        const char* rate = std::getenv("BEEPTEST_PIPEWIRE_RATE");
        deviceSettings.rate = rate != nullptr ? std::atoi(rate) : 44100;
    }
    for (const double at : settings.stallsAt)
        deviceSettings.stalls.push_back({PacedSettleSeconds + at, settings.stallMs});
    const std::string pid = std::to_string(QCoreApplication::applicationPid());
    PipeWirePacedSink device(program, "beeptest_bench_paced_" + pid, deviceSettings);
    if (!device.ready()) {
        std::fprintf(stderr, "cannot set up the paced device (%s)\n", program.c_str());
        std::exit(1);
    }
    StreamSoundOutput::Options options;
    options.sink = device.name();
    options.lead = std::chrono::milliseconds(settings.leadMs);
    options.realtime = settings.realtime;
    if (settings.sizesGiven) {
        options.buffer = std::chrono::milliseconds(settings.bufferMs);
        options.request = std::chrono::milliseconds(settings.requestMs);
    }
    PipeWireSoundOutput output(options);
    if (!output.waitForAvailable(true, 10s)) {
        std::fprintf(stderr, "no sound output is available\n");
        std::exit(1);
    }
    output.prepare(beep);
    const double leadBefore = output.stats().leadMs;
    const std::int64_t intervalNs = std::int64_t{settings.intervalMs} * 1'000'000;
    const CounterValue firstDue = device.startNs() + std::llround(PacedSettleSeconds * 1e9);
    std::vector<CounterValue> dues;
    for (int i = 0; i < settings.beeps; ++i) {
        const CounterValue due = firstDue + i * intervalNs;
        SystemTimeBase::sleepUntil(due);
        try {
            output.play(beep, due);
        } catch (const EMCIDeviceError& error) {
            std::fprintf(stderr, "%s\n", error.what());
        }
        dues.push_back(due);
    }
    SystemTimeBase::sleepUntil(SystemTimeBase::now() + 1'000'000'000);
    const StreamSoundOutput::Stats stats = output.stats();
    std::vector<double> heard(dues.size(), std::nan(""));
    hearOnDevice(device, leadBefore, dues, intervalNs, heard);
    int worst = 0;
    for (const auto& lag : device.lags())
        worst = std::max(worst, lag.ms);
    std::printf("  %s: the device's timer fired 5 ms or more late %zu times, at worst %d ms\n",
                device.name().c_str(), device.lags().size(), worst);
    std::printf("paced device %+.0f ppm driving the graph, %d beeps %d ms apart | PipeWire %d Hz, "
                "cycle %.1f ms, underruns %d, breaks %d, late %d, stream drift %+.1f ppm, "
                "lead %.1f -> %.1f ms\n",
                settings.ppm, settings.beeps, settings.intervalMs, stats.sampleRate,
                stats.requestMs, stats.underruns, stats.reanchors, stats.lateOnsets, stats.driftPpm,
                leadBefore, stats.leadMs);
    printPacedFigures(settings, dues, heard, firstDue, false);
}

void runPipeWireMove(const Settings& settings, const QString& beep) {
    if (!pipeWireIsRunning()) {
        std::fprintf(stderr, "--pipewire-move-latency-ms needs a PipeWire daemon\n");
        std::exit(1);
    }
    StreamSoundOutput::Options options;
    options.lead = std::chrono::milliseconds(settings.leadMs);
    options.realtime = settings.realtime;
    int rate = 0;
    {
        PipeWireSoundOutput probe(options);
        if (!probe.waitForAvailable(true, 10s)) {
            std::fprintf(stderr, "no sound output is available\n");
            std::exit(1);
        }
        rate = probe.stats().sampleRate;
    }
    const std::string pid = std::to_string(QCoreApplication::applicationPid());
    const std::int64_t latencyNs = std::int64_t{settings.moveLatencyMs} * 1'000'000;
    PipeWireLatencySink near("beeptest_bench_near_" + pid, rate, 0);
    PipeWireLatencySink far("beeptest_bench_far_" + pid, rate, latencyNs);
    if (!near.started() || !far.started()) {
        std::fprintf(stderr, "cannot make the sinks\n");
        std::exit(1);
    }
    options.sink = near.name();
    PipeWireSoundOutput output(options);
    if (!output.waitForAvailable(true, 10s)) {
        std::fprintf(stderr, "no sound output is available\n");
        std::exit(1);
    }
    output.prepare(beep);
    std::string input;
    for (int i = 0; i < 100 && input.empty(); ++i) {
        SystemTimeBase::sleepUntil(SystemTimeBase::now() + 50'000'000);
        input = sinkInputOn(near.name());
    }
    const double leadBefore = output.stats().leadMs;
    const std::int64_t intervalNs = std::int64_t{settings.intervalMs} * 1'000'000;
    const CounterValue firstDue = SystemTimeBase::now() + 1'000'000'000;
    std::vector<CounterValue> dues;
    bool didMove = false;
    for (int i = 0; i < settings.beeps; ++i) {
        const CounterValue due = firstDue + i * intervalNs;
        SystemTimeBase::sleepUntil(due);
        try {
            output.play(beep, due);
        } catch (const EMCIDeviceError& error) {
            std::fprintf(stderr, "%s\n", error.what());
        }
        dues.push_back(due);
        if (!didMove && double(due - firstDue) / 1e9 >= settings.moveAt) {
            SystemTimeBase::sleepUntil(due + intervalNs / 2);
            didMove = moveSinkInput(input, far.name(), true);
            if (!didMove)
                std::fprintf(stderr, "the move failed\n");
        }
    }
    SystemTimeBase::sleepUntil(SystemTimeBase::now() + 1'000'000'000 + latencyNs);
    const StreamSoundOutput::Stats stats = output.stats();
    near.stop();
    far.stop();

    // An onset belongs to the last beep due at least the sink's lead, less a
    // margin, before it. A beep sounding across the move goes on on the new sink,
    // where the rest of it shows as a second onset of that beep: the first counts.
    std::vector<double> heard(dues.size(), std::nan(""));
    int cutOff = 0;
    const auto hear = [&](const PipeWireLatencySink& sink, double leadMs) {
        const double earliestNs = std::max(0.0, leadMs - 100.0) * 1e6;
        for (const std::int64_t ns : sink.heardNs())
            for (std::size_t i = 0; i < dues.size(); ++i)
                if (double(ns) - earliestNs >= double(dues[i]) &&
                    double(ns) - earliestNs < double(dues[i] + intervalNs)) {
                    if (std::isnan(heard[i]))
                        heard[i] = double(ns - dues[i]) / 1e6;
                    else
                        ++cutOff;
                }
    };
    hear(near, leadBefore);
    hear(far, stats.leadMs);
    std::printf("PipeWire %d Hz, graph cycle %.1f ms, moved from a sink reporting 0 ms to one "
                "reporting %d ms, %d beeps %d ms apart | underruns %d, breaks %d, late %d, "
                "lead %.1f -> %.1f ms (moved %d times), beeps going on after the move %d\n",
                stats.sampleRate, stats.bufferMs, settings.moveLatencyMs, settings.beeps,
                settings.intervalMs, stats.underruns, stats.reanchors, stats.lateOnsets, leadBefore,
                stats.leadMs, stats.leadChanges, cutOff);
    printPacedFigures(settings, dues, heard, firstDue, didMove);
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
        else if (arg == "--paced-ppm") {
            settings.paced = true;
            settings.ppm = std::atof(i + 1 < argc ? argv[++i] : "0");
        } else if (arg == "--stall-at" && i + 1 < argc)
            settings.stallsAt.push_back(std::atof(argv[++i]));
        else if (arg == "--stall-ms")
            settings.stallMs = number();
        else if (arg == "--pipe-bytes")
            settings.pipeBytes = number();
        else if (arg == "--move-at" && i + 1 < argc)
            settings.moveAt = std::atof(argv[++i]);
        else if (arg == "--move-pipe-bytes")
            settings.movePipeBytes = number();
        else if (arg == "--pipewire")
            settings.pacedPipeWire = true;
        else if (arg == "--rate")
            settings.pipeWireRate = number();
        else if (arg == "--pipewire-move-latency-ms")
            settings.moveLatencyMs = number();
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
    if (settings.paced && settings.pacedPipeWire) {
        runPacedPipeWire(settings, beep);
        return 0;
    }
    if (settings.paced) {
        runPaced(settings, beep);
        return 0;
    }
    if (settings.moveLatencyMs >= 0) {
        runPipeWireMove(settings, beep);
        return 0;
    }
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
