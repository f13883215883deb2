// SPDX-License-Identifier: GPL-3.0-or-later
// The report on a whole test: the log of a 20-minute test and a 20-minute
// recording of it, 48 kHz stereo 16-bit (230 MB), both made here, then
// beeptest-report run on them as a user runs it. Prints the wall time and the
// peak resident memory of each run.
//   bench_report [--runs N] [--keep FOLDER]
#include "RunLog.h"
#include "StageInterval.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

// Every sample count below derives from this rate: a quarter-second beep is 12000 frames, and the
// 1000 Hz tone runs through 48 frames a cycle.
constexpr int Rate = 48000;
constexpr double LeadIn = 1.0;

// The shuttle lengths of an undisturbed test: a stage lasts a minute and its
// change waits for the next beep; the minute tick in stage 20 ends it.
struct Timeline {
    // Lengths in seconds, in running order. The shuttle still under way when the test ends is left
    // out.
    std::vector<double> shuttles;
    // The index counts the shuttles finished before the minute tick, so the line belongs ahead of
    // the shuttle then under way. The last entry names stage 21, which marks the end of the test.
    std::vector<std::pair<std::size_t, int>> stageLines; // after shuttle i, stage n
};

Timeline wholeTest() {
    StageIntervalTable table;
    table.fill();
    Timeline timeline;
    double now = 0, minute = 60;
    int stage = 1;
    bool pending = false;
    // Each pass handles whichever comes first, the minute tick or the end of the current shuttle.
    // With 9.0 s shuttles in stage 1, six end by 54 s and the seventh would end at 63 s, so the
    // tick at 60 s is taken first and stored as (6, 2).
    for (;;) {
        const double length = timerIntervalMs(table[stage]) / 1000.0;
        // A tick that falls exactly on a beep lets the beep go first and is taken during the next
        // shuttle.
        if (minute < now + length) {
            timeline.stageLines.emplace_back(timeline.shuttles.size(), stage + 1);
            if (stage == 20)
                return timeline;
            // The stage stays as it is here, so the next pass works out the same length again and
            // the interrupted shuttle finishes at its old pace. Only then does the stage go up.
            pending = true;
            minute += 60;
            continue;
        }
        timeline.shuttles.push_back(length);
        now += length;
        if (pending) {
            ++stage;
            pending = false;
        }
    }
}

void writeLog(const QString& path, const Timeline& timeline) {
    StageIntervalTable table;
    table.fill();
    RunLog log;
    log.open(path);
    log.writeHeader(true, 1'000'000'000, 1000.0);
    log.writeMarker();
    // The timeline holds changes of stage only, so the line for stage 1 has to be written
    // separately, before the first shuttle.
    log.writeStageLine(1, table[1]);
    std::size_t line = 0;
    // One pass more than there are shuttles: the closing stage line has an index equal to their
    // number and would otherwise never be written.
    for (std::size_t i = 0; i <= timeline.shuttles.size(); ++i) {
        while (line < timeline.stageLines.size() && timeline.stageLines[line].first == i) {
            const int stage = timeline.stageLines[line++].second;
            // The closing line carries stage 21, for which the table is not read; it gets an
            // interval of 0.
            log.writeStageLine(stage, stage <= 20 ? table[stage] : 0.0f);
        }
        if (i < timeline.shuttles.size())
            log.writeShuttleLine(static_cast<long double>(timeline.shuttles[i]), i == 0 ? 1 : 0,
                                 100);
    }
    log.close();
}

// The program's beep at every shuttle end, over a little hiss.
bool writeRecording(const QString& path, const Timeline& timeline) {
    // The first beep, at frame 48000, starts the test; each later one ends a shuttle.
    std::vector<std::int64_t> onsets{static_cast<std::int64_t>(LeadIn * Rate)};
    double at = LeadIn;
    for (const double length : timeline.shuttles) {
        at += length;
        // The sum is kept in seconds and rounded afresh for every beep, so rounding errors do not
        // pile up over the test.
        onsets.push_back(std::llround(at * Rate));
    }
    // Ten seconds of hiss follow the last beep's onset, less the beep itself.
    const std::int64_t frames = onsets.back() + 10 * Rate;
    SF_INFO info{};
    info.samplerate = Rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    const auto beepFrames = static_cast<std::int64_t>(0.25 * Rate);
    // Samples are made and written in blocks of 65536 frames, so the whole recording is never held
    // in memory.
    std::vector<short> block;
    // Index of the beep now sounding or next due. It lives outside the block loop so that a beep
    // can run across a block boundary; it only moves forward, which relies on the onsets being in
    // ascending order.
    std::size_t next = 0;
    // A fixed seed gives the same hiss, and so the same recording, every time.
    std::uint32_t hiss = 1;
    for (std::int64_t start = 0; start < frames; start += 65536) {
        const std::int64_t count = std::min<std::int64_t>(65536, frames - start);
        block.assign(static_cast<std::size_t>(count * 2), 0);
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t frame = start + i;
            while (next < onsets.size() && frame >= onsets[next] + beepFrames)
                ++next;
            double value = 0;
            if (next < onsets.size() && frame >= onsets[next]) {
                const auto k = static_cast<double>(frame - onsets[next]);
                // Rises from 0 to 1 over the first 240 frames, and the cosine below turns it into
                // a smooth swell. No fade-out is needed: 0.25 s holds 250 whole cycles, so the
                // tone stops at a zero crossing.
                const double fade = std::min(1.0, k / (0.005 * Rate));
                value = 0.89 * (0.5 - 0.5 * std::cos(std::numbers::pi * fade)) *
                        std::sin(2 * std::numbers::pi * 1000.0 * k / Rate);
            }
            hiss = hiss * 1664525u + 1013904223u;
            // The top four bits of the hiss give 0 to 15, shifted to -8 to 7. The tone peaks at
            // 0.89 * 30000 = 26700, so the sum fits in 16 bits.
            const auto sample = static_cast<short>(std::lround(value * 30000) + (hiss >> 28) - 8);
            block[static_cast<std::size_t>(2 * i)] = sample;
            block[static_cast<std::size_t>(2 * i + 1)] = sample;
        }
        // The count is in frames, not samples: the block holds two samples for each.
        sf_writef_short(file, block.data(), count);
    }
    sf_close(file);
    return true;
}

