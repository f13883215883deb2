// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QString>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <numbers>
#include <vector>

// A 0.1 s tone of 1 kHz at half scale, written by libsndfile in any format, rate
// and channel count: the fixture of the sound tests.
namespace tone_file {

constexpr double Hz = 1000.0;
constexpr double Amplitude = 0.5;
constexpr double Seconds = 0.1;

inline double sample(double seconds) {
    return Amplitude * std::sin(2.0 * std::numbers::pi * Hz * seconds);
}

// With mirrored, odd channels carry the tone negated, so a channel swap shows;
// without, every channel carries the same tone (a mono mix keeps it).
inline void write(const QString& path, int format, int rate, int channels, bool mirrored) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<int>(std::lround(Seconds * rate));
    std::vector<double> samples;
    for (int i = 0; i < frames; ++i)
        for (int channel = 0; channel < channels; ++channel)
            samples.push_back((mirrored && channel % 2 == 1 ? -1 : 1) * sample(double(i) / rate));
    EXPECT_EQ(sf_writef_double(file, samples.data(), frames), frames);
    sf_close(file);
}

// Makes a WAV with a canonical 44-byte header totalBytes long, and its header say
// so: what it held, then silence that takes no room on disk (the file is sparse).
inline void growTo(const QString& path, qint64 totalBytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const auto patch = [&](qint64 at, qint64 value) {
        const auto le = static_cast<quint32>(value);
        const char bytes[4] = {char(le & 0xFF), char((le >> 8) & 0xFF), char((le >> 16) & 0xFF),
                               char(le >> 24)};
        file.seek(at);
        file.write(bytes, 4);
    };
    file.seek(36);
    ASSERT_EQ(file.read(4), QByteArray("data")) << "a canonical header";
    patch(4, totalBytes - 8);   // RIFF chunk
    patch(40, totalBytes - 44); // data chunk
    ASSERT_TRUE(file.resize(totalBytes));
}

// A 16-bit mono WAV of totalBytes: the tone, then silence.
inline void writeHuge(const QString& path, qint64 totalBytes, int rate) {
    write(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, false);
    growTo(path, totalBytes);
}

} // namespace tone_file
