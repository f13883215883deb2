// SPDX-License-Identifier: GPL-3.0-or-later
#include "BeepOnsets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr double ToneHz = 1000.0;
constexpr double RiseSeconds = 0.005;

// Loudness: a beep is 9 dB over the floor, and never quieter than -70 dBFS.
constexpr double OverFloor = 8.0;
constexpr double QuietestPower = 1e-7;
constexpr int ConfirmHops = 20;
constexpr int LoudHopsNeeded = 15;
constexpr int QuietHopsToEnd = 50;
constexpr double LongestBeep = 1.5; // seconds, echo included
// Quiet heard before the floor is trusted: a recording starts with a moment of it.
constexpr int SettlingHops = 20;

// The envelope fit: lags from 20 ms before the loud block to 3 ms after it,
// points from 8 ms before the onset to 7 ms after, before most echoes.
constexpr double SearchBefore = 0.020;
constexpr double SearchAfter = 0.003;
constexpr double FitBefore = 0.008;
constexpr double FitAfter = 0.007;
constexpr double MatchBefore = 0.003;
constexpr double MatchAfter = 0.006;
// What a confirmed beep waits for before it is placed, and what is kept.
constexpr double PlaceAfter = 0.060;
constexpr double HistorySeconds = 0.5;

int roundToInt(double value) {
    return static_cast<int>(std::lround(value));
}

} // namespace

std::vector<float> BeepOnsetDetector::beepWaveform(int rate, double seconds) {
    const int frames = roundToInt(seconds * rate);
    std::vector<float> wave(static_cast<std::size_t>(std::max(frames, 0)));
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double gain =
            t < RiseSeconds ? 0.5 - 0.5 * std::cos(std::numbers::pi * t / RiseSeconds) : 1.0;
        wave[static_cast<std::size_t>(i)] =
            static_cast<float>(gain * std::sin(2.0 * std::numbers::pi * ToneHz * t));
    }
    return wave;
}

BeepOnsetDetector::BeepOnsetDetector(int rate)
    : m_rate(rate), m_hop(std::max(1, roundToInt(rate / 1000.0))) {
    std::size_t size = 1;
    while (size < static_cast<std::size_t>(HistorySeconds * rate))
        size *= 2;
    m_history.assign(size, 0.0f);
    m_mask = size - 1;

    m_waveform = beepWaveform(rate, MatchAfter + 0.002);
    // The envelope at the fit's points, one sample apart, each the mean power of
    // the hop that starts there.
    const int before = roundToInt(FitBefore * rate);
    const int after = roundToInt(FitAfter * rate);
    const std::vector<float> wave = beepWaveform(rate, FitAfter + 0.002);
    for (int k = -before; k < after; ++k) {
        double power = 0;
        for (int j = 0; j < m_hop; ++j) {
            const int at = k + j;
            const double value = at >= 0 && at < static_cast<int>(wave.size())
                                     ? wave[static_cast<std::size_t>(at)]
                                     : 0.0;
            power += value * value;
        }
        m_envelope.push_back(power / m_hop);
    }
}

float BeepOnsetDetector::sampleAt(std::int64_t frame) const {
    if (frame < 0 || frame >= m_frames || m_frames - frame > static_cast<std::int64_t>(m_mask))
        return 0.0f;
    return m_history[static_cast<std::size_t>(frame) & m_mask];
}

void BeepOnsetDetector::feed(const float* samples, std::size_t count) {
    const auto due = static_cast<std::int64_t>(PlaceAfter * m_rate) + m_hop;
    for (std::size_t i = 0; i < count; ++i) {
        const float value = samples[i];
        m_history[static_cast<std::size_t>(m_frames) & m_mask] = value;
        ++m_frames;
        m_hopPower += static_cast<double>(value) * value;
        if (++m_hopFill == m_hop) {
            hopDone(m_hopPower / m_hop);
            m_hopPower = 0;
            m_hopFill = 0;
            while (!m_waiting.empty() && m_frames >= m_waiting.front() + due) {
                m_onsets.push_back(placeOnset(m_waiting.front()));
                m_waiting.erase(m_waiting.begin());
            }
        }
    }
}

void BeepOnsetDetector::finish() {
    for (const std::int64_t candidate : m_waiting)
        m_onsets.push_back(placeOnset(candidate));
    m_waiting.clear();
}

