// SPDX-License-Identifier: GPL-3.0-or-later
// Placing sounds in the stream: the mixer's cut-off and the clock that maps
// stream frames to the monotonic clock, both deterministic.
#include "BeepMixer.h"
#include "RoundTripFilter.h"
#include "StreamClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Every frame of the sound tells which sound it is and where in it: frame i of
// sound `id` is id + i / 100000, the same on both channels.
std::shared_ptr<const BeepSound> numberedSound(int id, std::size_t frames) {
    auto sound = std::make_shared<BeepSound>();
    sound->sampleRate = 44100;
    for (std::size_t i = 0; i < frames; ++i) {
        const float value = float(id) + float(i) / 100000.0f;
        sound->samples.push_back(value);
        sound->samples.push_back(value);
    }
    return sound;
}

// What the stream should hold: sound `id` from its frame `offset` on over
// [from, to); everything outside the segments is silence.
struct Segment {
    std::int64_t from;
    std::int64_t to;
    int id;
    std::int64_t offset;
};

} // namespace

TEST(BeepMixer, ANewSoundCutsOffTheOneStillPlayingAtItsOnset) {
    constexpr std::size_t Long = 11025;  // 250 ms at 44.1 kHz
    constexpr std::int64_t Apart = 2205; // 50 ms
    struct Step {
        int id;
        std::int64_t start;
        std::int64_t scheduledBefore; // the frame the stream has been rendered to then
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<Segment> expected;
    };
    const std::vector<Row> rows = {
        {"second call 50 ms after the first, the first already playing",
         {{1, 1000, 0}, {2, 1000 + Apart, 1500}},
         {{1000, 1000 + Apart, 1, 0}, {1000 + Apart, 1000 + Apart + Long, 2, 0}}},
        {"both scheduled before either starts",
         {{1, 1000, 0}, {2, 1000 + Apart, 0}},
         {{1000, 1000 + Apart, 1, 0}, {1000 + Apart, 1000 + Apart + Long, 2, 0}}},
        {"the sound ends before the next onset: silence between",
         {{1, 1000, 0}, {2, 1000 + Long + 500, 2000}},
         {{1000, 1000 + Long, 1, 0}, {1000 + Long + 500, 1000 + 2 * Long + 500, 2, 0}}},
        {"a newer call for an earlier onset replaces one still waiting",
         {{1, 5000, 0}, {2, 3000, 100}},
         {{3000, 3000 + Long, 2, 0}}},
        {"a newer call for the same onset replaces it",
         {{1, 3000, 0}, {2, 3000, 0}},
         {{3000, 3000 + Long, 2, 0}}},
        {"three calls in quick succession",
         {{1, 1000, 0}, {2, 1100, 1050}, {3, 1101, 1050}},
         {{1000, 1100, 1, 0}, {1100, 1101, 2, 0}, {1101, 1101 + Long, 3, 0}}},
    };
    // Uneven block sizes, so that onsets and cut-offs fall inside, at the start of
    // and at the end of blocks.
    const std::size_t blocks[] = {1, 441, 1000, 7, 4096, 333};
    constexpr std::int64_t Total = 30000;

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BeepMixer mixer;
        std::vector<float> stream(Total * 2, -1.0f);
        std::int64_t rendered = 0;
        std::size_t step = 0;
        for (std::size_t block = 0; rendered < Total; ++block) {
            while (step < row.steps.size() && row.steps[step].scheduledBefore <= rendered) {
                mixer.schedule(numberedSound(row.steps[step].id, Long), row.steps[step].start);
                ++step;
            }
            // A block ends where the next call comes, as the stream's blocks end
            // wherever they do when a call arrives.
            std::int64_t limit = Total;
            if (step < row.steps.size())
                limit = row.steps[step].scheduledBefore;
            const auto count = std::min<std::int64_t>(
                limit - rendered, static_cast<std::int64_t>(blocks[block % std::size(blocks)]));
            mixer.render(&stream[static_cast<std::size_t>(rendered) * 2], rendered,
                         static_cast<std::size_t>(count));
            rendered += count;
        }
        EXPECT_TRUE(mixer.idle());

        int mismatches = 0;
        for (std::int64_t frame = 0; frame < Total; ++frame) {
            float expected = 0.0f;
            for (const Segment& segment : row.expected)
                if (frame >= segment.from && frame < segment.to)
                    expected = float(segment.id) +
                               float(segment.offset + frame - segment.from) / 100000.0f;
            for (int channel = 0; channel < 2; ++channel) {
                const float got = stream[static_cast<std::size_t>(frame) * 2 + channel];
                if (got != expected && ++mismatches <= 3)
                    ADD_FAILURE() << "frame " << frame << " channel " << channel << ": " << got
                                  << " instead of " << expected;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

namespace {

constexpr int Rate = 44100;
constexpr std::int64_t NsPerSecond = 1'000'000'000;
constexpr std::int64_t Observation = NsPerSecond / 10;

// A simulated sound card: runs `drift` faster than the monotonic clock; its
// position reports jitter by up to half a frame, and now and then one is late by
// nearly a millisecond (the server was busy between measuring and stamping).
struct SimulatedStream {
    double drift;
    double shift = 0.0; // frames lost to a stall
    std::mt19937 random{42};
    int reports = 0;

    double truth(std::int64_t ns) const {
        return double(ns) * Rate * (1.0 + drift) / NsPerSecond - shift;
    }
    double report(std::int64_t ns) {
        std::uniform_real_distribution<double> jitter(-0.5, 0.5);
        return truth(ns) + jitter(random) + (++reports % 37 == 0 ? 40.0 : 0.0);
    }
};

// How long a device that stands still for stallNs from each of stallsAt has
// stood by time ns.
template <typename Starts>
std::int64_t stalledBefore(std::int64_t ns, const Starts& stallsAt, std::int64_t stallNs) {
    std::int64_t stalled = 0;
    for (const std::int64_t at : stallsAt)
        stalled += std::clamp(ns - at, std::int64_t{0}, stallNs);
    return stalled;
}

} // namespace

TEST(StreamClock, FollowsTheCardsDriftWithoutPassingOnItsJitter) {
    for (const double ppm : {0.0, 80.0, -150.0}) {
        SCOPED_TRACE(ppm);
        SimulatedStream card{ppm * 1e-6};
        StreamClock clock(Rate);
        double worstPlacement = 0.0;
        double worstSpacing = 0.0;
        for (std::int64_t ns = 0; ns <= 120 * NsPerSecond; ns += Observation) {
            clock.observe(ns, card.report(ns), false);
            if (ns < 30 * NsPerSecond)
                continue;
            // A beep due 80 ms ahead, and the one after it half a second later.
            const std::int64_t due = ns + 80'000'000;
            const std::int64_t next = due + NsPerSecond / 2;
            worstPlacement =
                std::max(worstPlacement, std::abs(clock.frameAt(due) - card.truth(due)));
            worstSpacing =
                std::max(worstSpacing, std::abs((clock.frameAt(next) - clock.frameAt(due)) -
                                                (card.truth(next) - card.truth(due))));
        }
        EXPECT_LT(worstPlacement, 1.0) << "frames";
        EXPECT_LT(worstSpacing, 0.1) << "frames";
        EXPECT_NEAR(clock.driftPpm(), ppm, 3.0);
        EXPECT_EQ(clock.reanchors(), 0);
    }
}

// A server that moves the read position only in whole graph cycles (PipeWire's
// PulseAudio emulation: 1024 frames at 48 kHz) and stamps each report when it
// answers: every report lags the truth by anything up to a cycle, 21 ms.
TEST(StreamClock, AveragesReportsThatMoveInWholeGraphCycles) {
    constexpr int GraphRate = 48000;
    constexpr double Cycle = 1024.0;
    for (const double ppm : {0.0, 60.0}) {
        SCOPED_TRACE(ppm);
        std::mt19937 random{7};
        std::uniform_int_distribution<std::int64_t> wakeUp(0, 3'000'000);
        const auto truth = [&](std::int64_t ns) {
            return double(ns) * GraphRate * (1.0 + ppm * 1e-6) / NsPerSecond;
        };
        StreamClock clock(GraphRate);
        double worstSpacing = 0.0;
        std::int64_t ns = 0;
        for (int report = 0; report < 1200; ++report) {
            ns = report * Observation + wakeUp(random);
            clock.observe(ns, std::floor(truth(ns) / Cycle) * Cycle, false);
            if (report < 300)
                continue;
            const std::int64_t due = ns + 150'000'000;
            const std::int64_t next = due + NsPerSecond / 2;
            worstSpacing =
                std::max(worstSpacing, std::abs((clock.frameAt(next) - clock.frameAt(due)) -
                                                (truth(next) - truth(due))));
        }
        EXPECT_EQ(clock.reanchors(), 0) << "a lagging report is no jump";
        EXPECT_LT(worstSpacing * 1000.0 / GraphRate, 0.05)
            << "ms between beeps half a second apart";
        // Known to be of the cycle's order: the mapping sits within the cycle, so
        // the reports scatter up to about half a cycle (10.7 ms) either side.
        EXPECT_GT(clock.scatterMs(), 8.0);
    }
}

TEST(StreamClock, ReanchorsWhenTheStreamPositionJumps) {
    struct Row {
        const char* name;
        double jump;           // frames the stream falls behind
        bool reportedUnderrun; // the server said it underran
        int observationsToFollow;
        int reanchors;
    };
    const Row rows[] = {
        {"a stall after an underrun is followed at once", 7717.0, true, 1, 1},
        {"a small stall after an underrun is followed at once", 40.0, true, 1, 1},
        {"a jump without a stream event waits for three reports that agree", 7717.0, false, 3, 1},
        {"an underrun that kept the position changes nothing", 0.0, true, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SimulatedStream card{50e-6};
        StreamClock clock(Rate);
        std::int64_t ns = 0;
        for (; ns < 20 * NsPerSecond; ns += Observation)
            clock.observe(ns, card.truth(ns), false);
        const std::int64_t laterBeep = 25 * NsPerSecond;
        const double before = clock.frameAt(laterBeep);

        card.shift = row.jump;
        for (int i = 0; i < row.observationsToFollow; ++i, ns += Observation)
            clock.observe(ns, card.truth(ns), row.reportedUnderrun && i == 0);
        EXPECT_NEAR(clock.frameAt(laterBeep), card.truth(laterBeep), 1.0);
        EXPECT_EQ(clock.reanchors(), row.reanchors);
        if (row.jump == 0.0) {
            EXPECT_NEAR(clock.frameAt(laterBeep), before, 0.01);
        }
    }
}

// A device that stops taking frames for a while (a USB hiccup, a drained pipe):
// while it stalls, the reports show the stream's position standing still, and after
// it every frame is heard that much later. Each stall is followed within a few
// reports, however long it was and however many came before; the reports taken
// while it stood still must not make the clock wary of the jump after it.
TEST(StreamClock, FollowsEveryStallWhateverItsLengthOrCount) {
    struct Row {
        const char* name;
        std::int64_t reportEveryNs;
        std::int64_t stallNs;
        // Every other report this much sooner: the server's wake-ups move them.
        std::int64_t soonerNs = 0;
    };
    const Row rows[] = {
        {"100 ms stalls, ten reports a second", NsPerSecond / 10, 100'000'000},
        {"100 ms stalls, two reports a second", NsPerSecond / 2, 100'000'000},
        {"1.5 s stalls, ten reports a second", NsPerSecond / 10, 1'500'000'000},
        {"1.5 s stalls, two reports a second", NsPerSecond / 2, 1'500'000'000},
        {"30 ms stalls, ten reports a second", NsPerSecond / 10, 30'000'000},
        {"1.5 s stalls, reports 40 and 60 ms apart", 60'000'000, 1'500'000'000, 20'000'000},
        // As the PulseAudio output asks for them while the clock is unsure.
        {"100 ms stalls, reports 10 ms apart", 10'000'000, 100'000'000},
        {"1.5 s stalls, reports 10 and 12 ms apart", 12'000'000, 1'500'000'000, 2'000'000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        constexpr double Drift = 80e-6;
        // Three stalls, each well after the clock has followed the one before and
        // has learnt the drift (ten reports a second for the first 30 s, as the
        // PulseAudio output asks for them).
        const std::int64_t stallsAt[] = {40 * NsPerSecond + 37'000'000,
                                         55 * NsPerSecond + 61'000'000,
                                         70 * NsPerSecond + 13'000'000};
        const auto truth = [&](std::int64_t ns) {
            return double(ns - stalledBefore(ns, stallsAt, row.stallNs)) * Rate * (1.0 + Drift) /
                   NsPerSecond;
        };
        std::mt19937 random{3};
        std::uniform_real_distribution<double> jitter(-0.5, 0.5);
        StreamClock clock(Rate);
        int reportsSinceStall = -1;
        int worstReports = 0;
        int reanchorsBeforeStall = 0;
        for (std::int64_t ns = 0, k = 0; ns <= 85 * NsPerSecond;
             ns +=
             ns < 30 * NsPerSecond ? Observation : row.reportEveryNs - (k++ % 2) * row.soonerNs) {
            clock.observe(ns, truth(ns) + jitter(random), false);
            bool stalling = false;
            for (const std::int64_t at : stallsAt) {
                stalling = stalling || (ns >= at && ns < at + row.stallNs);
                // A stall that began after the last report counts from this one.
                if (ns >= at && ns - row.reportEveryNs < at + row.stallNs)
                    reportsSinceStall = 0;
            }
            // While the device stands there is no position to anchor on.
            if (stalling) {
                EXPECT_EQ(clock.reanchors(), reanchorsBeforeStall)
                    << "anchored at " << double(ns) / NsPerSecond << " s, in a stall";
                continue;
            }
            reanchorsBeforeStall = clock.reanchors();
            // A beep due 150 ms from now, placed by the clock: where it is heard
            // unless the device stalls again before it.
            const std::int64_t due = ns + 150'000'000;
            const double heard = truth(ns) + double(due - ns) * Rate * (1.0 + Drift) / NsPerSecond;
            const bool placed = std::abs(clock.frameAt(due) - heard) < 1.0;
            if (reportsSinceStall >= 0) {
                ++reportsSinceStall;
                if (placed)
                    reportsSinceStall = -1;
                else
                    worstReports = std::max(worstReports, reportsSinceStall);
            } else if (ns > 30 * NsPerSecond) {
                EXPECT_TRUE(placed) << "at " << double(ns) / NsPerSecond
                                    << " s: " << clock.frameAt(due) - heard << " frames off";
            }
            ASSERT_LE(reportsSinceStall, 4)
                << "not followed at " << double(ns) / NsPerSecond
                << " s: " << clock.frameAt(due) - heard << " frames off";
        }
        EXPECT_LE(worstReports, 3) << "reports after a stall before it was followed";
        EXPECT_NEAR(clock.driftPpm(), Drift * 1e6, 5.0);
    }
}

TEST(StreamClock, IgnoresAStrayReport) {
    SimulatedStream card{0.0};
    StreamClock clock(Rate);
    std::int64_t ns = 0;
    for (; ns < 20 * NsPerSecond; ns += Observation)
        clock.observe(ns, card.truth(ns), false);
    const std::int64_t laterBeep = 25 * NsPerSecond;
    const double before = clock.frameAt(laterBeep);
    clock.observe(ns, card.truth(ns) + 500.0, false);
    for (int i = 0; i < 5; ++i) {
        ns += Observation;
        clock.observe(ns, card.truth(ns), false);
    }
    EXPECT_NEAR(clock.frameAt(laterBeep), before, 0.05);
    EXPECT_EQ(clock.reanchors(), 0);
}

// A report held up on its way is dropped, against the fastest recent round trip;
// a server that has become slower for good is followed after a window of
// reports, so the mapping is never left without reports.
TEST(RoundTripFilter, DropsAHeldUpReportButFollowsASlowerServer) {
    constexpr std::int64_t Us = 1000;
    RoundTripFilter filter;
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(filter.accept(300 * Us + (i % 3) * 100 * Us)) << "steady, report " << i;
    EXPECT_FALSE(filter.accept(2'500 * Us)) << "one held up 2.2 ms";
    EXPECT_TRUE(filter.accept(1'200 * Us)) << "within 1 ms of the fastest";
    EXPECT_TRUE(filter.accept(300 * Us));

    // From now on every round trip takes 2.5 ms or more.
    int dropped = 0;
    while (!filter.accept(2'500 * Us + (dropped % 2) * 200 * Us)) {
        ++dropped;
        ASSERT_LE(dropped, static_cast<int>(RoundTripFilter::Window)) << "never followed";
    }
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(filter.accept(2'500 * Us + (i % 2) * 200 * Us)) << "slower, report " << i;
    EXPECT_FALSE(filter.accept(4'000 * Us)) << "held up against the new pace";

    filter.reset();
    EXPECT_TRUE(filter.accept(9'000 * Us)) << "a new stream starts afresh";
}

// A card made of a pipe and a reader that takes a millisecond at a time, as the
// paced test device is: its position reports step by a frame, and now and then
// a few in a row count a millisecond more in the device than it holds. A whole
// 20-minute test at +100 ppm, reports asked for as the PulseAudio output asks for
// them, each beep placed again after every report until the device takes it:
// after the first minute no interval between two beeps may be off by 0.05 ms
// (half what the beat is held to on the device), and a stall costs at most the
// interval across it, whatever the reports while the device refills showed.
TEST(StreamClock, KeepsTheBeatOfADeviceThatMiscountsAMillisecond) {
    constexpr int DeviceRate = 48000;
    constexpr double Drift = 100e-6;
    constexpr std::int64_t Beat = NsPerSecond / 2;
    constexpr std::int64_t Lead = 260'000'000;
    constexpr std::int64_t Taken = 100'000'000; // before it is heard
    constexpr std::int64_t StallNs = 100'000'000;
    constexpr std::int64_t RefillNs = 50'000'000; // after a stall, reports a millisecond behind
    struct Row {
        const char* name;
        std::vector<std::int64_t> stallsAt;
    };
    const Row rows[] = {
        {"no event", {}},
        {"two 100 ms stalls", {300 * NsPerSecond + 300'000'000, 900 * NsPerSecond + 300'000'000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto stalled = [&](std::int64_t ns) {
            return stalledBefore(ns, row.stallsAt, StallNs);
        };
        const auto truth = [&](std::int64_t ns) {
            return double(ns - stalled(ns)) * DeviceRate * (1.0 + Drift) / NsPerSecond;
        };
        std::mt19937 random{11};
        std::uniform_real_distribution<double> frame(-0.5, 0.5);
        std::uniform_int_distribution<std::int64_t> wakeUp(-3'000'000, 3'000'000);
        StreamClock clock(DeviceRate);

        struct Beep {
            std::int64_t due;
            double placed = 0.0;
        };
        std::vector<Beep> beeps;
        std::int64_t nextAsk = 123'000'000;
        std::int64_t anchoredAt = 0;
        int reports = 0;
        int behindLeft = 0;
        for (std::int64_t ns = 0; ns < 1200 * NsPerSecond;) {
            // Four reports in a row a millisecond behind every 47 s or so, and
            // every report while the device fills again after a stall.
            if (++reports % 117 == 0)
                behindLeft = 4;
            const bool justAfterStall =
                std::any_of(row.stallsAt.begin(), row.stallsAt.end(), [&](std::int64_t at) {
                    return ns >= at + StallNs && ns < at + StallNs + RefillNs;
                });
            double reported = truth(ns) + frame(random);
            if (behindLeft > 0 || justAfterStall) {
                reported -= DeviceRate / 1000.0;
                behindLeft = std::max(0, behindLeft - 1);
            }
            const int reanchors = clock.reanchors();
            clock.observe(ns, reported, false);
            if (reanchors != clock.reanchors() || reports == 1)
                anchoredAt = ns;
            // Every beep the device has not yet taken follows the mapping.
            for (Beep& beep : beeps)
                if (beep.due - Taken > ns)
                    beep.placed = clock.frameAt(beep.due);
            const std::int64_t pace = clock.reportSoon()                   ? 10'000'000
                                      : ns - anchoredAt < 30 * NsPerSecond ? 100'000'000
                                                                           : 400'000'000;
            // The server's wake-ups move a report by up to 3 ms, a quick one by 0.3 ms.
            const std::int64_t next = ns + pace + wakeUp(random) / (pace == 10'000'000 ? 10 : 1);
            for (; nextAsk < next; nextAsk += Beat)
                beeps.push_back({nextAsk + Lead, clock.frameAt(nextAsk + Lead)});
            ns = next;
        }

        double worst = 0.0;
        double worstAt = 0.0;
        int overs = 0;
        for (std::size_t k = 1; k < beeps.size(); ++k) {
            const Beep& before = beeps[k - 1];
            const Beep& beep = beeps[k];
            if (before.due < 60 * NsPerSecond)
                continue;
            // The interval across a stall that came after the device took the
            // beep before it is the stall's own.
            if (stalled(beep.due) != stalled(before.due - Taken))
                continue;
            const double error =
                (beep.placed - before.placed) - (truth(beep.due) - truth(before.due));
            const double ms = error * 1000.0 / DeviceRate;
            if (std::abs(ms) > worst) {
                worst = std::abs(ms);
                worstAt = double(beep.due) / NsPerSecond;
            }
            if (std::abs(ms) > 0.05 && ++overs <= 5)
                ADD_FAILURE() << "interval before the beep due at "
                              << double(beep.due) / NsPerSecond << " s: " << ms << " ms";
        }
        std::printf("%s: worst interval %.4f ms, before the beep due at %.1f s\n", row.name, worst,
                    worstAt);
        EXPECT_EQ(clock.reanchors(), int(row.stallsAt.size()));
    }
}
