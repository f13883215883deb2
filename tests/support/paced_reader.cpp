// SPDX-License-Identifier: GPL-3.0-or-later
// A sound device in software, for the tests and the onset benchmark: drains the
// FIFO of a PulseAudio module-pipe-sink at a pace set against CLOCK_MONOTONIC, as a
// sound card with a crystal of its own would, so the sink's clock drifts by as many
// parts per million as asked. It can stop for a while (a device that stalls), and
// writes what it took as a WAV whose frame / rate is monotonic seconds since its
// first line on standard output ("start <ns>"): frame for frame what a listener
// with an exact clock would have heard.
//
//   beeptest_paced_reader --fifo PATH --out WAV [--rate 48000] [--ppm 0]
//       [--pipe-bytes 8192] [--period-ms 1] [--stall-at SECONDS --stall-ms MS]...
//       [--underruns FILE] [--lags FILE]
//
// The FIFO holds 16-bit mono frames (the sink's format=s16le channels=1). Its size
// is what the device holds: the pipe sink keeps it full, and reports it as its
// latency. Ends at SIGTERM or SIGINT, with the WAV complete.
//
// The recording is exact whenever the reader runs, but a reader held up by a busy
// machine takes nothing from the FIFO meanwhile: to the sound server the device
// stood still. --lags lists each wake-up late by LagReportMs or more ("seconds
// ms"), so a test can tell such a moment from a fault of the program.
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void stop(int) {
    g_stop = 1;
}

std::int64_t nanoseconds(const timespec& time) {
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}
std::int64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return nanoseconds(now);
}
timespec timespecOf(std::int64_t ns) {
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

constexpr double LagReportMs = 5.0;

struct Stall {
    std::int64_t atNs;
    std::int64_t lengthNs;
};

struct Settings {
    std::string fifo;
    std::string out;
    std::string underruns; // where the sink came short, one "seconds frames" line each
    std::string lags;      // where the reader woke late, one "seconds ms" line each
    int rate = 48000;
    double ppm = 0.0;
    int pipeBytes = 8192;
    std::int64_t periodNs = 1'000'000;
    std::vector<Stall> stalls; // ordered by time
};

// Device seconds run while the device runs: the time since the start, less the
// stalls before it, times the crystal's rate.
struct DeviceClock {
    const Settings& settings;
    // Frames the device has taken by ns after the start (fractional).
    double framesAt(std::int64_t sinceStartNs) const {
        std::int64_t running = sinceStartNs;
        for (const Stall& stall : settings.stalls) {
            if (sinceStartNs <= stall.atNs)
                break;
            running -= std::min(stall.lengthNs, sinceStartNs - stall.atNs);
        }
        return double(running) * settings.rate * (1.0 + settings.ppm * 1e-6) / 1e9;
    }
    bool stalledAt(std::int64_t sinceStartNs) const {
        for (const Stall& stall : settings.stalls)
            if (sinceStartNs >= stall.atNs && sinceStartNs < stall.atNs + stall.lengthNs)
                return true;
        return false;
    }
};

bool parse(int argc, char* argv[], Settings& settings) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (arg == "--fifo")
            settings.fifo = value;
        else if (arg == "--out")
            settings.out = value;
        else if (arg == "--underruns")
            settings.underruns = value;
        else if (arg == "--lags")
            settings.lags = value;
        else if (arg == "--rate")
            settings.rate = std::atoi(value);
        else if (arg == "--ppm")
            settings.ppm = std::atof(value);
        else if (arg == "--pipe-bytes")
            settings.pipeBytes = std::atoi(value);
        else if (arg == "--period-ms")
            settings.periodNs = std::llround(std::atof(value) * 1e6);
        else if (arg == "--stall-at")
            settings.stalls.push_back({std::llround(std::atof(value) * 1e9), 0});
        else if (arg == "--stall-ms" && !settings.stalls.empty())
            settings.stalls.back().lengthNs = std::llround(std::atof(value) * 1e6);
        else
            return false;
    }
    std::sort(settings.stalls.begin(), settings.stalls.end(),
              [](const Stall& a, const Stall& b) { return a.atNs < b.atNs; });
    return !settings.fifo.empty() && !settings.out.empty() && settings.rate > 0 &&
           settings.periodNs > 0;
}

