// SPDX-License-Identifier: GPL-3.0-or-later
// The PulseAudio output on a sound device with a clock of its own: a pipe sink
// drained by the paced reader (tests/support/PacedSink.h), which drifts, stalls, or
// holds far more than its sink reports, as real laptops' cards, USB docks and
// Bluetooth headsets do. The reader's recording is on the monotonic clock, so each
// beep's heard time can be set against the time it was due. Skipped where PipeWire
// runs (the program does not use this output there) or no PulseAudio server is
// reachable.
#include "ChildProcess.h"
#include "PacedSink.h"
#include "PulseSoundOutput.h"
#include "SystemTimeBase.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

using namespace std::chrono_literals;

namespace {

constexpr std::int64_t NsPerSecond = 1'000'000'000;
constexpr std::int64_t IntervalNs = NsPerSecond;
// The pipe sink refills its FIFO a page (43 ms) at a time; four pages ride out the
// sound server held up by a busy machine for 120 ms, which would otherwise be
// heard as stalls of the device that were never asked for.
constexpr int RoomyPipeBytes = 16384;
// On the beat, within the first seconds after an anchor: a jump is placed from the
// reports after it, which scatter by a millisecond or two on a pipe sink (the
// reader takes a millisecond at a time, and a busy machine delays the server).
// Off the beat is a whole stall or device latency: 100 ms and more.
constexpr double OnTheBeatMs = 0.5;
// A beep is heard the lead after it was due, to the few samples it takes to rise
// through the detection threshold and the reports' own bias.
constexpr double HeardAfterLeadMs = 2.0;
// The clock's phase wanders slowly as it averages reports that scatter by a
// millisecond: a tenth of a millisecond either side over a minute.
constexpr double WanderMs = 0.25;
// The device's own underruns (the sound server held up by a busy machine) move
// every later frame as a stall does. One shorter than the clock's jump bound
// (2 ms) looks like the reports' scatter, and the clock takes it in over its
// loop's time constant rather than at once: the beeps of the next seconds may be
// off by up to its length.
constexpr double BelowAJumpMs = 2.0;
constexpr double TakenInSeconds = 10.0;

QString shippedBeep() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/beep.wav");
}

// Each beep's due time and, once played and recorded, how long after it it was heard.
struct Beep {
    CounterValue due;
    double heardAfterMs = std::nan("");
};

using Stall = PacedSink::Settings::Stall;

// Marks the beeps a stall may put off the beat: the ones heard across it (taken by
// the device before it), and for one nobody asked for (the device's own underrun,
// which may come just before a beep is asked for) the first one asked for after
// it; after a short one the clock takes in slowly, those of the next seconds too.
// Returns the first beep due after the stall.
std::size_t excuse(const std::vector<Beep>& beeps, const PacedSink& sink, const Stall& stall,
                   double leadMs, bool asked, std::vector<bool>& mayBeOff) {
    const double startNs = double(sink.startNs()) + stall.atSeconds * 1e9;
    const double endNs = startNs + stall.ms * 1e6;
    const double slowUntilNs =
        !asked && stall.ms <= BelowAJumpMs + 1.0 ? endNs + TakenInSeconds * 1e9 : endNs;
    std::size_t firstAfter = beeps.size();
    for (std::size_t i = 0; i < beeps.size(); ++i) {
        const double due = double(beeps[i].due);
        if (due <= slowUntilNs && due + (leadMs + 300.0) * 1e6 > startNs)
            mayBeOff[i] = true;
        if (due > endNs && firstAfter == beeps.size()) {
            mayBeOff[i] = mayBeOff[i] || !asked;
            firstAfter = i;
        }
    }
    return firstAfter;
}

