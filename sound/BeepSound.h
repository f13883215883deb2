#pragma once

#include <QString>

#include <cstddef>
#include <vector>

// A sound ready for the output stream: 32-bit float, two interleaved channels, at
// the stream's rate.
struct BeepSound {
    static constexpr int Channels = 2;

    int sampleRate = 0;
    std::vector<float> samples;

    std::size_t frames() const { return samples.size() / Channels; }
};

// Reads a WAV file of any sample format, channel count and rate (a mono file
// plays on both channels; of more than two channels the first two play) and
// converts it to outputRate. Throws EMCIDeviceError with a message that names the
// file and gives the reason.
BeepSound loadBeepSound(const QString& path, int outputRate);
