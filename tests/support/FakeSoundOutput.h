// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SoundOutput.h"
#include "VirtualTimeBase.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

// A sound output for virtual-time tests: it plays nothing and records every onset
// with the due count it was given and the output frame it would start at, and
// when each file was decoded: ahead (prepare) or on the beep's own path (a play
// of a file not prepared), which can be made to cost virtual time.
class FakeSoundOutput final : public SoundOutput {
public:
    struct Onset {
        QString path;
        CounterValue dueCount;
        std::int64_t sampleOffset; // the due count in output frames from counter 0
    };

    explicit FakeSoundOutput(std::int64_t countsPerSecond = 1'000'000'000, int sampleRate = 44100);

    struct Decode {
        QString path;
        std::size_t onsetsBefore; // onsets recorded when it happened
        bool inPlay;              // true: the beep waited for it
    };

    void prepare(const QString& path) override;
    void play(const QString& path, CounterValue dueCount) override;
    bool available() const override { return m_available; }
    // Like an output without a sound server: available() says false, and
    // every play throws as the production output does then.
    void setAvailable(bool available) { m_available = available; }

    // A decode inside play() moves this clock on by ns, as reading the file in
    // the beep's handler would.
    void setDecodeCost(VirtualTimeBase& time, std::int64_t ns) {
        m_time = &time;
        m_decodeCostNs = ns;
    }
    const std::vector<Decode>& decodes() const { return m_decodes; }
    // Every play moves this clock on by ns, as the file check and the hand-over
    // to the audio thread do.
    void setPlayCost(VirtualTimeBase& time, std::int64_t ns) {
        m_time = &time;
        m_playCostNs = ns;
    }

    // Every play from now on throws EMCIDeviceError with this message, until cleared.
    void failWith(const QString& message) { m_failure = message; }
    void clearFailure() { m_failure.reset(); }

    const std::vector<Onset>& onsets() const { return m_onsets; }
    int calls() const { return m_calls; } // plays that threw included
    int failures() const { return m_failures; }

private:
    std::int64_t m_countsPerSecond;
    int m_sampleRate;
    std::optional<QString> m_failure;
    std::set<QString> m_prepared;
    std::vector<Decode> m_decodes;
    VirtualTimeBase* m_time = nullptr;
    std::int64_t m_playCostNs = 0;
    std::int64_t m_decodeCostNs = 0;
    std::vector<Onset> m_onsets;
    int m_calls = 0;
    int m_failures = 0;
    bool m_available = true;
};
