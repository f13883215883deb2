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

// The envelope fit: lags from 20 ms before the loud block to 3 ms after it,
// points from 8 ms before the onset to 12 ms after.
constexpr double SearchBefore = 0.020;
constexpr double SearchAfter = 0.003;
constexpr double FitBefore = 0.008;
constexpr double FitAfter = 0.012;
constexpr double MatchSeconds = 0.020;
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

    m_waveform = beepWaveform(rate, MatchSeconds);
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
    const bool loud = m_floor >= 0 && power > threshold;
    switch (m_state) {
    case State::Quiet:
        if (loud) {
            m_state = State::Confirming;
            m_candidate = m_frames - m_hop;
            m_confirmHops = 1;
            m_loudHops = 1;
            break;
        }
        // The floor follows the quiet quickly down and slowly up, so a loud
        // stretch that is not a beep does not lift it far.
        if (m_floor < 0)
            m_floor = power;
        else if (power < m_floor)
            m_floor = 0.7 * m_floor + 0.3 * power;
        else
            m_floor = 0.995 * m_floor + 0.005 * power;
        break;
    case State::Confirming:
        ++m_confirmHops;
        m_loudHops += loud ? 1 : 0;
        if (m_loudHops >= LoudHopsNeeded) {
            m_waiting.push_back(m_candidate);
            m_state = State::InBeep;
            m_quietHops = 0;
        } else if (m_confirmHops >= ConfirmHops) {
            m_state = State::Quiet; // a click, not a beep
        }
        break;
    case State::InBeep:
        m_quietHops = loud ? 0 : m_quietHops + 1;
        if (m_quietHops >= QuietHopsToEnd)
            m_state = State::Quiet;
        break;
    }
}

std::int64_t BeepOnsetDetector::placeOnset(std::int64_t candidate) const {
    return matchWaveform(fitEnvelope(candidate));
}

// The lag at which the recording's power envelope best fits a·(beep's) + b,
// by least squares over the rise: first on a coarse grid, then sample by sample.
std::int64_t BeepOnsetDetector::fitEnvelope(std::int64_t candidate) const {
    const int before = roundToInt(FitBefore * m_rate);
    const auto first = candidate - static_cast<std::int64_t>(SearchBefore * m_rate);
    const auto last = candidate + static_cast<std::int64_t>(SearchAfter * m_rate);
    const std::int64_t from = first - before;
    const auto to = last + static_cast<std::int64_t>(m_envelope.size()) + m_hop;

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

    const auto residual = [&](std::int64_t lag, int step) {
        double count = 0, sq = 0, sp = 0, spp = 0, sqp = 0, sqq = 0;
        for (std::size_t k = 0; k < m_envelope.size(); k += static_cast<std::size_t>(step)) {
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
        const double variance = sqq - sq * sq / count;
        if (covariance <= 0 || variance <= 0)
            return std::numeric_limits<double>::infinity();
        return spp - sp * sp / count - covariance * covariance / variance;
    };

    const int step = std::max(1, m_rate / 8000);
    std::int64_t best = candidate;
    double bestResidual = std::numeric_limits<double>::infinity();
    for (std::int64_t lag = first; lag <= last; lag += step) {
        const double r = residual(lag, step);
        if (r < bestResidual) {
            bestResidual = r;
            best = lag;
        }
    }
    const std::int64_t coarse = best;
    bestResidual = std::numeric_limits<double>::infinity();
    for (std::int64_t lag = coarse - step; lag <= coarse + step; ++lag) {
        const double r = residual(lag, 1);
        if (r < bestResidual) {
            bestResidual = r;
            best = lag;
        }
    }
    return best;
}

// The frame within half a tone period of `around` where the recording matches
// the beep's waveform best, by normalised correlation.
std::int64_t BeepOnsetDetector::matchWaveform(std::int64_t around) const {
    const int half = std::max(1, roundToInt(m_rate / ToneHz / 2.0));
    std::int64_t best = around;
    double bestScore = -std::numeric_limits<double>::infinity();
    for (std::int64_t lag = around - half; lag <= around + half; ++lag) {
        double dot = 0, energy = 0;
        for (std::size_t k = 0; k < m_waveform.size(); ++k) {
            const double value = sampleAt(lag + static_cast<std::int64_t>(k));
            dot += value * m_waveform[k];
            energy += value * value;
        }
        if (energy <= 0)
            continue;
        const double score = dot / std::sqrt(energy);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}
