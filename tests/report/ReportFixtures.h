// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the report's tests share: the schedule written down on its own, logs
// built record by record, and recordings of beeps placed at known frames.
#include "LogFiles.h"
#include "LogFormat.h"
#include "ReportCommand.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace fixtures {

// The shuttle time of each stage in ms, 1 to 20 (index 0 unused).
constexpr std::array<int, 21> ScheduleMs{2000, 9000, 8500, 8000, 7600, 7200, 6900,
                                         6600, 6300, 6000, 5800, 5500, 5300, 5100,
                                         5000, 4800, 4700, 4500, 4400, 4200, 4100};

// The end of each shuttle of an undisturbed test, worked out from the
// timeline: a stage lasts a minute, and its change waits for the next beep.
struct ScheduledShuttle {
    int stage;
    int inStage;
    std::int64_t endMs;
};
inline std::vector<ScheduledShuttle> wholeTest() {
    std::vector<ScheduledShuttle> shuttles;
    std::int64_t now = 0, minute = 60'000;
    int stage = 1, inStage = 0;
    bool pending = false;
    for (;;) {
        const std::int64_t end = now + ScheduleMs[static_cast<std::size_t>(stage)];
        if (minute < end) {
            if (stage == 20)
                return shuttles;
            pending = true;
            minute += 60'000;
            continue;
        }
        shuttles.push_back({stage, ++inStage, end});
        now = end;
        if (pending) {
            ++stage;
            inStage = 0;
            pending = false;
        }
    }
}

// The shuttles a test runs when it is paused: a pause holds both timers, and
// the resume starts the shuttle and the stage's minute afresh. Times are the
// clock's, in ms from the start; the test is stopped at stopMs unless it ends
// first.
struct Pause {
    std::int64_t atMs;
    std::int64_t resumeMs;
};
inline std::vector<ScheduledShuttle> pausedTest(const std::vector<Pause>& pauses,
                                                std::int64_t stopMs) {
    std::vector<ScheduledShuttle> shuttles;
    std::int64_t beep = ScheduleMs[1], minute = 60'000;
    int stage = 1, inStage = 0;
    bool pending = false;
    std::size_t next = 0;
    for (;;) {
        if (next < pauses.size() && pauses[next].atMs < std::min(beep, minute)) {
            beep = pauses[next].resumeMs + ScheduleMs[static_cast<std::size_t>(stage)];
            minute = pauses[next].resumeMs + 60'000;
            ++next;
            continue;
        }
        if (std::min(beep, minute) >= stopMs)
            return shuttles;
        if (minute < beep) {
            if (stage == 20)
                return shuttles;
            pending = true;
            minute += 60'000;
            continue;
        }
        shuttles.push_back({stage, ++inStage, beep});
        if (pending) {
            ++stage;
            inStage = 0;
            pending = false;
        }
        beep += ScheduleMs[static_cast<std::size_t>(stage)];
    }
}

// Shuttles per stage, 1 to 20 (index 0 unused).
inline std::array<int, 21> shuttlesPerStage(const std::vector<ScheduledShuttle>& shuttles) {
    std::array<int, 21> counts{};
    for (const ScheduledShuttle& shuttle : shuttles)
        ++counts[static_cast<std::size_t>(shuttle.stage)];
    return counts;
}

inline std::string stageLine(int stage, const char* interval) {
    return "Stage " + std::to_string(stage) + "   Interval " + interval + "\r\n";
}
inline std::string shuttleLine(long double seconds, int kicks = 0, int x = 100) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal + temporary.
    std::string line = " ";
    line += formatScientific(seconds);
    line += ' ';
    line += std::to_string(kicks);
    line += ' ';
    line += std::to_string(x);
    line += "\r\n";
    return line;
}
inline std::string logStart() {
    return headerFor(1'000'000'000) + Marker;
}

inline void writeFile(const QString& path, const std::string& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

// The program's beep as the asset tool makes it: 1 kHz, 250 ms, 5 ms
// raised-cosine fades, peak 0.89.
inline double beepSample(std::int64_t i, int rate) {
    const auto frames = static_cast<std::int64_t>(0.25 * rate);
    if (i < 0 || i >= frames)
        return 0.0;
    const double fade = 0.005 * rate;
    const auto edge = static_cast<double>(std::min(i, frames - 1 - i));
    const double gain = edge < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * edge / fade) : 1.0;
    return 0.89 * gain * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate);
}

