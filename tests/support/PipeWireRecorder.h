// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Records a sink's monitor through a native PipeWire capture stream, for the tests
// and the benchmark that check where beeps land on PipeWire. Each captured buffer
// is placed by the graph's position of its cycle (pw_stream_get_time_n ticks), not
// by counting what arrived: a cycle the recorder itself misses leaves a stretch of
// silence of its length, and never moves a later onset. Header-only, like
// SinkRecorder.

#include "SinkRecorder.h"
#include "StreamSoundOutput.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>

class PipeWireRecorder final : public MonitorRecording {
public:
    // sink: the node name of the sink whose monitor is recorded; empty for the
    // default output. rate: the graph's (at another rate the recording ends at
    // once; parec resamples).
    // remote: a PipeWire socket, empty for the session's.
    PipeWireRecorder(const std::string& sink, int rate, const std::string& remote = {})
        : MonitorRecording(rate), m_rate(rate) {
        if (const char* trace = std::getenv("BEEPTEST_RECORDER_TRACE"); trace != nullptr && *trace)
            m_traceFile = trace;
        pw_init(nullptr, nullptr);
        m_loop = pw_thread_loop_new("beeptest-recorder", nullptr);
        if (m_loop == nullptr)
            return;
        m_events.version = PW_VERSION_STREAM_EVENTS;
        m_events.process = [](void* self) { static_cast<PipeWireRecorder*>(self)->process(); };
        pw_properties* properties =
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                              PW_KEY_MEDIA_ROLE, "Production", PW_KEY_NODE_NAME,
                              "beeptest-recorder", PW_KEY_STREAM_CAPTURE_SINK, "true", nullptr);
        if (!sink.empty())
            pw_properties_set(properties, PW_KEY_TARGET_OBJECT, sink.c_str());
        if (!remote.empty())
            pw_properties_set(properties, PW_KEY_REMOTE_NAME, remote.c_str());
        pw_thread_loop_lock(m_loop);
        m_stream = pw_stream_new_simple(pw_thread_loop_get_loop(m_loop), "Beep recording",
                                        properties, &m_events, this);
        bool connected = false;
        if (m_stream != nullptr) {
            // Both channels at the graph's rate: nothing is mixed or resampled.
            spa_audio_info_raw format{};
            format.format = SPA_AUDIO_FORMAT_F32;
            format.channels = 2;
            format.rate = static_cast<std::uint32_t>(rate);
            format.position[0] = SPA_AUDIO_CHANNEL_FL;
            format.position[1] = SPA_AUDIO_CHANNEL_FR;
            std::uint8_t buffer[1024];
            spa_pod_builder builder{};
            spa_pod_builder_init(&builder, buffer, sizeof buffer);
            const spa_pod* params[] = {
                spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
            const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                            PW_STREAM_FLAG_MAP_BUFFERS |
                                                            PW_STREAM_FLAG_RT_PROCESS);
            connected =
                pw_stream_connect(m_stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) >= 0;
        }
        if (connected)
            connected = pw_thread_loop_start(m_loop) >= 0;
        pw_thread_loop_unlock(m_loop);
        m_started = connected;
        if (m_traceFile.empty())
            return;
        m_trace.reserve(400'000);
    }

    ~PipeWireRecorder() override {
        stop();
        if (m_loop != nullptr)
            pw_thread_loop_destroy(m_loop);
        writeTrace();
    }

    bool started() const override { return m_started; }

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

    // Frames of the graph that the recorder missed (left silent in the recording),
    // and in how many stretches.
    std::int64_t lostFrames() const { return m_lostFrames; }
    int gaps() const { return m_gaps; }

private:
    struct TraceRecord {
        std::int64_t enteredNs;
        std::int64_t now;
        std::uint64_t ticks;
        std::int64_t frames;
        std::int64_t placedAt;
    };

