// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeSoundOutput.h"

// Records each beep instead of playing it, with its due count converted to an output frame. A play
// first spends its virtual time and fails if no output is available, then decodes a file not seen
// before, and adds an onset only if no failure is set.
FakeSoundOutput::FakeSoundOutput(std::int64_t countsPerSecond, int sampleRate)
    : m_countsPerSecond(countsPerSecond), m_sampleRate(sampleRate) {}

void FakeSoundOutput::prepare(const QString& path) {
    m_prepared.insert(path);
    m_decodes.push_back({path, m_onsets.size(), false});
}

void FakeSoundOutput::play(const QString& path, CounterValue dueCount) {
    ++m_calls;
    if (m_time != nullptr)
        m_time->consume(m_playCostNs);
    if (!m_available) {
        ++m_failures;
        throw EMCIDeviceError("No sound output is available");
    }
    // The insert succeeds only the first time, so a file is decoded once, even if this play then
    // fails.
    if (m_prepared.insert(path).second) {
        m_decodes.push_back({path, m_onsets.size(), true});
        if (m_time != nullptr)
            m_time->consume(m_decodeCostNs);
    }
    if (m_failure) {
        ++m_failures;
        throw EMCIDeviceError(m_failure->toStdString());
    }
    // 128 bits: counts times the rate overflows 64 bits after a few days of counting.
    __extension__ using Wide = __int128;
    const Wide scaled = static_cast<Wide>(dueCount) * m_sampleRate;
    const Wide half = m_countsPerSecond / 2;
    // Division truncates toward zero, so half is added away from zero to round to nearest: at
    // 44100 Hz and 1e9 counts per second, count 20000 is 0.882 frames and gives 1, and -20000
    // gives -1.
    const auto offset = static_cast<std::int64_t>((scaled >= 0 ? scaled + half : scaled - half) /
                                                  m_countsPerSecond);
    m_onsets.push_back({path, dueCount, offset});
}
