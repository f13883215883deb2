// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TimeBase.h"

#include <QString>

#include <cstdint>

// The high-resolution counter as the rest of the program sees it: its
// frequency, queried once at start-up, a reading, and the seconds between two
// readings. Every measured time in the program comes from here.
class PrecisionClock {
public:
    explicit PrecisionClock(const TimeBase& time);

    // Asks the counter for its frequency; false and zero until this has run.
    void query();

    std::int64_t CounterFrequency = 0;
    bool PrecisionTimerOK = false;
    double OneUs = 0.0; // counts per microsecond; only ever printed

    // Read on every animation pass: no allocation, no lock.
    CounterValue ReadCounter() const noexcept;

    // (later - earlier) / CounterFrequency in 80-bit extended precision, which
    // holds every 64-bit count exactly; the counts are subtracted before the
    // division so that nothing is lost near the top of the range. Without a
    // counter (frequency 0) there are no seconds to measure: it returns 0.
    long double SecondsBetween(CounterValue earlier, CounterValue later) const noexcept;

    // True when there is no counter or it runs below a million counts a second.
    bool warningDue() const;
    // "Warning - Precision Timer Frequency " followed by the frequency as %g and a blank.
    QString warningText() const;

private:
    const TimeBase& m_time;
};
