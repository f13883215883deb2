// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SoundOutput.h"

#include <chrono>
#include <memory>
#include <string>

// A sound output that plays through one playback stream of a sound server, opened
// when it is constructed and kept open for the life of the program. The stream
// plays silence all the time and a sound is mixed in at the frame that is heard
// when the monotonic clock reaches the due count plus a fixed lead, so neither
// delays of the calling thread nor the server's block size move an onset. Counter
// values are CLOCK_MONOTONIC nanoseconds (SystemTimeBase).
//
// Without a reachable server play() throws; the output keeps trying to connect in
// the background, and the first call after the server is back plays.
class StreamSoundOutput : public SoundOutput {
public:
    // The PulseAudio stream keeps a second of silence queued ahead and asks for
    // half of it at a time, so the audio thread wakes about twice a second and a
    // held-up machine never drains it; a sound is written over that silence as it
    // is asked for. Its lead then only covers what the device holds (about 20 ms:
    // the server gives the device (buffer - 2 x request) / 2), the write's trip and
    // a late caller (a tick held up under load).
    struct Options {
        std::string server;                    // empty: the session's server
        std::string sink;                      // empty: the default output
        std::chrono::milliseconds buffer{100}; // playback latency asked of the server
        std::chrono::milliseconds request{20}; // how much the server asks for at a time
        std::chrono::milliseconds lead{150};   // at least the buffer and a margin on PipeWire
        // The PulseAudio stream's own buffer and requests.
        std::chrono::milliseconds pulseBuffer{1000};
        std::chrono::milliseconds pulseRequest{480};
        std::chrono::milliseconds connectWait{2000}; // how long construction waits for the stream
        std::chrono::milliseconds retryInterval{500};
        bool realtime = true; // ask for real-time priority for the audio thread
    };

    struct Stats {
        bool available = false;
        int sampleRate = 0;
        int connections = 0; // streams that came up, the first one included
        int underruns = 0;   // reported by the server once the stream runs
        int reanchors = 0;   // jumps of the stream position that moved the frame mapping
        int lateOnsets = 0;  // sounds whose onset frame could no longer be written when they came
        int placedAgain = 0; // sounds moved in the stream when the mapping moved before they played
        int slowReports = 0; // position reports dropped because the server answered late
        double driftPpm = 0.0; // how much faster the stream runs than the monotonic clock
        double leadMs = 0.0;   // due count to onset: the lead, or more if the device needs it
        int leadChanges = 0;   // times the lead moved after a beep was placed with it
        double bufferMs = 0.0; // the buffer and request period the server granted
        double requestMs = 0.0;
    };

    bool available() const override { return stats().available; }

    virtual Stats stats() const = 0;
    // Waits until the output's availability is the one wanted; false on timeout.
    virtual bool waitForAvailable(bool available, std::chrono::milliseconds timeout) const = 0;
    // The sound server this output talks to, for messages and figures.
    virtual const char* serverKind() const = 0;
};

// A PipeWire daemon answers on the session's socket (PIPEWIRE_REMOTE in
// PIPEWIRE_RUNTIME_DIR or XDG_RUNTIME_DIR, as libpipewire finds it).
bool pipeWireIsRunning();

// The program's sound output: a native PipeWire stream where a PipeWire daemon
// runs (its PulseAudio emulation reports the stream position only in whole graph
// cycles), PulseAudio everywhere else. Without a sink in the options, PULSE_SINK
// names it, as for any PulseAudio program.
std::unique_ptr<StreamSoundOutput> openStreamSoundOutput(StreamSoundOutput::Options options = {});