// Beeps every second from one second from now (or from first), each asked for when
// it is due (or askedAheadNs before), on every output; between(i) runs after beep i
// was asked for.
template <typename Between>
std::vector<Beep> playBeeps(const std::vector<PulseSoundOutput*>& outputs, int count,
                            Between between, std::int64_t askedAheadNs = 0,
                            CounterValue first = 0) {
    std::vector<Beep> beeps;
    if (first == 0)
        first = SystemTimeBase::now() + NsPerSecond;
    for (int i = 0; i < count; ++i) {
        const CounterValue due = first + i * IntervalNs;
        SystemTimeBase::sleepUntil(due - askedAheadNs);
        for (PulseSoundOutput* output : outputs) {
            try {
                output->play(shippedBeep(), due);
            } catch (const EMCIDeviceError& error) {
                ADD_FAILURE() << error.what();
            }
        }
        beeps.push_back({due});
        between(i);
    }
    // The last beep heard in full.
    SystemTimeBase::sleepUntil(SystemTimeBase::now() + NsPerSecond);
    return beeps;
}

// Gives each beep the onset heard after it and before the next one; with nearMs,
// the one of them nearest to nearMs after it was due. A beep placed before a long
// stall is heard that much later, after a later beep was due: that later beep is
// judged by its own onset, not by the stale one.
void hear(std::vector<Beep>& beeps, const PacedSink& sink, const std::vector<std::int16_t>& wav,
          double nearMs = std::nan("")) {
    for (Beep& beep : beeps)
        beep.heardAfterMs = std::nan("");
    for (const std::int64_t onset : PacedSink::onsets(wav, sink.rate())) {
        const double onsetNs = double(sink.startNs()) + double(onset) * 1e9 / sink.rate();
        for (Beep& beep : beeps) {
            if (onsetNs < double(beep.due) || onsetNs >= double(beep.due + IntervalNs))
                continue;
            const double afterMs = (onsetNs - double(beep.due)) / 1e6;
            if (std::isnan(nearMs) || std::isnan(beep.heardAfterMs) ||
                std::abs(afterMs - nearMs) < std::abs(beep.heardAfterMs - nearMs))
                beep.heardAfterMs = afterMs;
        }
    }
}

// What the device did that nobody asked for, for the message of a failure.
std::string disturbances(const PacedSink& sink) {
    std::ostringstream text;
    text << "device underruns (s, ms):";
    for (const auto& underrun : sink.underruns())
        text << ' ' << underrun.atSeconds << '/' << underrun.ms;
    text << "\nreader woke late (s, ms):";
    for (const auto& lag : sink.lags())
        text << ' ' << lag.atSeconds << '/' << lag.ms;
    return text.str() + '\n';
}

std::string listed(const std::vector<Beep>& beeps) {
    std::ostringstream text;
    for (std::size_t i = 0; i < beeps.size(); ++i)
        text << i << ": " << beeps[i].heardAfterMs << " ms\n";
    return text.str();
}

class PacedDevice : public ::testing::Test {
protected:
    void SetUp() override {
        if (pipeWireIsRunning())
            GTEST_SKIP() << "the program plays through PipeWire's own stream here";
        if (!runProgram({"pactl", "info"}))
            GTEST_SKIP() << "no sound server is reachable";
    }

    std::unique_ptr<PacedSink> sink(const std::string& prefix,
                                    const PacedSink::Settings& settings) {
        auto sink = std::make_unique<PacedSink>(
            BEEPTEST_PACED_READER, prefix + std::to_string(QCoreApplication::applicationPid()),
            settings);
        EXPECT_TRUE(sink->ready()) << "cannot set up the paced sink " << sink->name();
        return sink;
    }

    static std::unique_ptr<PulseSoundOutput> outputOn(const PacedSink& sink) {
        StreamSoundOutput::Options options;
        options.sink = sink.name();
        auto output = std::make_unique<PulseSoundOutput>(options);
        EXPECT_TRUE(output->waitForAvailable(true, 10s)) << "no stream on " << sink.name();
        // Decoded ahead, as the program does: the first beep is not held up by it.
        output->prepare(shippedBeep());
        return output;
    }
};

} // namespace

