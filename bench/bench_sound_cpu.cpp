// SPDX-License-Identifier: GPL-3.0-or-later
// What the sound output costs on its own: processor time and wake-ups of this
// process with nothing but a PulseSoundOutput open, first with no beep, then with
// a beep every few seconds, as during a test. Needs a sound server
// (scripts/start-sound-server.sh).
//
//   bench_sound_cpu                    2 minutes idle, 2 minutes beeping every 5 s
// Options: --seconds N (each phase)  --beep-every-s S  --buffer-ms B  --request-ms R
//          --lead-ms L
//          --no-realtime
#include "BeepSound.h"
#include "PulseSoundOutput.h"
#include "SystemTimeBase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Running totals at one moment, taken by now(). A single snapshot says little; report() subtracts
// two of them to get what a phase cost.
struct Usage {
    double cpuSeconds = 0.0;
    long voluntarySwitches = 0; // of every thread: about one per wake-up
    long involuntarySwitches = 0;
    double wallSeconds = 0.0;
};

double seconds(const timeval& time) {
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// Context switches of every thread: getrusage counts only the calling one's.
void addSwitches(Usage& usage) {
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        // A thread can end between the listing and this open; its status file is then gone and the
        // thread is skipped.
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            // startsWith keeps the two counters apart, since "nonvoluntary_ctxt_switches:" also
            // contains this name. 24 and 27 are the lengths of the two labels, colon included, so
            // mid() leaves the padded number.
            if (line.startsWith("voluntary_ctxt_switches:"))
                usage.voluntarySwitches += line.mid(24).trimmed().toLong();
            else if (line.startsWith("nonvoluntary_ctxt_switches:"))
                usage.involuntarySwitches += line.mid(27).trimmed().toLong();
        }
    }
}

// RUSAGE_SELF sums user and system time over all threads of the process. The switches are read
// last, so reading /proc is not in this snapshot's own CPU figure; the cost of the "before"
// reading does fall into the phase that follows.
Usage now() {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    Usage usage;
    usage.cpuSeconds = seconds(self.ru_utime) + seconds(self.ru_stime);
    usage.wallSeconds = double(SystemTimeBase::now()) / 1e9;
    addSwitches(usage);
    return usage;
}