struct Recording {
    int rate = 44100;
    int channels = 1;
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    std::int64_t frames = 0;
    std::vector<std::int64_t> onsets;
    // White noise this many dB below the beep's RMS; none when 0.
    double noiseBelowBeepDb = 0;
    // A decaying echo: copies of each beep from echoDelay on, every few ms,
    // falling by 60 dB over echoSeconds, together echoGain times the beep's
    // RMS; none when 0.
    double echoGain = 0;
    // The whole recording scaled, to leave room for noise and echo.
    double level = 1.0;
    double echoDelay = 0.004;
    double echoSeconds = 0.8;
};

// Writes the recording a block at a time.
inline void write(const QString& path, const Recording& recording) {
    SF_INFO info{};
    info.samplerate = recording.rate;
    info.channels = recording.channels;
    info.format = recording.format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::mt19937 random(7);
    const double beepRms = 0.89 / std::sqrt(2.0);
    std::normal_distribution<double> noise(
        0.0, recording.noiseBelowBeepDb > 0
                 ? beepRms * std::pow(10.0, -recording.noiseBelowBeepDb / 20)
                 : 0.0);
    // The echo's taps: a delay and a gain each, as a room's reflections.
    std::vector<std::pair<std::int64_t, double>> taps;
    if (recording.echoGain > 0) {
        std::uniform_real_distribution<double> spacing(0.002, 0.009);
        for (double t = recording.echoDelay; t < recording.echoSeconds; t += spacing(random)) {
            const double decay =
                std::pow(10.0, -3.0 * (t - recording.echoDelay) / recording.echoSeconds);
            taps.emplace_back(static_cast<std::int64_t>(t * recording.rate),
                              decay * (taps.size() % 2 == 0 ? 1 : -1));
        }
        double energy = 0;
        for (const auto& tap : taps)
            energy += tap.second * tap.second;
        for (auto& tap : taps)
            tap.second *= recording.echoGain / std::sqrt(energy);
    }
    constexpr std::int64_t Block = 8192;
    std::vector<double> block;
    std::size_t next = 0; // the first onset still heard at the block's start
    for (std::int64_t start = 0; start < recording.frames; start += Block) {
        const std::int64_t count = std::min(Block, recording.frames - start);
        block.assign(static_cast<std::size_t>(count * recording.channels), 0.0);
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t frame = start + i;
            double value = 0;
            while (next < recording.onsets.size() &&
                   frame - recording.onsets[next] > static_cast<std::int64_t>(1.1 * recording.rate))
                ++next;
            for (std::size_t o = next; o < recording.onsets.size() && recording.onsets[o] <= frame;
                 ++o) {
                const std::int64_t at = frame - recording.onsets[o];
                value += beepSample(at, recording.rate);
                for (const auto& [delay, gain] : taps) {
                    if (delay > at)
                        break;
                    value += gain * beepSample(at - delay, recording.rate);
                }
            }
            value = recording.level * (value + noise(random));
            for (int c = 0; c < recording.channels; ++c)
                block[static_cast<std::size_t>(i * recording.channels + c)] = value;
        }
        ASSERT_EQ(sf_writef_double(file, block.data(), count), count);
    }
    sf_close(file);
}

// The command run in this process, as the program runs it.
struct CommandResult {
    int status = -1;
    QString out;
    QString err;
};
inline CommandResult runCommand(const QStringList& arguments,
                                const QString& programFolder = QStringLiteral("/nonexistent")) {
    CommandResult result;
    QTextStream out(&result.out);
    QTextStream err(&result.err);
    result.status = runReport(QStringList{QStringLiteral("beeptest-report")} + arguments,
                              programFolder, out, err);
    out.flush();
    err.flush();
    return result;
}

} // namespace fixtures