    void process() {
        timespec entered{};
        clock_gettime(CLOCK_MONOTONIC, &entered);
        pw_time time{};
        const bool timed = pw_stream_get_time_n(m_stream, &time, sizeof time) == 0 &&
                           time.rate.denom != 0 && time.now > 0;
        // Placed by the graph's position, so only at the graph's own rate: a
        // recording at another rate ends at once rather than come out wrong.
        if (m_offRate || (timed && (time.rate.num != 1 || time.rate.denom != unsigned(m_rate)))) {
            if (!std::exchange(m_offRate, true))
                end();
            while (pw_buffer* buffer = pw_stream_dequeue_buffer(m_stream))
                pw_stream_queue_buffer(m_stream, buffer);
            return;
        }
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(m_stream)) {
            const spa_data& data = buffer->buffer->datas[0];
            const auto frames = static_cast<std::int64_t>(data.chunk->size / (2 * sizeof(float)));
            // The cycle's position on the graph's clock, in the recording's frames.
            std::int64_t at = m_next;
            if (timed && !m_placedThisCycle(time.now)) {
                at = static_cast<std::int64_t>(time.ticks);
                if (m_origin < 0)
                    m_origin = at;
                at -= m_origin;
            }
            std::int64_t silence = 0;
            std::int64_t skip = 0; // frames of this buffer already recorded
            if (at > m_next) {
                silence = at - m_next;
                m_lostFrames += silence;
                ++m_gaps;
            } else if (at < m_next) {
                skip = std::min(frames, m_next - at);
            }
            if (data.data != nullptr && frames > skip) {
                const auto* samples = static_cast<const float*>(data.data) +
                                      (data.chunk->offset / sizeof(float)) + 2 * skip;
                m_samples.resize(static_cast<std::size_t>(frames - skip));
                for (std::size_t i = 0; i < m_samples.size(); ++i)
                    m_samples[i] = static_cast<std::int16_t>(
                        std::lround(std::clamp(samples[2 * i], -1.0f, 1.0f) * 32767.0f));
                feed(m_samples.data(), m_samples.size(), silence);
                m_next = at + frames;
            }
            if (m_trace.size() < m_trace.capacity())
                m_trace.push_back({entered.tv_sec * 1'000'000'000LL + entered.tv_nsec, time.now,
                                   time.ticks, frames, at});
            pw_stream_queue_buffer(m_stream, buffer);
        }
    }

    // Within one cycle a second buffer follows the first.
    bool m_placedThisCycle(std::int64_t now) {
        const bool placed = now == m_lastNow;
        m_lastNow = now;
        return placed;
    }

    void writeTrace() const {
        if (m_traceFile.empty())
            return;
        FILE* file = std::fopen(m_traceFile.c_str(), "w");
        if (file == nullptr)
            return;
        std::fprintf(file, "entered now ticks frames placed_at\n");
        for (const TraceRecord& r : m_trace)
            std::fprintf(file, "%lld %lld %llu %lld %lld\n", static_cast<long long>(r.enteredNs),
                         static_cast<long long>(r.now), static_cast<unsigned long long>(r.ticks),
                         static_cast<long long>(r.frames), static_cast<long long>(r.placedAt));
        std::fclose(file);
    }

    int m_rate;
    pw_thread_loop* m_loop = nullptr;
    pw_stream* m_stream = nullptr;
    pw_stream_events m_events{};
    bool m_started = false;
    bool m_stopped = false;

    // Data thread.
    std::int64_t m_origin = -1;
    std::int64_t m_next = 0; // the recording's next frame
    std::int64_t m_lastNow = -1;
    bool m_offRate = false;
    std::vector<std::int16_t> m_samples;
    std::atomic<std::int64_t> m_lostFrames{0};
    std::atomic<int> m_gaps{0};
    std::string m_traceFile;
    std::vector<TraceRecord> m_trace;
};

// The monitor of a sink (its node name; empty: the default output) recorded as
// exactly as the server allows: natively on the graph's clock where PipeWire runs,
// through parec elsewhere.
inline std::unique_ptr<MonitorRecording> recordMonitor(const std::string& sink, int rate) {
    if (pipeWireIsRunning())
        return std::make_unique<PipeWireRecorder>(sink, rate);
    return std::make_unique<SinkRecorder>(sink.empty() ? "@DEFAULT_MONITOR@" : sink + ".monitor",
                                          rate);
}
