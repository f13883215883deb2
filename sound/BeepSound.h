// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

// A sound ready for the output stream: 32-bit float, two interleaved channels, at
// the stream's rate.
struct BeepSound {
    static constexpr int Channels = 2;

    int sampleRate = 0;
    std::vector<float> samples;

    std::size_t frames() const { return samples.size() / Channels; }
};

// The longest shuttle: the next beep cuts a sound off there anyway, so a longer
// file is read only this far and costs no more than a file of this length.
inline constexpr int MaxBeepSeconds = 9;

// Which file a path names and in what state: a replaced or rewritten file gets
// another identity. Read with one stat, so it is cheap enough to check at every beep.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at path. Throws EMCIDeviceError naming the file when it
// is missing, empty or not a regular file (a folder, a named pipe, a device or a
// socket), the cases that can be told without reading it.
FileIdentity beepFileIdentity(const QString& path);

// Reads a WAV file of any sample format, channel count and rate (a mono file
// plays on both channels; of more than two channels the first two play), up to
// MaxBeepSeconds, and converts it to outputRate. Only a regular file is read, and
// opening it never blocks. When opened is given, it receives the identity of the
// file that was opened, also when reading it then fails. Throws EMCIDeviceError with a message that
// names the file and gives the reason.
BeepSound loadBeepSound(const QString& path, int outputRate, FileIdentity* opened = nullptr);
