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
// Reports beyond that bound are held out of the loop and of the scatter until they
// make a jump or the mapping is confirmed by a report within it: so no report taken
// while the device stalled or just after it ever widens the bound.
constexpr int JumpReports = 3;
constexpr double JumpSeconds = 0.002;
constexpr double SameJumpSeconds = 0.001;
// Held out this many in a row without agreeing, over at least this long, the
// reports scatter more widely than thought: the scatter grows to take them. The
// time counts too: while the clock is unsure the reports come in quick
// succession, and a stall of a tenth of a second would otherwise fill the count
// with the positions of a device standing still.
constexpr int WiderScatterReports = 8;
constexpr double WiderScatterSeconds = 0.4;
// The first reports of a stream teach the scatter whatever they show.
constexpr int LearningReports = 5;
// The stream position standing still: over at least this long, it moved less than
// this share of the time passed. The device stalls; such reports say nothing of
// the mapping, and the first report after them that moves again shows where the
// stall left the stream, as after an underrun.
constexpr double StandingSeconds = 0.05;
constexpr double StandingShare = 0.25;
// Reports averaged with equal weight after an anchor.
constexpr int AveragedReports = 16;
// No sound card is this far off; a larger estimate would be a fault.
constexpr double MaxDrift = 1e-3;

} // namespace

StreamClock::StreamClock(int sampleRate) : m_rate(sampleRate) {}

double StreamClock::frameAt(std::int64_t ns) const {
    return m_anchorFrame + double(ns - m_anchorNs) * m_rate * (1.0 + m_drift) / NsPerSecond;
}

bool StreamClock::settling() const {
    return m_anchored && m_sinceAnchor < AveragedReports;
}

void StreamClock::anchor(std::int64_t ns, double frame) {
    m_anchored = true;
    m_anchorNs = ns;
    m_anchorFrame = frame;
    m_errorCount = 0;
    m_heldOutCount = 0;
    m_sinceAnchor = 0;
}

void StreamClock::observe(std::int64_t ns, double heardFrame, bool streamEvent) {
    if (!m_anchored) {
        anchor(ns, heardFrame);
        m_lastNs = m_spanNs = ns;
        m_lastFrame = m_spanFrame = heardFrame;
        return;
    }
    // Once the stream is seen standing, a report that shows it still standing keeps
    // it so however soon it came: taken as the stall's end, it would anchor the
    // mapping on a position that stands, and a beep placed on that mapping would
    // be heard as much too late as the stall had left to run. Otherwise standing is
    // judged over at least StandingSeconds, from the report that began that span,
    // however closely the reports in it came.
    const double sinceLastFrames = double(ns - m_lastNs) * m_rate / NsPerSecond;
    const double spanSeconds = double(ns - m_spanNs) / NsPerSecond;
    const bool standing = m_stalled
                              ? heardFrame - m_lastFrame < StandingShare * sinceLastFrames
                              : spanSeconds >= StandingSeconds &&
                                    heardFrame - m_spanFrame < StandingShare * spanSeconds * m_rate;
    if (m_stalled || spanSeconds >= StandingSeconds) {
        m_spanNs = ns;
        m_spanFrame = heardFrame;
    }
    m_lastNs = ns;
    m_lastFrame = heardFrame;
    const double error = heardFrame - frameAt(ns);
    if (standing && !streamEvent) {
        m_stalled = true;
        return;
    }
    if ((streamEvent || m_stalled) && std::abs(error) > JumpAfterEventSeconds * m_rate) {
        m_stalled = false;
        anchor(ns, heardFrame);
        ++m_reanchors;
        return;
    }
    m_stalled = false;
    ++m_observations;

    const double threshold = std::max(JumpSeconds * m_rate, 2.0 * m_scatter);
    if (m_observations > LearningReports && std::abs(error) > threshold) {
        if (m_heldOutCount == 0)
            m_heldOutSinceNs = ns;
        m_heldOut[static_cast<std::size_t>(m_heldOutCount % int(m_heldOut.size()))] = error;
        ++m_heldOutCount;
        if (m_heldOutCount >= JumpReports) {
            std::array<double, JumpReports> latest{};
            for (int i = 0; i < JumpReports; ++i)
                latest[static_cast<std::size_t>(i)] = m_heldOut[static_cast<std::size_t>(
                    (m_heldOutCount - 1 - i) % int(m_heldOut.size()))];
            const auto [lowest, highest] = std::minmax_element(latest.begin(), latest.end());
            const bool oneSide = (*lowest > 0) == (*highest > 0);
            if (oneSide && *highest - *lowest < SameJumpSeconds * m_rate) {
                anchor(ns, heardFrame);
                ++m_reanchors;
                return;
            }
        }
        if (m_heldOutCount < WiderScatterReports ||
            double(ns - m_heldOutSinceNs) < WiderScatterSeconds * NsPerSecond)
            return;
        for (const double held : m_heldOut)
            m_scatter = std::max(m_scatter, std::abs(held));
    } else if (m_observations > LearningReports) {
        m_scatter = std::max(std::abs(error), m_scatter * ScatterDecay);
    } else {
        m_scatter = std::max(std::abs(error), m_scatter);
    }
    m_heldOutCount = 0;

    m_errors[static_cast<std::size_t>(m_errorCount % int(m_errors.size()))] = error;
    ++m_errorCount;
    const auto count = static_cast<std::size_t>(std::min(m_errorCount, int(m_errors.size())));
    auto sorted = m_errors;
    std::nth_element(sorted.begin(), sorted.begin() + count / 2, sorted.begin() + count);
    const double filtered = sorted[count / 2];

    // Until the scatter is known from earlier reports the latest ones stand for it,
    // so that the first coarse reports after an anchor do not swing the loop.
    double scatter = m_scatter;
    for (std::size_t i = 0; i < count; ++i)
        scatter = std::max(scatter, std::abs(m_errors[i]));
    const double excess = scatter / (ReferenceScatterSeconds * m_rate);
    const double scale = std::clamp(1.0 / (excess * excess), MinGainScale, 1.0);
    const double loopGain = PhaseGain * scale;
    const double driftGain = loopGain * loopGain / 4;
    // Just after an anchor, which rests on one report, the phase is the mean of the
    // reports since: a jump is placed as well as the reports allow within a
    // second or two, rather than over the loop's time constant.
    m_sinceAnchor = std::min(m_sinceAnchor + 1, AveragedReports);
    const double phaseGain = std::max(loopGain, 1.0 / (m_sinceAnchor + 1));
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
