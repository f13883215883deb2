// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TimeBase.h"

#include <QString>

#include <stdexcept>

// Raised when the beep cannot be played: the file cannot be opened or decoded,
// or no sound output is available. Its message is shown to the user as it is.
class EMCIDeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The seam for sound. Production plays through the audio device; tests record.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;

    // Names the file that play() will be given, so that it can be read before the
    // first beep and whenever it changes. Never throws; errors show at play().
    virtual void prepare(const QString& path) { static_cast<void>(path); }

    // Plays the file as it is now (a file changed only just before may still play
    // as it was) whole from its beginning, starting at the moment the counter
    // reaches dueCount (at once if that has passed). Cuts off a sound still
    // playing. Returns without waiting for the sound to end. Throws EMCIDeviceError.
    virtual void play(const QString& path, CounterValue dueCount) = 0;

    // Whether a sound can be heard at all right now, so that the user can be
    // told before a test rather than at its first beep.
    virtual bool available() const { return true; }
};