// A card whose crystal runs 100 ppm fast or slow puts a beep 0.1 ms off every
// second unless the stream clock follows it: once it has (within the first
// minute) every beep is heard at the same time after it was due, to 0.1 ms. Both
// cards play at once.
TEST_F(PacedDevice, BeepsStayOnTheGridOfACardThatDrifts) {
    const double ppms[] = {100.0, -100.0};
    std::vector<std::unique_ptr<PacedSink>> sinks;
    std::vector<std::unique_ptr<PulseSoundOutput>> outputs;
    std::vector<PulseSoundOutput*> playing;
    for (const double ppm : ppms) {
        PacedSink::Settings settings;
        settings.ppm = ppm;
        settings.pipeBytes = RoomyPipeBytes;
        sinks.push_back(sink(ppm > 0 ? "beeptest_fast_" : "beeptest_slow_", settings));
        ASSERT_TRUE(sinks.back()->ready());
        outputs.push_back(outputOn(*sinks.back()));
        playing.push_back(outputs.back().get());
    }
    ASSERT_TRUE(outputs[0]->available() && outputs[1]->available());

    constexpr int Beeps = 80;
    constexpr int Checked = 60; // from a minute on
    // Asked for ahead, so that a test thread held up by a busy machine makes no beep
    // late: this is about the clock.
    const std::vector<Beep> played = playBeeps(
        playing, Beeps, [](int) {}, 400'000'000);
    for (std::size_t row = 0; row < sinks.size(); ++row) {
        SCOPED_TRACE(testing::Message() << ppms[row] << " ppm");
        // Before the sink goes, which moves the stream elsewhere.
        const StreamSoundOutput::Stats stats = outputs[row]->stats();
        std::vector<Beep> beeps = played;
        hear(beeps, *sinks[row], sinks[row]->stop());
        SCOPED_TRACE(listed(beeps) + disturbances(*sinks[row]));
        EXPECT_NEAR(stats.driftPpm, ppms[row], 10.0);
        EXPECT_EQ(stats.lateOnsets, 0);
        EXPECT_EQ(stats.leadChanges, 0) << "the beat moved on a steady device";
        std::vector<double> later;
        for (std::size_t i = Checked; i < beeps.size(); ++i) {
            ASSERT_FALSE(std::isnan(beeps[i].heardAfterMs)) << "beep " << i << " not heard";
            later.push_back(beeps[i].heardAfterMs);
        }
        std::sort(later.begin(), later.end());
        const double grid = later[later.size() / 2];
        EXPECT_NEAR(grid, stats.leadMs, HeardAfterLeadMs);
        // The device's own underruns move the beat as a stall does; the beeps they
        // may put off are left out, and too many left out fails.
        std::vector<bool> mayBeOff(beeps.size(), false);
        for (const Stall& underrun : sinks[row]->underruns())
            excuse(beeps, *sinks[row], underrun, stats.leadMs, false, mayBeOff);
        const auto judged = std::count(mayBeOff.begin() + Checked, mayBeOff.end(), false);
        ASSERT_GE(judged, (Beeps - Checked) / 2)
            << "the device's own underruns left too few beeps: the machine was too busy to tell";
        // Each interval as due, to 0.1 ms; and no beep further from the beat than
        // the clock's slow wander under the reports' scatter (a drift it failed to
        // follow moves every beep 0.1 ms further each second).
        for (std::size_t i = Checked; i < beeps.size(); ++i) {
            if (mayBeOff[i])
                continue;
            EXPECT_NEAR(beeps[i].heardAfterMs, grid, WanderMs) << "beep " << i;
            if (i > Checked && !mayBeOff[i - 1]) {
                EXPECT_NEAR(beeps[i].heardAfterMs - beeps[i - 1].heardAfterMs, 0.0, 0.1)
                    << "interval before beep " << i;
            }
        }
    }
}

