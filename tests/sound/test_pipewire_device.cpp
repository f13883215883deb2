// SPDX-License-Identifier: GPL-3.0-or-later
// The PipeWire output on a sound device with a clock of its own: the paced device
// (tests/support/PipeWirePacedSink.h) is a sink that drives its graph, drifting and
// stalling as a real card does, and records what it played on the monotonic clock,
// so each beep's heard time can be set against the time it was due. Skipped where
// no PipeWire daemon runs.
#include "PipeWirePacedSink.h"
#include "PipeWireSoundOutput.h"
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
constexpr double SettleSeconds = 3.0; // from the devices' start to the first beep
constexpr int Beeps = 24;             // a second apart
// The graph's clock is the device's own, so each buffer is heard where PipeWire
// says, to the sample: every beep on the beat to a few samples.
constexpr double OnTheBeatMs = 0.1;
// A beep is heard the lead after it was due, to the few samples it takes to rise
// through the detection threshold.
constexpr double HeardAfterLeadMs = 2.0;
// A beep sounds for less than this after its onset: one heard across a stall is
// cut by it and sounds again after it.
constexpr double BeepSoundsMs = 500.0;

QString shippedBeep() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/beep.wav");
}

int graphRate() {
    const char* rate = std::getenv("BEEPTEST_PIPEWIRE_RATE");
    return rate != nullptr && std::atoi(rate) > 0 ? std::atoi(rate) : 44100;
}

} // namespace

// A card whose crystal runs 100 ppm fast or slow drives the graph at its own pace,
// and stops once for 100 ms. Every beep is heard the lead after it was due, to
// 0.1 ms, from the first to the last: the drift (2.4 ms over the run) and the stall
// (100 ms) are both in the times PipeWire tells of each buffer. Only a beep sounding
// across the stall may be cut by it. Both cards play at once, each in a graph of
// its own.
TEST(PipeWirePacedDevice, EveryBeepOnTheBeatOfACardThatDriftsAndStalls) {
    if (!pipeWireIsRunning())
        GTEST_SKIP() << "no PipeWire daemon runs here";
    struct Row {
        double ppm;
        double stallAtSeconds; // after the first beep, between two beeps' sounds
    };
    const Row rows[] = {{100.0, 8.75}, {-100.0, 14.75}};
    const std::string pid = std::to_string(QCoreApplication::applicationPid());
    std::vector<std::unique_ptr<PipeWirePacedSink>> devices;
    std::vector<std::unique_ptr<PipeWireSoundOutput>> outputs;
    for (const Row& row : rows) {
        PipeWirePacedSink::Settings settings;
        settings.rate = graphRate();
        settings.ppm = row.ppm;
        settings.stalls.push_back({SettleSeconds + row.stallAtSeconds, 100});
        devices.push_back(std::make_unique<PipeWirePacedSink>(
            BEEPTEST_PW_PACED_DEVICE,
            (row.ppm > 0 ? "beeptest_pw_fast_" : "beeptest_pw_slow_") + pid, settings));
        ASSERT_TRUE(devices.back()->ready()) << "cannot set up " << devices.back()->name();
        StreamSoundOutput::Options options;
        options.sink = devices.back()->name();
        outputs.push_back(std::make_unique<PipeWireSoundOutput>(options));
        ASSERT_TRUE(outputs.back()->waitForAvailable(true, 10s)) << "no stream on " << options.sink;
        outputs.back()->prepare(shippedBeep());
    }

    // Each device's beeps are due on its own schedule from its own start, so that
    // the stall falls where it was meant to; asked for ahead, so that a test thread
    // held up by a busy machine makes no beep late.
    std::vector<std::vector<CounterValue>> dues(devices.size());
    for (int i = 0; i < Beeps; ++i) {
        for (std::size_t d = 0; d < devices.size(); ++d) {
            const CounterValue due =
                devices[d]->startNs() + std::llround((SettleSeconds + i) * 1e9);
            SystemTimeBase::sleepUntil(due - 400'000'000);
            outputs[d]->play(shippedBeep(), due);
            dues[d].push_back(due);
        }
    }
    SystemTimeBase::sleepUntil(SystemTimeBase::now() + NsPerSecond);

    for (std::size_t d = 0; d < devices.size(); ++d) {
        SCOPED_TRACE(testing::Message() << rows[d].ppm << " ppm");
        const StreamSoundOutput::Stats stats = outputs[d]->stats();
        outputs[d].reset();
        PipeWirePacedSink& device = *devices[d];
        const std::vector<std::int16_t> wav = device.stop();
        // The first onset heard after each beep was due and before the next.
        std::vector<double> heardMs(Beeps, std::nan(""));
        for (const std::int64_t onset : PacedSink::onsets(wav, device.rate())) {
            const double ns = double(device.startNs()) + double(onset) * 1e9 / device.rate();
            for (int i = 0; i < Beeps; ++i)
                if (ns >= double(dues[d][i]) && ns < double(dues[d][i] + NsPerSecond) &&
                    std::isnan(heardMs[i]))
                    heardMs[i] = (ns - double(dues[d][i])) / 1e6;
        }
        std::ostringstream listed;
        for (int i = 0; i < Beeps; ++i)
            listed << i << ": " << heardMs[i] << " ms\n";
        listed << "device timer late (s, ms):";
        for (const auto& lag : device.lags())
            listed << ' ' << lag.atSeconds << '/' << lag.ms;

        // The stream's own drift figure needs 10 s without a break; on a busy
        // machine the device's late wake-ups leave buffers filled after their cycle,
        // which the stream counts as breaks. The beat is the measure: a drift not
        // followed moves it 2.4 ms over the run.
        listed << "\nstream: drift " << stats.driftPpm << " ppm, underruns " << stats.underruns
               << ", breaks " << stats.reanchors;
        SCOPED_TRACE(listed.str());

        EXPECT_GE(stats.reanchors, 1) << "the stall was not seen";
        EXPECT_EQ(stats.lateOnsets, 0);
        std::vector<double> sorted;
        for (const double ms : heardMs)
            if (!std::isnan(ms))
                sorted.push_back(ms);
        ASSERT_GE(sorted.size(), std::size_t(Beeps - 1));
        std::sort(sorted.begin(), sorted.end());
        const double grid = sorted[sorted.size() / 2];
        EXPECT_NEAR(grid, stats.leadMs, HeardAfterLeadMs);
        const double stallNs =
            double(device.startNs()) + (SettleSeconds + rows[d].stallAtSeconds) * 1e9;
        for (int i = 0; i < Beeps; ++i) {
            const double soundsFromNs = double(dues[d][i]) + grid * 1e6;
            if (soundsFromNs < stallNs && soundsFromNs + BeepSoundsMs * 1e6 > stallNs)
                continue;
            ASSERT_FALSE(std::isnan(heardMs[i])) << "beep " << i << " not heard";
            EXPECT_NEAR(heardMs[i], grid, OnTheBeatMs) << "beep " << i;
        }
    }
}
