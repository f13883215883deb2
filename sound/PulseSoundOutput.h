#pragma once

#include "SoundOutput.h"

#include <chrono>
#include <memory>
#include <string>

// The sound output of the program: one PulseAudio playback stream, opened when this
// is constructed and kept open for the life of the program, run by a dedicated
// audio thread. The stream plays silence all the time and a sound is mixed in at
// the frame that is heard when the monotonic clock reaches the due count plus a
// fixed lead, so neither delays of the calling thread nor the server's block size
// move an onset. Files are decoded ahead by a BeepCache, at the stream's rate. Counter values are
// CLOCK_MONOTONIC nanoseconds (SystemTimeBase).
//
// Without a reachable server play() throws; the audio thread keeps trying to
// connect in the background, and the first call after the server is back plays.
class PulseSoundOutput final : public SoundOutput {
public:
    // With a 50 ms buffer the stream underran about every two minutes on a quiet
    // machine, when the server's own threads were held up; 100 ms rode that out.
    // Each request of the server wakes the audio thread; a 130 ms buffer with 50 ms
    // requests (the same 80 ms at the least) woke it less but made the server's
    // position reports jump under load and moved beeps by milliseconds.
    struct Options {
        std::string server;                          // empty: PULSE_SERVER or the session's server
        std::string sink;                            // empty: the default output
        std::chrono::milliseconds buffer{100};       // playback latency asked of the server
        std::chrono::milliseconds request{20};       // how much the server asks for at a time
        std::chrono::milliseconds lead{150};         // the buffer, one request period and a margin
        std::chrono::milliseconds connectWait{2000}; // how long construction waits for the stream
        std::chrono::milliseconds retryInterval{500};
        bool realtime = true; // ask for real-time priority for the audio thread
    };

    struct Stats {
        bool available = false;
        int sampleRate = 0;
        int connections = 0;   // streams that came up, the first one included
        int underruns = 0;     // reported by the server once the stream runs
        int reanchors = 0;     // jumps of the stream position that moved the frame mapping
        int lateOnsets = 0;    // sounds whose onset frame was already written when they came
        double driftPpm = 0.0; // how much faster the stream runs than the monotonic clock
        double leadMs = 0.0;   // due count to onset: the lead, or more if the device needs it
        double bufferMs = 0.0; // the buffer and request period the server granted
        double requestMs = 0.0;
    };

    PulseSoundOutput();
    explicit PulseSoundOutput(Options options);
    ~PulseSoundOutput() override;

    void prepare(const QString& path) override;
    void play(const QString& path, CounterValue dueCount) override;
    bool available() const override { return stats().available; }

    Stats stats() const;
    // Waits until the output's availability is the one wanted; false on timeout.
    bool waitForAvailable(bool available, std::chrono::milliseconds timeout) const;

private:
    class Engine;
    std::unique_ptr<Engine> m_engine;
};