// A device that stops for 100 ms (a USB hiccup, a busy bus) plays every later
// frame that much later. After each stall the next beep is back on the beat, as far
// after its due time as before the stall, even when it is asked for 20 ms after the
// stall ended, before any report could have shown it: the sound is placed again
// once the jump is known, before the device takes it. The first stall comes while
// the clock still learns (ten reports a second), the second after it has followed
// the first and settled again to about two reports a second, 30 s later; a third,
// of 1.5 s, shows that the reports taken while a device stands still change
// nothing.
TEST_F(PacedDevice, EveryStallIsFollowedByTheNextBeep) {
    PacedSink::Settings settings;
    settings.ppm = 60.0;
    settings.pipeBytes = RoomyPipeBytes;
    const PacedSink::Settings::Stall stalls[] = {{15.5, 100}, {50.5, 100}, {62.1, 1500}};
    for (const auto& stall : stalls)
        settings.stalls.push_back(stall);
    const auto paced = sink("beeptest_stalls_", settings);
    ASSERT_TRUE(paced->ready());
    const auto output = outputOn(*paced);
    ASSERT_TRUE(output->available());

    // Each stall ends 0.6 s into a second of the device's: the beeps fall 20 ms after.
    CounterValue first = paced->startNs() + 620'000'000;
    while (first < SystemTimeBase::now() + NsPerSecond)
        first += IntervalNs;
    std::vector<Beep> beeps = playBeeps(
        {output.get()}, 70, [](int) {}, 0, first);
    const StreamSoundOutput::Stats stats = output->stats();
    const std::vector<std::int16_t> heard = paced->stop();
    hear(beeps, *paced, heard);
    SCOPED_TRACE(disturbances(*paced));
    EXPECT_GE(stats.reanchors, 3) << "the stalls were not seen";
    EXPECT_EQ(stats.lateOnsets, 0);
    // A stall changes where the device is, not what it holds.
    EXPECT_EQ(stats.leadChanges, 0) << "the lead moved at a stall";

    // Off the beat may be a beep heard across a stall (taken by the device before
    // it). The device's own underruns are such stalls too; they are listed above,
    // and never allowed to hide the beep that shows a stall followed.
    std::vector<bool> mayBeOff(beeps.size(), false);
    std::vector<std::size_t> firstAfter;
    for (const Stall& stall : stalls)
        firstAfter.push_back(excuse(beeps, *paced, stall, stats.leadMs, true, mayBeOff));
    for (const Stall& underrun : paced->underruns())
        excuse(beeps, *paced, underrun, stats.leadMs, false, mayBeOff);
    for (std::size_t s = 0; s < firstAfter.size(); ++s) {
        ASSERT_LT(firstAfter[s] + 1, beeps.size());
        ASSERT_NEAR(double(beeps[firstAfter[s]].due - paced->startNs()) / 1e9,
                    stalls[s].atSeconds + stalls[s].ms / 1000.0 + 0.02, 0.001);
        ASSERT_FALSE(mayBeOff[firstAfter[s]])
            << "the device's own underruns hid the beep after the stall at " << stalls[s].atSeconds
            << " s: the machine was too busy to tell";
    }
    // The beat as it was before the first stall, once the clock had settled.
    std::vector<double> before;
    for (std::size_t i = 5; i < beeps.size() && !mayBeOff[i]; ++i)
        before.push_back(beeps[i].heardAfterMs);
    ASSERT_GE(before.size(), 5U);
    std::sort(before.begin(), before.end());
    const double grid = before[before.size() / 2];
    ASSERT_FALSE(std::isnan(grid));
    hear(beeps, *paced, heard, grid);
    SCOPED_TRACE(listed(beeps));
    for (std::size_t i = 5; i < beeps.size(); ++i) {
        if (mayBeOff[i])
            continue;
        ASSERT_FALSE(std::isnan(beeps[i].heardAfterMs)) << "beep " << i << " not heard";
        EXPECT_NEAR(beeps[i].heardAfterMs, grid, OnTheBeatMs) << "beep " << i;
    }
}