void BeepOnsetDetector::hopDone(double power) {
    const double threshold = std::max(OverFloor * m_floor, QuietestPower);
    const bool loud = m_hops >= SettlingHops && power > threshold;
    switch (m_state) {
    case State::Quiet:
        if (loud) {
            m_state = State::Confirming;
            m_candidate = m_frames - m_hop;
            m_confirmHops = 1;
            m_loudHops = 1;
            break;
        }
        // The floor is the mean power of the quiet over the last 0.1 s or so: a
        // mean, not a minimum, so that a hum's own swing is no beep.
        // Until it has heard 0.1 s, the plain mean of what it heard.
        ++m_hops;
        m_floor += (power - m_floor) / std::min(m_hops, 100);
        break;
    case State::Confirming:
        ++m_confirmHops;
        m_loudHops += loud ? 1 : 0;
        if (m_loudHops >= LoudHopsNeeded) {
            m_waiting.push_back(m_candidate);
            m_state = State::InBeep;
            m_quietHops = 0;
            m_loudPower = power;
        } else if (m_confirmHops >= ConfirmHops) {
            m_state = State::Quiet; // a click, not a beep
        }
        break;
    case State::InBeep:
        m_quietHops = loud ? 0 : m_quietHops + 1;
        m_loudPower = 0.99 * m_loudPower + 0.01 * power;
        if (m_quietHops >= QuietHopsToEnd) {
            m_state = State::Quiet;
        } else if (static_cast<double>(m_frames - m_candidate) > LongestBeep * m_rate) {
            // Far longer than a beep: the hall got louder. Start from its level.
            m_floor = m_loudPower;
            m_state = State::Quiet;
        }
        break;
    }
}

std::int64_t BeepOnsetDetector::placeOnset(std::int64_t candidate) const {
    return matchWaveform(fitEnvelope(candidate));
}

// The lag at which the recording's power envelope best fits a·(beep's) + b,
// over the rise: first on a coarse grid, then sample by sample.
std::int64_t BeepOnsetDetector::fitEnvelope(std::int64_t candidate) const {
    const int before = roundToInt(FitBefore * m_rate);
    const auto first = candidate - static_cast<std::int64_t>(SearchBefore * m_rate);
    const auto last = candidate + static_cast<std::int64_t>(SearchAfter * m_rate);
    const int step = std::max(1, m_rate / 8000);
    const std::int64_t from = first - before - step;
    const auto to = last + step + static_cast<std::int64_t>(m_envelope.size()) + m_hop;

    // Mean power of the hop starting at each frame, through running sums.
    std::vector<double> sums(static_cast<std::size_t>(to - from + 1), 0.0);
    for (std::int64_t n = from; n < to; ++n) {
        const double value = sampleAt(n);
        sums[static_cast<std::size_t>(n - from + 1)] =
            sums[static_cast<std::size_t>(n - from)] + value * value;
    }
    const auto power = [&](std::int64_t n) {
        const auto at = static_cast<std::size_t>(n - from);
        return (sums[at + static_cast<std::size_t>(m_hop)] - sums[at]) / m_hop;
    };

    // How well the envelope at a lag fits a·(the beep's) + b: the squared
    // correlation, which no level of beep or noise changes.
    const auto fit = [&](std::int64_t lag, int stride) {
        double count = 0, sq = 0, sp = 0, spp = 0, sqp = 0, sqq = 0;
        for (std::size_t k = 0; k < m_envelope.size(); k += static_cast<std::size_t>(stride)) {
            const double q = m_envelope[k];
            const double p = power(lag - before + static_cast<std::int64_t>(k));
            count += 1;
            sq += q;
            sp += p;
            spp += p * p;
            sqp += q * p;
            sqq += q * q;
        }
        const double covariance = sqp - sq * sp / count;
        const double varianceQ = sqq - sq * sq / count;
        const double varianceP = spp - sp * sp / count;
        if (covariance <= 0 || varianceQ <= 0 || varianceP <= 0)
            return 0.0;
        return covariance * covariance / (varianceQ * varianceP);
    };

    std::int64_t best = candidate;
    double bestFit = -1;
    for (std::int64_t lag = first; lag <= last; lag += step) {
        const double r = fit(lag, step);
        if (r > bestFit) {
            bestFit = r;
            best = lag;
        }
    }
    const std::int64_t coarse = best;
    bestFit = -1;
    for (std::int64_t lag = coarse - step; lag <= coarse + step; ++lag) {
        const double r = fit(lag, 1);
        if (r > bestFit) {
            bestFit = r;
            best = lag;
        }
    }
    return best;
}

// The frame within a tone period of `around` where the beep's waveform, at
// the level that fits best, leaves the least of the recording unexplained over
// a fixed stretch around the rise: the amplitude is free, so the window's own
// energy decides nothing, and a start one period late or early, with its
// weaker or stronger rise, fits worse.
std::int64_t BeepOnsetDetector::matchWaveform(std::int64_t around) const {
    const int period = std::max(1, roundToInt(m_rate / ToneHz));
    const std::int64_t from = around - roundToInt(MatchBefore * m_rate);
    const std::int64_t to = around + roundToInt(MatchAfter * m_rate);
    std::vector<double> stretch;
    for (std::int64_t n = from; n < to; ++n)
        stretch.push_back(sampleAt(n));
    std::int64_t best = around;
    double bestScore = -1;
    for (std::int64_t lag = around - period; lag <= around + period; ++lag) {
        double dot = 0, energy = 0;
        for (std::int64_t n = std::max(from, lag); n < to; ++n) {
            const auto k = static_cast<std::size_t>(n - lag);
            if (k >= m_waveform.size())
                break;
            dot += stretch[static_cast<std::size_t>(n - from)] * m_waveform[k];
            energy += static_cast<double>(m_waveform[k]) * m_waveform[k];
        }
        if (dot <= 0 || energy <= 0)
            continue;
        const double score = dot * dot / energy;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}
