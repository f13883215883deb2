#include "StreamClock.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double NsPerSecond = 1e9;
// Loop gains per observation (about ten a second): a time constant of a few
// seconds, critically damped (integral gain = proportional gain squared / 4).
constexpr double PhaseGain = 1.0 / 16;
constexpr double DriftGain = PhaseGain * PhaseGain / 4;
constexpr double NominalObservationSeconds = 0.1;
// Errors beyond this are jumps of the stream, not jitter; right after an underrun
// a smaller error is believed too.
constexpr double JumpSeconds = 0.002;
constexpr double JumpAfterUnderrunSeconds = 0.0005;
// Two large errors this close together are one real jump.
constexpr double SameJumpSeconds = 0.001;
// No sound card is this far off; a larger estimate would be a fault.
constexpr double MaxDrift = 1e-3;

} // namespace

StreamClock::StreamClock(int sampleRate) : m_rate(sampleRate) {}

double StreamClock::frameAt(std::int64_t ns) const {
    return m_anchorFrame + double(ns - m_anchorNs) * m_rate * (1.0 + m_drift) / NsPerSecond;
}

void StreamClock::anchor(std::int64_t ns, double frame) {
    m_anchorNs = ns;
    m_anchorFrame = frame;
    m_errorCount = 0;
    m_jumpPending = false;
}

void StreamClock::observe(std::int64_t ns, double heardFrame, bool afterUnderrun) {
    if (!m_anchored) {
        m_anchored = true;
        anchor(ns, heardFrame);
        return;
    }
    const double error = heardFrame - frameAt(ns);
    if (std::abs(error) > (afterUnderrun ? JumpAfterUnderrunSeconds : JumpSeconds) * m_rate) {
        const bool confirmed =
            m_jumpPending && std::abs(error - m_pendingJump) < SameJumpSeconds * m_rate;
        if (afterUnderrun || confirmed) {
            anchor(ns, heardFrame);
            ++m_reanchors;
        } else {
            m_jumpPending = true;
            m_pendingJump = error;
        }
        return;
    }
    m_jumpPending = false;

    m_errors[static_cast<std::size_t>(m_errorCount % int(m_errors.size()))] = error;
    ++m_errorCount;
    const auto count = static_cast<std::size_t>(std::min(m_errorCount, int(m_errors.size())));
    std::array<double, 5> sorted = m_errors;
    std::nth_element(sorted.begin(), sorted.begin() + count / 2, sorted.begin() + count);
    const double filtered = sorted[count / 2];

    // Rebase the mapping on this observation, then nudge it and its rate.
    m_anchorFrame = frameAt(ns) + PhaseGain * filtered;
    m_anchorNs = ns;
    m_drift = std::clamp(m_drift + DriftGain * filtered / (m_rate * NominalObservationSeconds),
                         -MaxDrift, MaxDrift);
}
