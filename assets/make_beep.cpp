// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the program's beep: a 1 kHz tone of 250 ms, 16-bit mono at 44.1 kHz,
// with 5 ms raised-cosine fades so that it starts and stops without a click.
// Loud (about -1 dBFS peak) because it has to carry across a sports hall.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.wav\n", argv[0]);
        return 2;
    }
    constexpr int Rate = 44100;
    constexpr double Frequency = 1000.0;
    constexpr double Seconds = 0.25;
    constexpr double FadeSeconds = 0.005;
    constexpr double Peak = 0.89;

    const int frames = static_cast<int>(Rate * Seconds);
    const int fade = static_cast<int>(Rate * FadeSeconds);
    std::vector<short> samples(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        double gain = 1.0;
        const int edge = std::min(i, frames - 1 - i);
        if (edge < fade)
            gain = 0.5 - 0.5 * std::cos(std::numbers::pi * edge / fade);
        const double value = Peak * gain * std::sin(2.0 * std::numbers::pi * Frequency * i / Rate);
        samples[static_cast<std::size_t>(i)] = static_cast<short>(std::lround(value * 32767.0));
    }

    SF_INFO info{};
    info.samplerate = Rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    const sf_count_t written = sf_write_short(file, samples.data(), frames);
    sf_close(file);
    return written == frames ? 0 : 1;
}