// Takes up to `frames` from the FIFO, waiting at most until waitUntilNs for what the
// sink has yet to write (it refills a page at a time). Returns what it got.
std::size_t take(int fd, std::int16_t* into, std::size_t frames, std::int64_t waitUntilNs) {
    std::size_t bytes = 0;
    const std::size_t wanted = frames * sizeof(std::int16_t);
    auto* target = reinterpret_cast<char*>(into);
    while (bytes < wanted && !g_stop) {
        const ssize_t got = read(fd, target + bytes, wanted - bytes);
        if (got > 0) {
            bytes += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            break;
        const std::int64_t left = waitUntilNs - monotonicNow();
        if (left <= 0)
            break;
        pollfd readable{fd, POLLIN, 0};
        poll(&readable, 1, static_cast<int>((left + 999'999) / 1'000'000));
    }
    // A split frame stays in the pipe's stream: keep the byte for the next call.
    if (bytes % sizeof(std::int16_t) != 0) {
        while (read(fd, target + bytes, 1) != 1 && !g_stop) {
            pollfd readable{fd, POLLIN, 0};
            poll(&readable, 1, 10);
        }
        ++bytes;
    }
    return bytes / sizeof(std::int16_t);
}

} // namespace

int main(int argc, char* argv[]) {
    Settings settings;
    if (!parse(argc, argv, settings)) {
        std::fprintf(stderr, "usage: see the head of paced_reader.cpp\n");
        return 2;
    }
    // A device keeps its pace whatever else the machine does: real-time priority
    // where the system grants it, as for the program's own audio thread.
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    sched_setscheduler(0, SCHED_FIFO, &priority);
    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);

    if (mkfifo(settings.fifo.c_str(), 0600) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "cannot make the FIFO %s: %s\n", settings.fifo.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // Read and write: the FIFO never reports an end while the sink reopens it.
    const int fd = open(settings.fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", settings.fifo.c_str(), std::strerror(errno));
        return 1;
    }
    // What the pipe holds is what the device holds. It may already hold more than
    // the new size: drop that first.
    std::vector<char> drain(1 << 16);
    while (fcntl(fd, F_SETPIPE_SZ, settings.pipeBytes) < 0) {
        if (errno != EBUSY || read(fd, drain.data(), drain.size()) <= 0) {
            std::fprintf(stderr, "cannot size the FIFO: %s\n", std::strerror(errno));
            return 1;
        }
    }

    SF_INFO info{};
    info.samplerate = settings.rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* wav = sf_open(settings.out.c_str(), SFM_WRITE, &info);
    if (wav == nullptr) {
        std::fprintf(stderr, "cannot write %s: %s\n", settings.out.c_str(), sf_strerror(nullptr));
        return 1;
    }

    std::FILE* underruns =
        settings.underruns.empty() ? nullptr : std::fopen(settings.underruns.c_str(), "w");
    std::FILE* lags = settings.lags.empty() ? nullptr : std::fopen(settings.lags.c_str(), "w");
    const DeviceClock device{settings};
    const std::int64_t start = monotonicNow();
    std::printf("start %lld\n", static_cast<long long>(start));
    std::fflush(stdout);

    // Frames taken from the FIFO, from takenBase on; device frame d is taken[d - takenBase].
    std::deque<std::int16_t> taken;
    std::int64_t takenBase = 0;
    std::int64_t takenEnd = 0;
    std::int64_t written = 0; // WAV frames, one per 1/rate monotonic seconds
    std::int64_t shortFrames = 0;
    double worstLateMs = 0.0;
    bool lagging = false;
    bool sinkBegan = false;
    std::vector<std::int16_t> buffer;
    std::vector<std::int16_t> out;
    for (std::int64_t tick = 1; !g_stop; ++tick) {
        const std::int64_t deadline = start + tick * settings.periodNs;
        const timespec at = timespecOf(deadline);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR && !g_stop) {
        }
        if (g_stop)
            break;
        const double lateMs = double(monotonicNow() - deadline) / 1e6;
        worstLateMs = std::max(worstLateMs, lateMs);
        // The ticks missed meanwhile run at once after it: one lag, listed once.
        if (lateMs >= LagReportMs && !lagging && lags != nullptr)
            std::fprintf(lags, "%.6f %.3f\n", double(deadline - start) / 1e9, lateMs);
        lagging = lateMs >= LagReportMs;
        // The device's frames due by now.
        const auto due = static_cast<std::int64_t>(std::floor(device.framesAt(deadline - start)));
        if (due > takenEnd) {
            buffer.assign(static_cast<std::size_t>(due - takenEnd), 0);
            const std::size_t got =
                take(fd, buffer.data(), buffer.size(), deadline + settings.periodNs / 2);
            // What the sink did not deliver in time is played as silence, as a device
            // that underruns plays on.
            // Once the sink has begun: a server held up so long that the device ran
            // dry, which moves every later frame as a stall does.
            if (got < buffer.size() && sinkBegan && underruns != nullptr)
                std::fprintf(underruns, "%.6f %zu\n", double(deadline - start) / 1e9,
                             buffer.size() - got);
            sinkBegan = sinkBegan || got > 0;
            shortFrames += static_cast<std::int64_t>(buffer.size() - got);
            taken.insert(taken.end(), buffer.begin(), buffer.end());
            takenEnd = due;
        }
        // Each monotonic frame gets the device frame it falls on; during a stall the
        // device holds no sound.
        const auto until =
            static_cast<std::int64_t>(std::floor(double(deadline - start) * settings.rate / 1e9));
        out.clear();
        for (; written < until; ++written) {
            const auto atNs = std::llround(double(written) * 1e9 / settings.rate);
            const auto frame = static_cast<std::int64_t>(std::floor(device.framesAt(atNs)));
            const std::int64_t index = frame - takenBase;
            out.push_back(!device.stalledAt(atNs) && index >= 0 &&
                                  index < std::int64_t(taken.size())
                              ? taken[static_cast<std::size_t>(index)]
                              : std::int16_t{0});
        }
        sf_writef_short(wav, out.data(), static_cast<sf_count_t>(out.size()));
        // Keep only what the next frames may still look back to.
        while (takenBase < takenEnd - 4 && !taken.empty()) {
            taken.pop_front();
            ++takenBase;
        }
    }
    sf_close(wav);
    close(fd);
    if (underruns != nullptr)
        std::fclose(underruns);
    if (lags != nullptr)
        std::fclose(lags);
    std::fprintf(stderr,
                 "paced reader: %lld frames the sink did not deliver in time; woke up to %.1f ms "
                 "late\n",
                 static_cast<long long>(shortFrames), worstLateMs);
    return 0;
}
