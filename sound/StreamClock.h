// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

// Maps the output stream's frame numbers to the monotonic clock, from observations
// "frame F was heard at time T" that the sound server reports a few times a
// second. A slow phase-locked loop follows the drift between the sound card's
// clock and the monotonic clock and averages the reports, so their jitter never
// reaches the placement of a beep. The loop slows down as far as the reports
// scatter: a server that reports the position only in whole graph cycles (PipeWire
// through its PulseAudio emulation) is averaged over many more reports than one
// whose reports are exact. One report is never taken alone for a jump of the
// stream position: the stream's own events (an underrun, a move to another device,
// a position seen standing still while the device stalled) re-anchor the mapping
// at once, and otherwise only a run of reports that agree on the same new position
// does. Reports off the mapping are held out until then, so how long a stall
// lasted, or how many came before, never changes how soon it is followed.
class StreamClock {
public:
    explicit StreamClock(int sampleRate);

    // One observation. streamEvent: the stream underran or moved since the last
    // one, so a difference from the mapping is a real jump rather than scatter.
    void observe(std::int64_t ns, double heardFrame, bool streamEvent);

    bool anchored() const { return m_anchored; }
    // The frame that is heard at monotonic time ns. Only valid once anchored.
    double frameAt(std::int64_t ns) const;

    // How much faster the stream runs than the monotonic clock, in parts per million.
    double driftPpm() const { return m_drift * 1e6; }
    int reanchors() const { return m_reanchors; }
    // Reports disagree with the mapping, or the stream stood still: the next reports
    // decide whether it jumped, so they are worth asking for soon.
    bool unsure() const { return m_stalled || m_heldOutCount > 0; }
    // The phase is still the mean of the few reports since an anchor: the more come
    // soon, the sooner a beep is placed as well as the reports allow.
    bool settling() const;
    bool reportSoon() const { return unsure() || settling(); }
    // How far the reports scatter about the mapping (a slowly decaying peak), in
    // milliseconds.
    double scatterMs() const { return m_scatter * 1000.0 / m_rate; }

private:
    void anchor(std::int64_t ns, double frame);

    double m_rate;
    bool m_anchored = false;
    std::int64_t m_anchorNs = 0;
    double m_anchorFrame = 0.0;
    double m_drift = 0.0;
    int m_reanchors = 0;
    double m_scatter = 0.0; // frames

    // Recent errors: their median keeps a stray report out of the loop, and a short
    // run of them (a device that counts a millisecond more for a few reports).
    std::array<double, 9> m_errors{};
    int m_errorCount = 0;
    // Reports beyond the jump bound, not yet taken (a jump, or wider scatter).
    std::array<double, 8> m_heldOut{};
    int m_heldOutCount = 0;
    std::int64_t m_heldOutSinceNs = 0; // the first of them
    int m_observations = 0;            // since the first anchor
    int m_sinceAnchor = 0;             // reports taken into the loop since the last anchor
    std::int64_t m_lastNs = 0;
    double m_lastFrame = 0.0;
    std::int64_t m_spanNs = 0; // where the span that standing is judged over began
    double m_spanFrame = 0.0;
    bool m_stalled = false;
};
