// SPDX-License-Identifier: GPL-3.0-or-later
#include "StreamClock.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double NsPerSecond = 1e9;
// Loop gains per observation (two to ten a second) for reports that scatter less
// than ReferenceScatterSeconds: a time constant of a few seconds, critically
// damped (integral gain = proportional gain squared / 4).
constexpr double PhaseGain = 1.0 / 16;
constexpr double MinObservationSeconds = 0.05;
constexpr double MaxObservationSeconds = 2.0;
// Reports that scatter more slow the loop with the square of the excess, so that
// each report moves the mapping about as little as a good report would; at most
// down to MinGainScale (graph cycles of 20 ms: a time constant of about a minute).
constexpr double ReferenceScatterSeconds = 0.001;
constexpr double MinGainScale = 1.0 / 1024;
// The scatter estimate is a peak that halves in about ten seconds of reports.
constexpr double ScatterDecay = 0.993;
// After a stream event an error beyond this is the jump.
constexpr double JumpAfterEventSeconds = 0.0005;
// Without an event, a jump is this many reports in a row beyond twice the scatter
// (and beyond JumpSeconds) that agree with each other to within SameJumpSeconds.
constexpr int JumpReports = 3;
constexpr double JumpSeconds = 0.002;
constexpr double SameJumpSeconds = 0.001;
// No sound card is this far off; a larger estimate would be a fault.
constexpr double MaxDrift = 1e-3;

} // namespace

StreamClock::StreamClock(int sampleRate) : m_rate(sampleRate) {}

double StreamClock::frameAt(std::int64_t ns) const {
    return m_anchorFrame + double(ns - m_anchorNs) * m_rate * (1.0 + m_drift) / NsPerSecond;
}

void StreamClock::anchor(std::int64_t ns, double frame) {
    m_anchored = true;
    m_anchorNs = ns;
    m_anchorFrame = frame;
    m_errorCount = 0;
}

void StreamClock::observe(std::int64_t ns, double heardFrame, bool streamEvent) {
    if (!m_anchored)
        return anchor(ns, heardFrame);
    const double error = heardFrame - frameAt(ns);
    if (streamEvent && std::abs(error) > JumpAfterEventSeconds * m_rate) {
        anchor(ns, heardFrame);
        ++m_reanchors;
        return;
    }

    m_errors[static_cast<std::size_t>(m_errorCount % int(m_errors.size()))] = error;
    ++m_errorCount;
    const auto count = static_cast<std::size_t>(std::min(m_errorCount, int(m_errors.size())));

    // The latest reports, newest first; the scatter is taken from the reports
    // before them, so that a jump does not hide itself in it.
    std::array<double, JumpReports> latest{};
    for (int i = 0; i < JumpReports && i < m_errorCount; ++i)
        latest[static_cast<std::size_t>(i)] =
            m_errors[static_cast<std::size_t>((m_errorCount - 1 - i) % int(m_errors.size()))];
    if (m_errorCount >= JumpReports) {
        const double threshold = std::max(JumpSeconds * m_rate, 2.0 * m_scatter);
        const auto [lowest, highest] = std::minmax_element(latest.begin(), latest.end());
        const bool beyond = std::all_of(latest.begin(), latest.end(), [&](double e) {
            return std::abs(e) > threshold && (e > 0) == (error > 0);
        });
        if (beyond && *highest - *lowest < SameJumpSeconds * m_rate) {
            anchor(ns, heardFrame);
            ++m_reanchors;
            return;
        }
        if (m_errorCount > JumpReports)
            m_scatter = std::max(std::abs(latest.back()), m_scatter * ScatterDecay);
    }

    std::array<double, 5> sorted = m_errors;
    std::nth_element(sorted.begin(), sorted.begin() + count / 2, sorted.begin() + count);
    const double filtered = sorted[count / 2];

    // Until the scatter is known from earlier reports the latest ones stand for it,
    // so that the first coarse reports after an anchor do not swing the loop.
    double scatter = m_scatter;
    for (std::size_t i = 0; i < count; ++i)
        scatter = std::max(scatter, std::abs(m_errors[i]));
    const double excess = scatter / (ReferenceScatterSeconds * m_rate);
    const double scale = std::clamp(1.0 / (excess * excess), MinGainScale, 1.0);
    const double phaseGain = PhaseGain * scale;
    const double driftGain = phaseGain * phaseGain / 4;
    // The rate is nudged by the error over the time it built up in, so the loop
    // keeps its damping when reports come less often than ten a second.
    const double sinceLast = std::clamp(double(ns - m_anchorNs) / NsPerSecond,
                                        MinObservationSeconds, MaxObservationSeconds);
    // Rebase the mapping on this observation, then nudge it and its rate.
    m_anchorFrame = frameAt(ns) + phaseGain * filtered;
    m_anchorNs = ns;
    m_drift =
        std::clamp(m_drift + driftGain * filtered / (m_rate * sinceLast), -MaxDrift, MaxDrift);
}
