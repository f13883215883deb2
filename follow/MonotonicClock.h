// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TestSession.h"

#include <functional>

// The clock the results program reads for a tap, and for a bus signal that
// carries no time of its own. Production reads CLOCK_MONOTONIC, the clock the
// test program's times are on; tests hand in one they move by hand.
using MonotonicClock = std::function<MonotonicNs()>;

MonotonicNs monotonicNow();