struct Run {
    double seconds;
    long maxRssKb;
    int status;
};

Run runReport(const QString& program, const QString& log, const QString& recording) {
    // The paths are encoded before the fork, which keeps that work out of the child and out of the
    // measured time.
    const QByteArray programPath = QFile::encodeName(program);
    const QByteArray logPath = QFile::encodeName(log);
    const QByteArray recordingPath = QFile::encodeName(recording);
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        // Returns only if the program could not be started.
        execl(programPath.constData(), programPath.constData(), logPath.constData(), "--audio",
              recordingPath.constData(), static_cast<char*>(nullptr));
        // _exit rather than exit, so the child does not flush its copy of the parent's buffered
        // output or run the parent's exit handlers. The 127 then shows up as the exit status of
        // the run.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 gives the resource usage of this one child, so each run has its own peak rather than
    // the highest so far.
    wait4(child, &status, 0, &usage);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    // A child ended by a signal has no exit status and is reported as -1.
    return {took.count(), usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    int runs = 5;
    QString keep;
    // Stops one short of the end because an option needs a value after it; an option in last place
    // is ignored.
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--runs"))
            runs = arguments[i + 1].toInt();
        if (arguments[i] == QLatin1String("--keep"))
            keep = arguments[i + 1];
    }
    // Deleted with its contents when main returns, so the log and recording outlast the program
    // only with --keep.
    QTemporaryDir temporary;
    const QDir folder(keep.isEmpty() ? temporary.path() : keep);
    QDir().mkpath(folder.path());
    const QString log = folder.filePath(QStringLiteral("test.txt"));
    const QString recording = folder.filePath(QStringLiteral("recording.wav"));
    const QString program =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("beeptest-report"));

    const Timeline timeline = wholeTest();
    writeLog(log, timeline);
    // A recording already in the kept folder is used again, which saves writing it; the log is
    // written on every start.
    if (!QFile::exists(recording) && !writeRecording(recording, timeline)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(recording));
        return 1;
    }
    std::printf("log: %zu shuttles; recording: %.1f MB, 48 kHz stereo 16-bit\n",
                timeline.shuttles.size(), static_cast<double>(QFile(recording).size()) / 1e6);

    std::vector<double> times;
    long peak = 0;
    for (int i = 0; i < runs; ++i) {
        const Run run = runReport(program, log, recording);
        std::printf("run %d: %.3f s, peak RSS %.1f MB, exit status %d\n", i + 1, run.seconds,
                    static_cast<double>(run.maxRssKb) / 1024.0, run.status);
        times.push_back(run.seconds);
        peak = std::max(peak, run.maxRssKb);
    }
    // Sorting puts the shortest time first and the longest last; with the default 5 runs the
    // median is at index 2.
    std::sort(times.begin(), times.end());
    std::printf("median %.3f s (min %.3f, max %.3f), peak RSS %.1f MB\n", times[times.size() / 2],
                times.front(), times.back(), static_cast<double>(peak) / 1024.0);
    return 0;
}
