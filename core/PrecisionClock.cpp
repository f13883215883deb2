// SPDX-License-Identifier: GPL-3.0-or-later
#include "PrecisionClock.h"

// Turns raw counter readings from a TimeBase into seconds, using the frequency that query()
// stores. Only a reference to the TimeBase is kept, so it must outlive this object.
PrecisionClock::PrecisionClock(const TimeBase& time) : m_time(time) {}

void PrecisionClock::query() {
    std::int64_t frequency = 0;
    PrecisionTimerOK = m_time.queryFrequency(frequency);
    CounterFrequency = frequency;
    // At 1,000,000,000 counts a second this gives 1000.
    OneUs = static_cast<double>(static_cast<long double>(CounterFrequency) * 0.000001L);
}

CounterValue PrecisionClock::ReadCounter() const noexcept {
    return m_time.readCounter();
}

long double PrecisionClock::SecondsBetween(CounterValue earlier,
                                           CounterValue later) const noexcept {
    if (CounterFrequency == 0)
        return 0.0L;
    // Readings passed in the wrong order give a negative time, not an error.
    const long double counts = static_cast<long double>(later) - static_cast<long double>(earlier);
    return counts / static_cast<long double>(CounterFrequency);
}

bool PrecisionClock::warningDue() const {
    // Exactly 1,000,000 counts a second raises no warning; before query() has run, the false flag
    // does.
    return !PrecisionTimerOK || static_cast<long double>(CounterFrequency) < 1000000.0L;
}

QString PrecisionClock::warningText() const {
    return QStringLiteral("Warning - Precision Timer Frequency ") +
           QString::asprintf("%g ", static_cast<double>(CounterFrequency));
}
