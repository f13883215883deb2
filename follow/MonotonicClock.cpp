// SPDX-License-Identifier: GPL-3.0-or-later
#include "MonotonicClock.h"

#include <ctime>

// Joins both clock fields into one count: 2 s and 5 ns give 2'000'000'005.
MonotonicNs monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<MonotonicNs>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
