#pragma once

#include <array>
#include <cstdint>

// Maps the output stream's frame numbers to the monotonic clock, from observations
// "frame F was heard at time T" that the sound server reports a few times a
// second. Each observation moves the mapping only a little, so the server's
// report jitter never reaches the placement of a beep, while a slow
// phase-locked loop follows the drift between the sound card's clock and the
// monotonic clock. A jump of the stream position (an underrun that stalled the
// stream, a move to another device) re-anchors the mapping at once, so at most the
// beep in flight is affected.
class StreamClock {
public:
    explicit StreamClock(int sampleRate);

    // One observation. afterUnderrun: the stream underran since the last one, so a
    // large error is a real jump rather than a stray report.
    void observe(std::int64_t ns, double heardFrame, bool afterUnderrun);

    bool anchored() const { return m_anchored; }
    // The frame that is heard at monotonic time ns. Only valid once anchored.
    double frameAt(std::int64_t ns) const;

    // How much faster the stream runs than the monotonic clock, in parts per million.
    double driftPpm() const { return m_drift * 1e6; }
    int reanchors() const { return m_reanchors; }

private:
    void anchor(std::int64_t ns, double frame);

    double m_rate;
    bool m_anchored = false;
    std::int64_t m_anchorNs = 0;
    double m_anchorFrame = 0.0;
    double m_drift = 0.0;
    int m_reanchors = 0;

    // Recent errors: their median keeps a single stray report out of the loop.
    std::array<double, 5> m_errors{};
    int m_errorCount = 0;
    // A large error waits for a second one that confirms it.
    bool m_jumpPending = false;
    double m_pendingJump = 0.0;
};
