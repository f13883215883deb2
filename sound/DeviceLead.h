// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// How long after its due time a beep is heard: the lead. It covers what the device
// holds (frames taken from the stream, not yet heard), the trip of a write to the
// server and an allowance for a caller that comes late. The lead is the beat's
// offset, so every change of it is a bad interval: it is chosen generously while no
// beep has been placed with it (at the start, and after a move to a device that
// needs more), and after that it stays, unless the device is seen to hold so much
// that a beep on time could no longer be placed, or it grows clearly at an underrun
// or a jump, where the beat is broken anyway. It never shrinks: a beat later than
// the device needs costs nothing.
//
// Fed with the server's timing reports; no clock of its own, so it runs in tests as
// it does on the audio thread.
class DeviceLead {
public:
    struct Margins {
        // The least lead; a device that holds less still gets this one.
        std::int64_t askedNs = 150'000'000;
        // A write must reach the server before the device takes the frames it
        // changes: the wake-up of the audio thread and of the server's.
        std::int64_t rewriteNs = 20'000'000;
        // Left over in the lead for a caller that comes late (a tick held up under load).
        std::int64_t lateAllowanceNs = 30'000'000;
        // A device that holds more than this less the margins gets its beeps late,
        // counted as such.
        std::int64_t maxNs = 2'000'000'000;
    };

    enum class Event {
        None,
        Disturbed, // an underrun, or a jump of the stream's position (a stall)
        Moved,     // another device plays the stream from now on
    };

    explicit DeviceLead(Margins margins);

    // One timing report: what the sink says it was set up to hold, and what it holds
    // as measured now; and what happened to the stream since the last report.
    void report(std::int64_t configuredNs, std::int64_t measuredNs, Event event);
    // A beep was placed with the lead as it stands: from now on it is the beat.
    void placed() { m_open = false; }

    std::int64_t leadNs() const { return m_leadNs; }
    // The most the device was seen to hold since the lead was set: frames closer
    // to now than this may already be out of the stream.
    std::int64_t holdingNs() const { return m_peakNs; }
    // Changes of the lead after a beep was placed with it, a move's included.
    int changes() const { return m_changes; }

private:
    std::int64_t leadFor(std::int64_t holdingNs) const;
    void set(std::int64_t leadNs);

    Margins m_margins;
    bool m_started = false;
    bool m_open = true;
    std::int64_t m_leadNs;
    std::int64_t m_peakNs = 0;
    int m_changes = 0;
};
