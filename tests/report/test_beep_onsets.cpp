// SPDX-License-Identifier: GPL-3.0-or-later
// Beep onsets found in recordings made here with the beeps at known frames:
// to the sample when clean, whatever the rate, sample format and channels;
// within 1 ms under noise 10 dB below the beep and a decaying echo.
#include "AudioCheck.h"
#include "BeepOnsets.h"
#include "ReportFixtures.h"

#include <QTemporaryDir>

using namespace fixtures;

namespace {

std::vector<std::int64_t> onsetsEvery(int rate, int count) {
    // Spacing that is no whole number of tone periods, nor of blocks.
    std::vector<std::int64_t> onsets;
    for (int i = 0; i < count; ++i)
        onsets.push_back(static_cast<std::int64_t>(rate * (0.3 + 1.5 * i)) + 17 * i + 3);
    return onsets;
}

} // namespace

TEST(BeepOnsets, CleanRecordingsGiveEveryOnsetToTheSample) {
    struct Row {
        const char* name;
        int rate;
        int channels;
        int format;
    };
    const Row rows[] = {
        {"44.1 kHz 16-bit mono, as the program's beep", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"48 kHz float stereo", 48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"96 kHz 24-bit stereo", 96000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"8 kHz 16-bit mono", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"22.05 kHz 8-bit unsigned", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {"16 kHz FLAC", 16000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    };
    QTemporaryDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recording recording;
        recording.rate = row.rate;
        recording.channels = row.channels;
        recording.format = row.format;
        recording.onsets = onsetsEvery(row.rate, 4);
        recording.frames = recording.onsets.back() + row.rate;
        const QString path = dir.filePath(QStringLiteral("clean.wav"));
        write(path, recording);
        const RecordedOnsets found = findRecordedOnsets(path);
        EXPECT_EQ(found.rate, row.rate);
        EXPECT_EQ(found.channels, row.channels);
        EXPECT_EQ(found.frames, recording.frames);
        EXPECT_EQ(found.onsets, recording.onsets);
    }
}

TEST(BeepOnsets, NoiseAndEchoMoveNoOnsetByAMillisecond) {
    struct Row {
        const char* name;
        int rate;
        int channels;
        double noiseDb;
        double echoGain;
    };
    const Row rows[] = {
        {"noise 10 dB below and an echo 6 dB below", 44100, 1, 10.0, 0.5},
        {"noise 10 dB below and an echo 6 dB below, 48 kHz stereo", 48000, 2, 10.0, 0.5},
        {"noise 10 dB below", 44100, 1, 10.0, 0.0},
        {"an echo as loud as the beep, no noise", 44100, 1, 0.0, 1.0},
    };
    QTemporaryDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recording recording;
        recording.rate = row.rate;
        recording.channels = row.channels;
        recording.noiseBelowBeepDb = row.noiseDb;
        recording.echoGain = row.echoGain;
        recording.echoSeconds = 0.5;
        recording.level = 0.5;
        recording.onsets = onsetsEvery(row.rate, 6);
        recording.frames = recording.onsets.back() + row.rate;
        const QString path = dir.filePath(QStringLiteral("hall.wav"));
        write(path, recording);
        const RecordedOnsets found = findRecordedOnsets(path);
        ASSERT_EQ(found.onsets.size(), recording.onsets.size());
        std::vector<std::int64_t> offsets;
        for (std::size_t i = 0; i < found.onsets.size(); ++i) {
            EXPECT_LE(std::abs(found.onsets[i] - recording.onsets[i]), row.rate / 1000)
                << "beep " << i << " found " << found.onsets[i] - recording.onsets[i]
                << " samples off";
            offsets.push_back(std::abs(found.onsets[i] - recording.onsets[i]));
        }
        // Within the millisecond is what is asked; the waveform's fit does far
        // better, and an envelope alone would be a fraction of a period off.
        std::sort(offsets.begin(), offsets.end());
        EXPECT_LE(offsets[offsets.size() / 2], 2) << "median onset offset";
        const std::int64_t worst = offsets.back();
        std::printf("%s: worst onset %lld samples off\n", row.name, static_cast<long long>(worst));
    }
}

// The detector sees the stream in whatever blocks the file gives; the blocks
// must not change what it finds.
TEST(BeepOnsets, BlockSizesDoNotMatter) {
    constexpr int Rate = 44100;
    const std::vector<std::int64_t> onsets = onsetsEvery(Rate, 3);
    std::vector<float> samples(static_cast<std::size_t>(onsets.back() + Rate));
    for (const std::int64_t onset : onsets)
        for (std::int64_t i = 0; i < Rate / 4; ++i)
            samples[static_cast<std::size_t>(onset + i)] = static_cast<float>(beepSample(i, Rate));
    for (const std::size_t block :
         {std::size_t{1}, std::size_t{37}, std::size_t{4096}, samples.size()}) {
        SCOPED_TRACE(block);
        BeepOnsetDetector detector(Rate);
        for (std::size_t at = 0; at < samples.size(); at += block)
            detector.feed(samples.data() + at, std::min(block, samples.size() - at));
        detector.finish();
        EXPECT_EQ(detector.onsets(), onsets);
    }
}

// Short clicks and a steady hum are no beeps.
TEST(BeepOnsets, ClicksAndHumAreNotBeeps) {
    constexpr int Rate = 44100;
    std::vector<float> samples(static_cast<std::size_t>(3 * Rate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.01f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 50.0 *
                                                         static_cast<double>(i) / Rate));
    for (const int at : {Rate / 2, 2 * Rate})
        for (int i = 0; i < 40; ++i)
            samples[static_cast<std::size_t>(at + i)] = 0.9f * (i % 2 == 0 ? 1.0f : -1.0f);
    BeepOnsetDetector detector(Rate);
    detector.feed(samples.data(), samples.size());
    detector.finish();
    EXPECT_TRUE(detector.onsets().empty());
}
