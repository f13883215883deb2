// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "StreamSoundOutput.h"

#include <memory>

// The sound output on a PulseAudio server: one playback stream, run by a dedicated
// audio thread that keeps the server's buffer filled with silence far ahead and
// writes each sound over it as soon as it is asked for. The frame mapping comes
// from the server's timing reports. Files are decoded ahead by a BeepCache, at the
// stream's rate.
class PulseSoundOutput final : public StreamSoundOutput {
public:
    PulseSoundOutput();
    explicit PulseSoundOutput(Options options);
    ~PulseSoundOutput() override;

    void prepare(const QString& path) override;
    void play(const QString& path, CounterValue dueCount) override;

    Stats stats() const override;
    bool waitForAvailable(bool available, std::chrono::milliseconds timeout) const override;
    const char* serverKind() const override { return "PulseAudio"; }

private:
    class Engine;
    std::unique_ptr<Engine> m_engine;
};
