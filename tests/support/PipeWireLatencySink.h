// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A sink made in the test's own process: a native PipeWire capture stream shown as
// an output device (media.class Audio/Sink) that tells the graph it holds latencyNs
// before what it takes is heard, as a Bluetooth headset or an HDMI receiver does.
// Streams linked to it see that latency in their own delay (pw_stream_get_time_n).
// What it takes is recorded, and each onset's heard time on the monotonic clock is
// kept: its cycle's time, its place in the cycle's buffer and the latency. No driver
// of its own: the graph's Dummy-Driver (CLOCK_MONOTONIC) runs it. Header-only.

#include "SinkRecorder.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/latency-utils.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

class PipeWireLatencySink final : public MonitorRecording {
public:
    // name: the node name a stream is moved to; rate: the graph's.
    PipeWireLatencySink(const std::string& name, int rate, std::int64_t latencyNs)
        : MonitorRecording(rate), m_name(name), m_rate(rate), m_latencyNs(latencyNs) {
        pw_init(nullptr, nullptr);
        m_loop = pw_thread_loop_new("beeptest-latency-sink", nullptr);
        if (m_loop == nullptr)
            return;
        m_events.version = PW_VERSION_STREAM_EVENTS;
        m_events.process = [](void* self) { static_cast<PipeWireLatencySink*>(self)->process(); };
        pw_properties* properties = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS, "Audio/Sink", PW_KEY_NODE_NAME,
            name.c_str(), PW_KEY_NODE_DESCRIPTION, "Beep Test sink with latency", nullptr);
        m_samples.reserve(16384);
        m_heardNs.reserve(1024);
        pw_thread_loop_lock(m_loop);
        m_stream = pw_stream_new_simple(pw_thread_loop_get_loop(m_loop), name.c_str(), properties,
                                        &m_events, this);
        bool connected = false;
        if (m_stream != nullptr) {
            spa_audio_info_raw format{};
            format.format = SPA_AUDIO_FORMAT_F32;
            format.channels = 2;
            format.rate = static_cast<std::uint32_t>(rate);
            format.position[0] = SPA_AUDIO_CHANNEL_FL;
            format.position[1] = SPA_AUDIO_CHANNEL_FR;
            // The latency to the device, for the streams that play on it.
            spa_latency_info latency = SPA_LATENCY_INFO(SPA_DIRECTION_INPUT);
            latency.min_ns = latency.max_ns = static_cast<std::uint64_t>(latencyNs);
            std::uint8_t buffer[1024];
            spa_pod_builder builder{};
            spa_pod_builder_init(&builder, buffer, sizeof buffer);
            const spa_pod* params[] = {
                spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format),
                spa_latency_build(&builder, SPA_PARAM_Latency, &latency)};
            const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS |
                                                            PW_STREAM_FLAG_RT_PROCESS);
            connected =
                pw_stream_connect(m_stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 2) >= 0;
        }
        if (connected)
            connected = pw_thread_loop_start(m_loop) >= 0;
        pw_thread_loop_unlock(m_loop);
        m_started = connected;
    }

    ~PipeWireLatencySink() override {
        stop();
        if (m_loop != nullptr)
            pw_thread_loop_destroy(m_loop);
    }

    bool started() const override { return m_started; }
    const std::string& name() const { return m_name; }

    void stop() override {
        if (m_loop == nullptr || m_stopped)
            return;
        m_stopped = true;
        pw_thread_loop_lock(m_loop);
        if (m_stream != nullptr)
            pw_stream_destroy(m_stream);
        m_stream = nullptr;
        pw_thread_loop_unlock(m_loop);
        pw_thread_loop_stop(m_loop);
        end();
    }

    // CLOCK_MONOTONIC nanoseconds at which each onset so far is heard.
    std::vector<std::int64_t> heardNs() const {
        std::lock_guard lock(m_heardMutex);
        return m_heardNs;
    }

private:
    void process() {
        pw_time time{};
        const bool timed = pw_stream_get_time_n(m_stream, &time, sizeof time) == 0 &&
                           time.rate.denom == unsigned(m_rate) && time.rate.num == 1 &&
                           time.now > 0;
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(m_stream)) {
            const spa_data& data = buffer->buffer->datas[0];
            const auto frames = static_cast<std::int64_t>(data.chunk->size / (2 * sizeof(float)));
            // Placed by the graph's position, as PipeWireRecorder does.
            std::int64_t at = m_next;
            if (timed && time.now != m_lastNow) {
                if (m_origin < 0)
                    m_origin = static_cast<std::int64_t>(time.ticks);
                at = static_cast<std::int64_t>(time.ticks) - m_origin;
            }
            m_lastNow = time.now;
            const std::int64_t silence = std::max<std::int64_t>(at - m_next, 0);
            const std::int64_t skip = std::clamp<std::int64_t>(m_next - at, 0, frames);
            if (data.data != nullptr && frames > skip && timed) {
                const auto* samples = static_cast<const float*>(data.data) +
                                      (data.chunk->offset / sizeof(float)) + 2 * skip;
                m_samples.resize(static_cast<std::size_t>(frames - skip));
                for (std::size_t i = 0; i < m_samples.size(); ++i)
                    m_samples[i] = static_cast<std::int16_t>(
                        std::lround(std::clamp(samples[2 * i], -1.0f, 1.0f) * 32767.0f));
                const std::size_t before = m_onsetCount;
                feed(m_samples.data(), m_samples.size(), silence);
                const std::vector<std::int64_t> found = onsets();
                m_onsetCount = found.size();
                // This buffer's first frame is heard at the cycle's time plus the
                // latency; an onset in it that much later as it lies further in.
                std::lock_guard lock(m_heardMutex);
                for (std::size_t i = before; i < found.size(); ++i)
                    m_heardNs.push_back(time.now + m_latencyNs +
                                        std::llround(double(found[i] - at) * 1e9 / m_rate));
                m_next = at + frames;
            }
            pw_stream_queue_buffer(m_stream, buffer);
        }
    }

    std::string m_name;
    int m_rate;
    std::int64_t m_latencyNs;
    pw_thread_loop* m_loop = nullptr;
    pw_stream* m_stream = nullptr;
    pw_stream_events m_events{};
    bool m_started = false;
    bool m_stopped = false;

    // Data thread.
    std::int64_t m_origin = -1;
    std::int64_t m_next = 0;
    std::int64_t m_lastNow = -1;
    std::size_t m_onsetCount = 0;
    std::vector<std::int16_t> m_samples;

    mutable std::mutex m_heardMutex;
    std::vector<std::int64_t> m_heardNs;
};
