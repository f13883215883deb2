// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Finds where the program's beeps start in a mono recording fed to it in
// blocks of any size, holding only the last half second of samples.
//
// A beep is first found by its loudness: 1 ms blocks of power rising well over
// the noise floor and staying there for most of 20 ms. Its onset is then placed
// in two steps against the beep's own waveform (a 1 kHz tone that rises over
// 5 ms): the rise of the power envelope is fitted to the tone's, which puts the
// onset within a fraction of a millisecond whatever the noise; then the
// waveform is matched, by normalised correlation over the first 20 ms, within
// half a period either side, which finds the exact sample on a clean recording.
// A reverberant tail arrives after the rise and hardly moves either step.
class BeepOnsetDetector {
public:
    explicit BeepOnsetDetector(int rate);

    void feed(const float* samples, std::size_t count);
    // Places the onsets still waiting for the samples after them.
    void finish();

    const std::vector<std::int64_t>& onsets() const { return m_onsets; }
    std::int64_t frames() const { return m_frames; }
    int rate() const { return m_rate; }

    // The beep the program plays, at a rate, from its first sample.
    static std::vector<float> beepWaveform(int rate, double seconds);

private:
    enum class State { Quiet, Confirming, InBeep };

    float sampleAt(std::int64_t frame) const;
    void hopDone(double power);
    std::int64_t placeOnset(std::int64_t candidate) const;
    std::int64_t fitEnvelope(std::int64_t candidate) const;
    std::int64_t matchWaveform(std::int64_t around) const;

    int m_rate;
    int m_hop;
    std::vector<float> m_history; // a ring of the latest samples
    std::size_t m_mask;
    std::int64_t m_frames = 0;

    double m_hopPower = 0;
    int m_hopFill = 0;
    double m_floor = 0;
    int m_hops = 0; // quiet ones
    State m_state = State::Quiet;
    std::int64_t m_candidate = 0;
    int m_confirmHops = 0;
    int m_loudHops = 0;
    int m_quietHops = 0;
    double m_loudPower = 0;

    std::vector<std::int64_t> m_waiting; // confirmed, waiting for their samples
    std::vector<std::int64_t> m_onsets;

    std::vector<float> m_waveform;  // the beep's first 20 ms
    std::vector<double> m_envelope; // its power envelope, 1 ms windows, from -Before
};