// Turns two snapshots into rates: 0.6 s of CPU over 120 s of wall time prints as 0.500 %, and 1200
// voluntary switches as 10.0 /s. The counters in stats are printed as passed, not as a difference
// between the snapshots.
void report(const char* phase, const Usage& before, const Usage& after,
            const PulseSoundOutput::Stats& stats) {
    const double wall = after.wallSeconds - before.wallSeconds;
    const double cpu = after.cpuSeconds - before.cpuSeconds;
    std::printf(
        "%-24s %6.0f s  CPU %7.3f s = %6.3f %% of a core  wake-ups %6.1f /s "
        "(involuntary %5.2f /s)  underruns %d  late onsets %d  re-anchors %d  slow reports %d\n",
        phase, wall, cpu, 100.0 * cpu / wall,
        double(after.voluntarySwitches - before.voluntarySwitches) / wall,
        double(after.involuntarySwitches - before.involuntarySwitches) / wall, stats.underruns,
        stats.lateOnsets, stats.reanchors, stats.slowReports);
    // Shows each phase's line at once even when stdout goes to a file or pipe, where it would
    // otherwise stay buffered through the next phase.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    int phaseSeconds = 120;
    int beepEverySeconds = 5;
    PulseSoundOutput::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Steps i past the value it reads, so the loop goes on with the next option: for
        // "--seconds 30" at i = 1 it reads argv[2] and the loop resumes at 3. A missing or
        // non-numeric value gives 0.
        const auto number = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (arg == "--seconds")
            phaseSeconds = number();
        else if (arg == "--beep-every-s")
            beepEverySeconds = number();
        else if (arg == "--buffer-ms")
            options.pulseBuffer = std::chrono::milliseconds(number());
        else if (arg == "--request-ms")
            options.pulseRequest = std::chrono::milliseconds(number());
        else if (arg == "--lead-ms")
            options.lead = std::chrono::milliseconds(number());
        else if (arg == "--no-realtime")
            options.realtime = false;
        else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            return 2;
        }
    }

    PulseSoundOutput output(options);
    if (!output.waitForAvailable(true, 10s)) {
        std::fprintf(stderr, "no sound server\n");
        return 1;
    }
    const QString beep = QCoreApplication::applicationDirPath() + QStringLiteral("/beep.wav");
    output.prepare(beep);
    std::this_thread::sleep_for(2s); // the stream settles, the beep is decoded
    const PulseSoundOutput::Stats stats = output.stats();
    std::printf("sound output: %d Hz, buffer %lld ms (granted %.1f), request %lld ms (granted "
                "%.1f), lead %.1f ms\n",
                stats.sampleRate, static_cast<long long>(options.pulseBuffer.count()),
                stats.bufferMs, static_cast<long long>(options.pulseRequest.count()),
                stats.requestMs, stats.leadMs);

    // This thread sleeps through the whole phase, so nearly all the cost measured comes from the
    // process's other threads.
    Usage before = now();
    std::this_thread::sleep_for(std::chrono::seconds(phaseSeconds));
    Usage after = now();
    report("no beep", before, after, output.stats());

    // What a beep cost the calling thread before the cache: reading the file afresh.
    for (const int rate : {output.stats().sampleRate, 48000}) {
        const std::int64_t begin = SystemTimeBase::now();
        loadBeepSound(beep, rate);
        std::printf("decoding beep.wav for %d Hz: %.3f ms\n", rate,
                    double(SystemTimeBase::now() - begin) / 1e6);
    }

    std::vector<double> playUs;
    before = now();
    const CounterValue start = SystemTimeBase::now();
    // Widened before multiplying: 5 s is 5,000,000,000 ns, too much for a 32-bit int.
    const std::int64_t every = std::int64_t{beepEverySeconds} * 1'000'000'000;
    // Due times step from start rather than from the current time, so a late wake-up does not
    // shift later beeps. With 120 s and 5 s they fall at 0, 5, ... 115 s, 24 beeps; the end itself
    // is excluded.
    for (std::int64_t due = start; due < start + std::int64_t{phaseSeconds} * 1'000'000'000;
         due += every) {
        // The first beep is due at start, already past here; a zero or negative duration returns
        // without sleeping.
        std::this_thread::sleep_for(std::chrono::nanoseconds(due - SystemTimeBase::now()));
        try {
            const std::int64_t begin = SystemTimeBase::now();
            output.play(beep, due);
            playUs.push_back(double(SystemTimeBase::now() - begin) / 1e3);
        } catch (const EMCIDeviceError& error) {
            std::fprintf(stderr, "%s\n", error.what());
        }
    }
    // Waits out the time after the last beep, so this phase is as long as the idle one and the two
    // compare directly.
    std::this_thread::sleep_for(std::chrono::nanoseconds(
        start + std::int64_t{phaseSeconds} * 1'000'000'000 - SystemTimeBase::now()));
    after = now();
    report("a beep every few s", before, after, output.stats());
    // Stays empty if every play() threw, and then there is no median or maximum to index.
    if (!playUs.empty()) {
        std::sort(playUs.begin(), playUs.end());
        std::printf("play() on the calling thread: median %.1f us, max %.1f us over %zu beeps\n",
                    playUs[playUs.size() / 2], playUs.back(), playUs.size());
    }
    // The same calls back to back, the caches warm: what the call itself costs.
    std::vector<double> warmUs;
    for (int i = 0; i < 200; ++i) {
        const std::int64_t begin = SystemTimeBase::now();
        output.play(beep, begin);
        warmUs.push_back(double(SystemTimeBase::now() - begin) / 1e3);
    }
    std::sort(warmUs.begin(), warmUs.end());
    // With 200 sorted samples the median is index 100 and the p99 index 198, the second largest.
    std::printf("play() back to back: median %.1f us, p99 %.1f us\n", warmUs[warmUs.size() / 2],
                warmUs[warmUs.size() * 99 / 100]);
    return 0;
}