// Headphones for a speaker, or a Bluetooth headset at start: a device that holds
// more than the lead leaves, and says so only in its measured latency (its sink
// reports a configured latency of 43 ms and holds 340). The lead grows to cover it,
// so every beep is still heard whole and on the beat, the lead after it was due;
// after a move, at most the beep asked for across it is off.
TEST_F(PacedDevice, TheLeadFollowsADeviceThatHoldsMore) {
    struct Row {
        const char* name;
        bool startsOnSlow;
    };
    const Row rows[] = {{"a slow device from the start", true},
                        {"moved to a slow device mid-test", false}};
    constexpr int SlowPipeBytes = 32768; // 16384 frames: 341 ms at 48 kHz
    constexpr int Beeps = 16;
    constexpr int MovedAfter = 7;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PacedSink::Settings fastSettings;
        PacedSink::Settings slowSettings;
        slowSettings.pipeBytes = SlowPipeBytes;
        const auto fast = sink("beeptest_quick_", fastSettings);
        const auto slow = sink("beeptest_held_", slowSettings);
        ASSERT_TRUE(fast->ready() && slow->ready());
        const auto output = outputOn(row.startsOnSlow ? *slow : *fast);
        ASSERT_TRUE(output->available());
        const double leadBefore = output->stats().leadMs;
        const std::string input = sinkInputOn(fast->name());
        if (!row.startsOnSlow) {
            ASSERT_FALSE(input.empty());
        }

        std::vector<Beep> beeps = playBeeps({output.get()}, Beeps, [&](int i) {
            if (!row.startsOnSlow && i == MovedAfter) {
                SystemTimeBase::sleepUntil(SystemTimeBase::now() + 500'000'000);
                EXPECT_TRUE(runProgram({"pactl", "move-sink-input", input, slow->name()}));
            }
        });
        const StreamSoundOutput::Stats stats = output->stats();
        std::vector<Beep> onFast = beeps;
        std::vector<Beep> onSlow = beeps;
        hear(onFast, *fast, fast->stop());
        hear(onSlow, *slow, slow->stop());
        SCOPED_TRACE(listed(onFast) + "on the slow device:\n" + listed(onSlow));
        EXPECT_GT(stats.leadMs, 341.0 + 20.0) << "the lead does not cover the device";
        EXPECT_LE(stats.lateOnsets, row.startsOnSlow ? 0 : 1);
        // Set once for the slow device, before the first beep placed on it.
        EXPECT_EQ(stats.leadChanges, row.startsOnSlow ? 0 : 1);

        const std::size_t firstOnSlow = row.startsOnSlow ? 0 : MovedAfter + 1;
        if (!row.startsOnSlow) {
            // The quick device's own lead: what it holds (85 ms, and a refill's
            // block) is well within the lead asked for and its margins.
            EXPECT_LT(leadBefore, 200.0);
            for (std::size_t i = 0; i < firstOnSlow; ++i) {
                EXPECT_NEAR(onFast[i].heardAfterMs, onFast[1].heardAfterMs, OnTheBeatMs)
                    << "beep " << i;
                EXPECT_TRUE(std::isnan(onSlow[i].heardAfterMs)) << "beep " << i;
            }
        }
        // The beat on the slow device from the first beep asked for after the move:
        // each beep heard the grown lead after it was due, so the move costs one
        // interval, the one across it.
        std::vector<double> heardOnSlow;
        for (std::size_t i = firstOnSlow; i < beeps.size(); ++i) {
            ASSERT_FALSE(std::isnan(onSlow[i].heardAfterMs)) << "beep " << i << " not heard";
            heardOnSlow.push_back(onSlow[i].heardAfterMs);
        }
        std::sort(heardOnSlow.begin(), heardOnSlow.end());
        const double grid = heardOnSlow[heardOnSlow.size() / 2];
        EXPECT_NEAR(grid, stats.leadMs, HeardAfterLeadMs);
        for (std::size_t i = firstOnSlow; i < beeps.size(); ++i) {
            // The first beep after a move rests on a mapping anchored on the first
            // report or two after it, which on a busy machine scatter by a
            // millisecond or two; a lead set in two steps would put it 15 ms and
            // more off.
            const bool justMoved = !row.startsOnSlow && i == firstOnSlow;
            EXPECT_NEAR(onSlow[i].heardAfterMs, grid, justMoved ? HeardAfterLeadMs : OnTheBeatMs)
                << "beep " << i;
            EXPECT_TRUE(std::isnan(onFast[i].heardAfterMs)) << "beep " << i;
        }
    }
}
