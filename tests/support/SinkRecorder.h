// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Records a PulseAudio source (a null sink's monitor) through parec and finds the
// onsets of the sounds in it, for the tests and the benchmark that check where
// beeps really land. Header-only, so the benchmark can use it without the tests.

#include "ChildProcess.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Finds where sounds start in a mono recording: the first sample at or above the
// threshold after at least minQuietFrames below it. Every beep is the same
// waveform placed at a whole frame, so the crossing lies the same distance after
// each true onset and the spacing of the crossings is exact.
class OnsetDetector {
public:
    OnsetDetector(int threshold, std::int64_t minQuietFrames)
        : m_threshold(threshold), m_minQuiet(minQuietFrames), m_quiet(minQuietFrames) {}

    void feed(const std::int16_t* samples, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i, ++m_frames) {
            if (std::abs(int{samples[i]}) >= m_threshold) {
                if (m_quiet >= m_minQuiet)
                    m_onsets.push_back(m_frames);
                m_quiet = 0;
            } else {
                ++m_quiet;
            }
        }
    }

    // Frames that were not recorded (lost on the way) count as quiet ones.
    void skip(std::int64_t frames) {
        m_frames += frames;
        m_quiet += frames;
    }

    const std::vector<std::int64_t>& onsets() const { return m_onsets; }
    std::int64_t frames() const { return m_frames; }

private:
    int m_threshold;
    std::int64_t m_minQuiet;
    std::int64_t m_quiet;
    std::int64_t m_frames = 0;
    std::vector<std::int64_t> m_onsets;
};

// A recording of a sink's monitor as it arrives: its length and the onsets found so
// far, which a test can wait for.
class MonitorRecording {
public:
    virtual ~MonitorRecording() = default;
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    virtual bool started() const = 0;
    virtual void stop() = 0;

    std::int64_t frames() const {
        std::lock_guard lock(m_mutex);
        return m_detector.frames();
    }
    std::vector<std::int64_t> onsets() const {
        std::lock_guard lock(m_mutex);
        return m_detector.onsets();
    }

    // Wait for the recording to reach a length or a number of onsets; false on
    // timeout or when the recording ended.
    bool waitForFrames(std::int64_t frames, std::chrono::milliseconds timeout) const {
        return waitFor(timeout, [&] { return m_detector.frames() >= frames; });
    }
    bool waitForOnsets(std::size_t count, std::chrono::milliseconds timeout) const {
        return waitFor(timeout, [&] { return m_detector.onsets().size() >= count; });
    }

protected:
    static constexpr int Threshold = 3277; // a tenth of full scale

    explicit MonitorRecording(int rate) : m_detector(Threshold, rate / 50) {}

    void feed(const std::int16_t* samples, std::size_t count, std::int64_t silenceBefore = 0) {
        {
            std::lock_guard lock(m_mutex);
            m_detector.skip(silenceBefore);
            m_detector.feed(samples, count);
        }
        m_changed.notify_all();
    }
    void end() {
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
    }

private:
    template <typename Done> bool waitFor(std::chrono::milliseconds timeout, Done done) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return done() || m_ended; }) && done();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    OnsetDetector m_detector;
    bool m_ended = false;
};

class SinkRecorder final : public MonitorRecording {
public:
    // source: e.g. "mysink.monitor"; server: empty for PULSE_SERVER. The rate should
    // be the sink's, so that the recording is not resampled.
    SinkRecorder(const std::string& source, int rate, const std::string& server = {})
        : MonitorRecording(rate),
          m_parec(arguments(source, rate, server), ChildProcess::Output::Capture) {
        if (m_parec.started())
            m_reader = std::thread([this, fd = m_parec.output()] { read(fd); });
    }

    ~SinkRecorder() override { stop(); }

    bool started() const override { return m_parec.started(); }

    void stop() override {
        m_parec.stop();
        if (m_reader.joinable())
            m_reader.join();
        m_parec.closeOutput();
    }

private:
    static std::vector<std::string> arguments(const std::string& source, int rate,
                                              const std::string& server) {
        std::vector<std::string> arguments = {"parec",
                                              "--device=" + source,
                                              "--rate=" + std::to_string(rate),
                                              "--channels=1",
                                              "--format=s16le",
                                              "--raw",
                                              "--latency-msec=20"};
        if (!server.empty())
            arguments.push_back("--server=" + server);
        return arguments;
    }

    void read(int fd) {
        std::vector<std::int16_t> buffer(4096);
        std::size_t carry = 0; // a byte of a sample split across two reads
        auto* bytes = reinterpret_cast<char*>(buffer.data());
        for (;;) {
            const ssize_t got = ::read(fd, bytes + carry, buffer.size() * 2 - carry);
            if (got <= 0)
                break;
            const std::size_t total = carry + static_cast<std::size_t>(got);
            feed(buffer.data(), total / 2);
            carry = total % 2;
            if (carry != 0)
                bytes[0] = bytes[total - 1];
        }
        end();
    }

    ChildProcess m_parec;
    std::thread m_reader;
};
