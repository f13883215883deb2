// SPDX-License-Identifier: GPL-3.0-or-later
// The lead against devices described report by report: it must always leave room
// to place a beep on time, and move the beat only where the device gives cause.
#include "DeviceLead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace {

constexpr std::int64_t Ms = 1'000'000;

struct Report {
    double configuredMs;
    double measuredMs;
    DeviceLead::Event event = DeviceLead::Event::None;
};

// A pipe refilled a block (43 ms) at a time when a block's room is free: what it
// holds swings between full and a block less, and a report lands anywhere in it.
// While the device stalls it stays full.
double pipeFill(double pipeMs, double phase) {
    constexpr double BlockMs = 42.7;
    return pipeMs - BlockMs * phase;
}

// The unlucky start: the reports before the first beep all land in the lower half of
// the swing (one start in sixteen with four reports).
double lowAtFirst(int k, double phase) {
    return k < 4 ? 0.5 + 0.5 * phase : phase;
}

} // namespace

TEST(DeviceLead, LeavesRoomForABeepAndMovesTheBeatOnlyWhereTheDeviceGivesCause) {
    constexpr double BlockMs = 42.7;
    struct Row {
        const char* name;
        std::function<Report(int, double)> device; // report k, ten a second; a phase in [0, 1)
        int minChanges;
        int maxChanges;
        double leadMs; // at the end; 0: not checked
    };
    using Event = DeviceLead::Event;
    const std::vector<Row> rows = {
        {"a sink that holds no more than it was set up for",
         [](int, double phase) {
             return Report{20.0, 20.0 * phase};
         },
         0, 0, 150.0},
        {"a pipe refilled a block at a time",
         [](int k, double phase) {
             return Report{BlockMs, pipeFill(171.0, lowAtFirst(k, phase))};
         },
         0, 0, 0.0},
        {"the same pipe stalling every 20 s: full while it stands, a jump after",
         [](int k, double phase) {
             if (k % 200 >= 190)
                 return Report{BlockMs, 171.0, k % 200 == 199 ? Event::Disturbed : Event::None};
             return Report{BlockMs, pipeFill(171.0, lowAtFirst(k, phase))};
         },
         0, 0, 0.0},
        {"the same pipe on a busy machine: the server falls behind and it runs low",
         [](int k, double phase) {
             if (k % 37 == 5)
                 return Report{BlockMs, 3.0, Event::Disturbed};
             return Report{BlockMs, pipeFill(171.0, lowAtFirst(k, phase))};
         },
         0, 0, 0.0},
        {"moved at 20 s to a device that holds 341 ms, filling over the first reports",
         [](int k, double phase) {
             if (k < 200)
                 return Report{20.0, 20.0 * phase};
             if (k == 200)
                 return Report{BlockMs, 90.0, Event::Moved};
             if (k == 201)
                 return Report{BlockMs, 250.0};
             return Report{BlockMs, pipeFill(341.0, k == 202 ? 1.0 : phase)};
         },
         1, 1, 0.0},
        // The move the paced device showed: the first report after it comes before
        // the new pipe has filled and shows less than the old lead.
        {"moved from an 85 ms pipe to a 171 ms one that fills over a second",
         [](int k, double phase) {
             if (k < 200)
                 return Report{BlockMs, pipeFill(85.0, phase)};
             if (k < 215)
                 return Report{20.0, 90.0 + 5.0 * (k - 200) - 10.0 * phase,
                               k == 200 ? Event::Moved : Event::None};
             return Report{20.0, pipeFill(171.0, phase)};
         },
         1, 1, 0.0},
        {"moved to a device that holds less: the beat stays",
         [](int k, double phase) {
             if (k < 200)
                 return Report{BlockMs, pipeFill(171.0, lowAtFirst(k, phase))};
             return Report{20.0, 20.0 * phase, k == 200 ? Event::Moved : Event::None};
         },
         0, 0, 0.0},
        // Still within the lead, but with the allowance for a late caller mostly gone.
        {"an underrun after which the server keeps 100 ms more in the device",
         [](int k, double phase) {
             if (k < 300)
                 return Report{20.0, 20.0 * phase};
             return Report{20.0, 120.0, k == 300 ? Event::Disturbed : Event::None};
         },
         1, 1, 120.0 + 20.0 + 50.0},
        {"a device whose fill creeps up by 150 ms without a word",
         [](int k, double phase) {
             return Report{BlockMs, 100.0 + std::min(150.0, k * 0.1) - 5.0 * phase};
         },
         1, 3, 0.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeviceLead lead{DeviceLead::Margins{}};
        std::mt19937 random{7};
        std::uniform_real_distribution<double> phases(0.0, 1.0);
        double peakMs = 0.0; // since the last move
        for (int k = 0; k < 3000; ++k) {
            const Report report = row.device(k, phases(random));
            lead.report(std::llround(report.configuredMs * 1e6),
                        std::llround(report.measuredMs * 1e6), report.event);
            if (report.event == DeviceLead::Event::Moved)
                peakMs = 0.0;
            peakMs = std::max({peakMs, report.configuredMs, report.measuredMs});
            // A beep every half second, the first after four reports (a busy
            // machine drops slow ones).
            if (k % 5 == 3) {
                // A beep on time is placed beyond what the device was seen to hold.
                ASSERT_GE(lead.leadNs(), std::llround(peakMs * 1e6) + 20 * Ms)
                    << "report " << k << ": a beep on time would come late";
                ASSERT_GE(lead.holdingNs(), std::llround(peakMs * 1e6)) << "report " << k;
                lead.placed();
            }
        }
        EXPECT_GE(lead.changes(), row.minChanges);
        EXPECT_LE(lead.changes(), row.maxChanges);
        if (row.leadMs > 0.0) {
            EXPECT_NEAR(double(lead.leadNs()) / 1e6, row.leadMs, 0.001);
        }
    }
}

// A headset that holds more than the largest lead leaves its beeps late rather
// than a beep two seconds after its shuttle.
TEST(DeviceLead, StopsAtTheLargestLead) {
    DeviceLead lead{DeviceLead::Margins{}};
    lead.report(40 * Ms, 2500 * Ms, DeviceLead::Event::None);
    EXPECT_EQ(lead.leadNs(), DeviceLead::Margins{}.maxNs);
    lead.placed();
    lead.report(40 * Ms, 2600 * Ms, DeviceLead::Event::Disturbed);
    EXPECT_EQ(lead.leadNs(), DeviceLead::Margins{}.maxNs);
    EXPECT_EQ(lead.changes(), 0);
}
