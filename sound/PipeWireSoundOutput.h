// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "StreamSoundOutput.h"

#include <functional>
#include <memory>

// The sound output on a PipeWire desktop: one native PipeWire playback stream,
// filled in the graph's own real-time cycle. Each buffer states when its first
// frame is heard on the graph's clock (the driver's time of the cycle plus the
// delay to the device and what is queued before it), and a beep is placed in the
// buffer that is heard when it is due, at its own sample: a cycle the stream
// misses only leaves a gap. Through PipeWire's PulseAudio emulation the stream
// position moves only in whole graph cycles. options.server is a PipeWire remote
// name or socket path; options.buffer is asked for as the stream's latency (the
// graph's cycle, where nothing asks for a shorter one) and options.realtime asks
// for real-time priority for PipeWire's data thread, which fills the stream. Files
// are decoded ahead by a BeepCache, at the stream's rate.
class PipeWireSoundOutput final : public StreamSoundOutput {
public:
    PipeWireSoundOutput();
    explicit PipeWireSoundOutput(Options options);
    // For tests: onCycle runs on PipeWire's data thread at the start of every graph
    // cycle of the stream, e.g. to hold the thread up as a crowded machine does.
    PipeWireSoundOutput(Options options, std::function<void()> onCycle);
    ~PipeWireSoundOutput() override;

    void prepare(const QString& path) override;
    void play(const QString& path, CounterValue dueCount) override;
    Stats stats() const override;
    bool waitForAvailable(bool available, std::chrono::milliseconds timeout) const override;
    const char* serverKind() const override { return "PipeWire"; }

private:
    class Engine;
    std::unique_ptr<Engine> m_engine;
};
