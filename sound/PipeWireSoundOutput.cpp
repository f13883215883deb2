// SPDX-License-Identifier: GPL-3.0-or-later
#include "PipeWireSoundOutput.h"

#include "BeepCache.h"
#include "BeepMixer.h"
#include "BeepSound.h"
#include "DeviceLead.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t FrameBytes = sizeof(float) * BeepSound::Channels;
constexpr std::int64_t NsPerSecond = 1'000'000'000;
// Consecutive buffers are heard one after the other to within this; a larger step
// of the time at which a buffer is heard is a gap (frames the device played without
// the stream) or a jump (another device, another delay).
constexpr std::int64_t ContinuityToleranceNs = 250'000;
// The graph's clock steps by one cycle each cycle, to within the driver's own
// smoothing; a larger step is a new driver (the stream moved to another device).
constexpr std::int64_t ClockStepToleranceNs = 500'000;
// Drift is reported once this much of the stream has played without a break.
constexpr std::int64_t DriftSpanNs = 10 * 1'000'000'000LL;

std::int64_t nanoseconds(std::chrono::milliseconds duration) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

} // namespace

class PipeWireSoundOutput::Engine {
public:
    Engine(Options options, std::function<void()> onCycle);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void prepare(const QString& path);
    void play(const QString& path, CounterValue dueCount);
    Stats stats() const;
    bool waitForAvailable(bool available, std::chrono::milliseconds timeout) const;

private:
    struct Request {
        std::shared_ptr<const BeepSound> sound;
        std::int64_t dueNs;
    };

    // Where a buffer of the stream is heard, from the graph's position of its cycle.
    struct Heard {
        std::int64_t ns = 0;      // monotonic time at which its first frame is heard
        std::int64_t written = 0; // stream frames written before it
        std::int64_t frames = 0;
        std::int64_t cycleNs = 0; // the driver's time of the cycle
        std::uint64_t ticks = 0;  // and the graph clock's position then
        std::int64_t delay = 0;   // the delay to the device, graph ticks
        double tickNs = 0.0;      // one graph tick
    };

    // Main loop thread (pw_thread_loop, with its lock held).
    void connect();
    void disconnect();
    void fail(const std::string& reason);
    void formatChanged(const spa_pod* format);

    // PipeWire's data thread: the graph's real-time cycle.
    void process();
    std::optional<Heard> heard(const pw_time& time, std::int64_t frames) const;
    void follow(const Heard& heard);
    void startLead();
    void place(const Heard& heard);

    static void onCoreError(void* self, std::uint32_t id, int seq, int res, const char* message);
    static void onStreamState(void* self, pw_stream_state old, pw_stream_state state,
                              const char* error);
    static void onParamChanged(void* self, std::uint32_t id, const spa_pod* param);
    static void onProcess(void* self);
    static void onRetry(void* self, std::uint64_t expirations);

    const Options m_options;
    const std::function<void()> m_onCycle;
    BeepCache m_cache; // outlives the data thread, which prepares at each connection
    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    spa_source* m_retryTimer = nullptr;

    // Main loop thread.
    pw_core* m_core = nullptr;
    pw_stream* m_stream = nullptr;
    spa_hook m_coreListener{};
    spa_hook m_streamListener{};
    pw_core_events m_coreEvents{};
    pw_stream_events m_streamEvents{};
    bool m_failed = false;
    // The stream's rate, from the negotiated format; the data thread takes it up.
    std::atomic<int> m_rate{0};

    // Data thread; reset only while no stream is connected.
    int m_streamRate = 0;
    std::int64_t m_written = 0;
    std::optional<Heard> m_last;
    bool m_lastLate = false; // the last buffer was filled after its cycle had ended
    int m_underruns = 0;
    int m_breaks = 0;             // underruns and moves: where later buffers are heard changed
    std::optional<Heard> m_since; // the first buffer after the last break, for the drift
    // The lead: chosen before the first beep, grown at a move to a device that needs
    // more, otherwise kept (each change is a bad interval).
    std::optional<DeviceLead> m_lead;
    int m_reportedUnderruns = 0;    // underruns the lead has been told of
    std::vector<Request> m_waiting; // taken from the caller, onset not yet in a cycle
    BeepMixer m_mixer;

    // BEEPTEST_PIPEWIRE_TRACE=FILE: every cycle of the data thread, written out at
    // the end (a diagnostic, off otherwise; room reserved up front).
    struct TraceRecord {
        std::int64_t enteredNs; // monotonic time when the cycle's call began
        std::int64_t doneNs;    // and when its buffer was filled
        pw_time time;
        std::int64_t frames;
        std::int64_t written;
        int underruns;
        int breaks;
        std::int64_t placedAt; // the buffer's frame where a sound starts, or -1
        std::int64_t leadNs;
    };
    std::int64_t m_placedAt = -1;
    std::string m_traceFile;
    std::vector<TraceRecord> m_trace;
    void writeTrace() const;

    // Shared with the calling thread.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_attempted = false;
    std::string m_error;
    std::vector<Request> m_requests;
    Stats m_stats;
    QString m_preparedPath;
};

PipeWireSoundOutput::Engine::Engine(Options options, std::function<void()> onCycle)
    : m_options(std::move(options)), m_onCycle(std::move(onCycle)) {
    pw_init(nullptr, nullptr);
    m_coreEvents.version = PW_VERSION_CORE_EVENTS;
    m_coreEvents.error = onCoreError;
    m_streamEvents.version = PW_VERSION_STREAM_EVENTS;
    m_streamEvents.state_changed = onStreamState;
    m_streamEvents.param_changed = onParamChanged;
    m_streamEvents.process = onProcess;

    m_loop = pw_thread_loop_new("beep-pipewire", nullptr);
    if (m_loop == nullptr) {
        m_attempted = true;
        m_error = "cannot start the PipeWire thread";
        return;
    }
    // The real-time client set-up gives PipeWire's data thread, which fills the
    // stream, real-time priority where the system grants it.
    m_context = pw_context_new(
        pw_thread_loop_get_loop(m_loop),
        pw_properties_new(PW_KEY_CONFIG_NAME, m_options.realtime ? "client-rt.conf" : "client.conf",
                          nullptr),
        0);
    if (const char* trace = std::getenv("BEEPTEST_PIPEWIRE_TRACE"); trace != nullptr && *trace) {
        m_traceFile = trace;
        m_trace.reserve(400'000);
    }
    m_retryTimer = pw_loop_add_timer(pw_thread_loop_get_loop(m_loop), onRetry, this);
    pw_thread_loop_lock(m_loop);
    pw_thread_loop_start(m_loop);
    connect();
    pw_thread_loop_unlock(m_loop);
    // Open the stream before any beep is due: a stream that starts with its first
    // beep cannot place that beep.
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, m_options.connectWait,
                       [this] { return m_stats.available || m_attempted; });
}

PipeWireSoundOutput::Engine::~Engine() {
    if (m_loop == nullptr)
        return;
    pw_thread_loop_lock(m_loop);
    disconnect();
    pw_thread_loop_unlock(m_loop);
    pw_thread_loop_stop(m_loop);
    if (m_retryTimer != nullptr)
        pw_loop_destroy_source(pw_thread_loop_get_loop(m_loop), m_retryTimer);
    if (m_context != nullptr)
        pw_context_destroy(m_context);
    pw_thread_loop_destroy(m_loop);
    writeTrace();
}

void PipeWireSoundOutput::Engine::writeTrace() const {
    if (m_traceFile.empty())
        return;
    FILE* file = std::fopen(m_traceFile.c_str(), "w");
    if (file == nullptr)
        return;
    std::fprintf(file,
                 "entered done now ticks rate_num rate_denom delay queued buffered "
                 "queued_buffers avail_buffers frames written underruns breaks placed_at lead\n");
    for (const TraceRecord& r : m_trace)
        std::fprintf(
            file, "%lld %lld %lld %llu %u %u %lld %llu %llu %u %u %lld %lld %d %d %lld %lld\n",
            static_cast<long long>(r.enteredNs), static_cast<long long>(r.doneNs),
            static_cast<long long>(r.time.now), static_cast<unsigned long long>(r.time.ticks),
            r.time.rate.num, r.time.rate.denom, static_cast<long long>(r.time.delay),
            static_cast<unsigned long long>(r.time.queued),
            static_cast<unsigned long long>(r.time.buffered), r.time.queued_buffers,
            r.time.avail_buffers, static_cast<long long>(r.frames),
            static_cast<long long>(r.written), r.underruns, r.breaks,
            static_cast<long long>(r.placedAt), static_cast<long long>(r.leadNs));
    std::fclose(file);
}

void PipeWireSoundOutput::Engine::play(const QString& path, CounterValue dueCount) {
    const auto noOutput = [this] {
        const std::string reason = m_error.empty() ? "PipeWire does not answer" : m_error;
        return EMCIDeviceError("No sound output is available, so the beep cannot be played (" +
                               reason + ").");
    };
    int rate = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_stats.available)
            throw noOutput();
        rate = m_stats.sampleRate;
    }
    auto sound = m_cache.get(path, rate);
    std::lock_guard lock(m_mutex);
    // The stream may have been lost, or come back at another rate, while decoding.
    if (!m_stats.available || m_stats.sampleRate != rate)
        throw noOutput();
    m_requests.push_back({std::move(sound), dueCount});
}

void PipeWireSoundOutput::Engine::prepare(const QString& path) {
    std::lock_guard lock(m_mutex);
    m_preparedPath = path;
    // Otherwise when the stream is up and its rate known.
    if (m_stats.available)
        m_cache.prepare(path, m_stats.sampleRate);
}

PipeWireSoundOutput::Stats PipeWireSoundOutput::Engine::stats() const {
    std::lock_guard lock(m_mutex);
    return m_stats;
}

bool PipeWireSoundOutput::Engine::waitForAvailable(bool available,
                                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_stats.available == available; });
}

void PipeWireSoundOutput::Engine::connect() {
    m_failed = false;
    if (m_context == nullptr)
        return fail("cannot create a PipeWire context");
    pw_properties* coreProperties = nullptr;
    if (!m_options.server.empty())
        coreProperties = pw_properties_new(PW_KEY_REMOTE_NAME, m_options.server.c_str(), nullptr);
    m_core = pw_context_connect(m_context, coreProperties, 0);
    if (m_core == nullptr)
        return fail(std::string("cannot connect to PipeWire: ") + std::strerror(errno));
    pw_core_add_listener(m_core, &m_coreListener, &m_coreEvents, this);

    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE,
        "Production", PW_KEY_APP_NAME, "Beep Test", PW_KEY_NODE_NAME, "beeptest", nullptr);
    if (!m_options.sink.empty())
        pw_properties_set(properties, PW_KEY_TARGET_OBJECT, m_options.sink.c_str());
    // Graph cycles as long as the buffer, where nothing else asks for shorter ones
    // (the graph keeps them within its largest quantum): the longer the cycle, the
    // longer the stream's turn may be held up before the device plays without it.
    if (m_options.buffer.count() > 0)
        pw_properties_setf(properties, PW_KEY_NODE_LATENCY, "%lld/1000",
                           static_cast<long long>(m_options.buffer.count()));
    m_stream = pw_stream_new(m_core, "Beep", properties);
    if (m_stream == nullptr)
        return fail(std::string("cannot create a PipeWire stream: ") + std::strerror(errno));
    pw_stream_add_listener(m_stream, &m_streamListener, &m_streamEvents, this);

    m_rate = 0;
    m_streamRate = 0;
    m_written = 0;
    m_last.reset();
    m_lastLate = false;
    m_since.reset();
    startLead();
    m_waiting.clear();
    // The data thread appends to it; room for a test's worth of beeps at once
    // keeps that from allocating.
    m_waiting.reserve(64);
    m_mixer.clear();
    {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
    }

    // No rate: the stream takes the graph's, so nothing is resampled.
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.channels = BeepSound::Channels;
    format.position[0] = SPA_AUDIO_CHANNEL_FL;
    format.position[1] = SPA_AUDIO_CHANNEL_FR;
    std::uint8_t buffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (const int res =
            pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
        res < 0)
        fail(std::string("cannot connect the PipeWire stream: ") + spa_strerror(res));
}

void PipeWireSoundOutput::Engine::disconnect() {
    if (m_stream != nullptr) {
        spa_hook_remove(&m_streamListener);
        pw_stream_destroy(m_stream);
        m_stream = nullptr;
    }
    if (m_core != nullptr) {
        spa_hook_remove(&m_coreListener);
        pw_core_disconnect(m_core);
        m_core = nullptr;
    }
}

// Marks the output unavailable and tries again a little later. The teardown waits
// for the retry, so it never runs inside a callback of what it frees.
void PipeWireSoundOutput::Engine::fail(const std::string& reason) {
    if (m_failed)
        return;
    m_failed = true;
    {
        std::lock_guard lock(m_mutex);
        m_stats.available = false;
        m_attempted = true;
        m_error = reason;
    }
    m_changed.notify_all();
    if (m_retryTimer != nullptr) {
        const auto interval = nanoseconds(m_options.retryInterval);
        timespec value{interval / NsPerSecond, interval % NsPerSecond};
        timespec once{};
        pw_loop_update_timer(pw_thread_loop_get_loop(m_loop), m_retryTimer, &value, &once, false);
    }
}

void PipeWireSoundOutput::Engine::onRetry(void* self, std::uint64_t) {
    auto* engine = static_cast<Engine*>(self);
    engine->disconnect();
    engine->connect();
}

void PipeWireSoundOutput::Engine::onCoreError(void* self, std::uint32_t id, int, int res,
                                              const char* message) {
    // Errors about other objects reach the stream's own state; this one is the
    // connection itself (the daemon went away).
    if (id == PW_ID_CORE)
        static_cast<Engine*>(self)->fail(std::string("PipeWire: ") +
                                         (message != nullptr ? message : spa_strerror(res)));
}

void PipeWireSoundOutput::Engine::onStreamState(void* self, pw_stream_state old,
                                                pw_stream_state state, const char* error) {
    auto* engine = static_cast<Engine*>(self);
    if (state == PW_STREAM_STATE_ERROR)
        engine->fail(std::string("PipeWire stream: ") + (error != nullptr ? error : "error"));
    else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED)
        engine->fail("the PipeWire stream was disconnected");
}

void PipeWireSoundOutput::Engine::onParamChanged(void* self, std::uint32_t id,
                                                 const spa_pod* param) {
    if (id == SPA_PARAM_Format && param != nullptr)
        static_cast<Engine*>(self)->formatChanged(param);
}

void PipeWireSoundOutput::Engine::formatChanged(const spa_pod* format) {
    spa_audio_info_raw info{};
    if (spa_format_audio_raw_parse(format, &info) < 0 || info.rate == 0)
        return fail("PipeWire offered no usable format");
    m_rate = static_cast<int>(info.rate);
}

void PipeWireSoundOutput::Engine::onProcess(void* self) {
    static_cast<Engine*>(self)->process();
}

namespace {

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * NsPerSecond + now.tv_nsec;
}

} // namespace

void PipeWireSoundOutput::Engine::process() {
    if (m_onCycle)
        m_onCycle();
    const std::int64_t enteredNs = m_traceFile.empty() ? 0 : monotonicNs();
    pw_buffer* buffer = pw_stream_dequeue_buffer(m_stream);
    if (buffer == nullptr)
        return;
    spa_data& data = buffer->buffer->datas[0];
    if (data.data == nullptr)
        return;
    auto frames = static_cast<std::int64_t>(data.maxsize / FrameBytes);
    if (buffer->requested > 0)
        frames = std::min(frames, static_cast<std::int64_t>(buffer->requested));

    if (const int rate = m_rate; rate != m_streamRate) {
        // A new format: the stream's frames are counted afresh at the new rate.
        m_streamRate = rate;
        m_last.reset();
        m_since.reset();
        startLead();
        m_waiting.clear();
        m_mixer.clear();
    }
    m_placedAt = -1;
    pw_time time{};
    std::optional<Heard> now;
    if (m_streamRate > 0 && pw_stream_get_time_n(m_stream, &time, sizeof time) == 0)
        now = heard(time, frames);
    if (now) {
        follow(*now);
        place(*now);
    }
    m_mixer.render(static_cast<float*>(data.data), m_written, static_cast<std::size_t>(frames));
    // A buffer filled after its cycle has ended is not played: the device plays that
    // cycle without the stream (and the buffer is dropped, so nothing after it
    // moves). A run of such cycles is one underrun.
    const std::int64_t doneNs = monotonicNs();
    const bool late =
        now && doneNs - now->cycleNs > std::llround(double(frames) * 1e9 / m_streamRate);
    if (late && !m_lastLate) {
        ++m_underruns;
        ++m_breaks;
    }
    m_lastLate = late;
    if (!m_traceFile.empty() && m_trace.size() < m_trace.capacity())
        m_trace.push_back({enteredNs, doneNs, time, frames, m_written, m_underruns, m_breaks,
                           m_placedAt, m_lead->leadNs()});

    data.chunk->offset = 0;
    data.chunk->stride = static_cast<std::int32_t>(FrameBytes);
    data.chunk->size = static_cast<std::uint32_t>(frames * static_cast<std::int64_t>(FrameBytes));
    buffer->size = static_cast<std::uint64_t>(frames);
    pw_stream_queue_buffer(m_stream, buffer);
    m_written += frames;
}

// The first frame of the buffer filled now is heard at the driver's time of the
// cycle plus the delay to the device and what plays before it: buffers still
// queued in the stream and frames waiting in the resampler. So each buffer states
// for itself where it plays, exact to the driver's clock, whatever happened to the
// stream before: a cycle the stream missed leaves a gap, and never moves a later
// beep.
std::optional<PipeWireSoundOutput::Engine::Heard>
PipeWireSoundOutput::Engine::heard(const pw_time& time, std::int64_t frames) const {
    if (time.rate.denom == 0 || time.rate.num == 0 || time.now <= 0)
        return std::nullopt;
    const double tickNs = double(time.rate.num) * 1e9 / double(time.rate.denom);
    const double frameNs = 1e9 / m_streamRate;
    const std::int64_t ahead =
        std::llround(double(time.delay) * tickNs +
                     double(static_cast<std::int64_t>(time.queued + time.buffered)) * frameNs);
    return Heard{time.now + ahead, m_written, frames, time.now, time.ticks, time.delay, tickNs};
}

void PipeWireSoundOutput::Engine::startLead() {
    DeviceLead::Margins margins;
    margins.askedNs = nanoseconds(m_options.lead);
    m_lead.emplace(margins);
    m_reportedUnderruns = m_underruns;
}

// Counts the breaks between this buffer and the one before: a gap on the same
// clock is an underrun; a step of the graph's clock or of the delay is another
// device. Either only changes where later buffers are heard, which each of them
// states for itself; the lead is told, as it may have to change with them.
void PipeWireSoundOutput::Engine::follow(const Heard& heard) {
    const std::optional<Heard> last = std::exchange(m_last, heard);
    auto event = DeviceLead::Event::None;
    if (last) {
        const double frameNs = 1e9 / m_streamRate;
        const auto expected =
            last->ns + std::llround(double(heard.written - last->written) * frameNs);
        if (std::abs(heard.ns - expected) > ContinuityToleranceNs) {
            const double ticksNs = double(heard.ticks - last->ticks) * heard.tickNs;
            const bool moved = heard.delay != last->delay ||
                               std::abs(double(heard.cycleNs - last->cycleNs) - ticksNs) >
                                   double(ClockStepToleranceNs);
            // Cycles that went by without the stream; unless the last buffer was
            // late, when they are that underrun.
            if (!moved && heard.ns > expected && !m_lastLate)
                ++m_underruns;
            ++m_breaks;
            m_since = heard;
            event = moved ? DeviceLead::Event::Moved : DeviceLead::Event::Disturbed;
        }
    }
    // Late buffers are counted after the cycle that filled them, so told a cycle later.
    if (event == DeviceLead::Event::None && m_underruns != m_reportedUnderruns)
        event = DeviceLead::Event::Disturbed;
    m_reportedUnderruns = m_underruns;
    // What this cycle writes is heard heard.ns - cycleNs after the cycle began; a
    // request that just missed the cycle waits for the next, one quantum more. The
    // stream is refilled a quantum at a time.
    const std::int64_t quantumNs = std::llround(double(heard.frames) * 1e9 / m_streamRate);
    m_lead->report(quantumNs, heard.ns - heard.cycleNs + quantumNs, event);

    const bool first = !last;
    if (first)
        m_since = heard;
    std::unique_lock lock(m_mutex, std::defer_lock);
    // Only the first buffer must reach the caller; later figures may wait a turn
    // rather than hold up the graph's cycle.
    if (first)
        lock.lock();
    else if (!lock.try_lock())
        return;
    m_stats.underruns = m_underruns;
    m_stats.reanchors = m_breaks;
    m_stats.leadMs = double(m_lead->leadNs()) / 1e6;
    m_stats.leadChanges = m_lead->changes();
    if (const std::int64_t span = heard.ns - m_since->ns; span >= DriftSpanNs)
        m_stats.driftPpm =
            (double(heard.written - m_since->written) * 1e9 / m_streamRate / double(span) - 1.0) *
            1e6;
    if (first) {
        m_stats.available = true;
        m_stats.sampleRate = m_streamRate;
        // One graph cycle is all the stream holds ahead.
        m_stats.requestMs = double(heard.frames) * 1e3 / m_streamRate;
        m_stats.bufferMs = m_stats.requestMs;
        ++m_stats.connections;
        m_error.clear();
        if (!m_preparedPath.isEmpty())
            m_cache.prepare(m_preparedPath, m_streamRate);
        lock.unlock();
        m_changed.notify_all();
    }
}

// A sound is placed in the buffer that is heard when its onset is due, by where
// that buffer is heard. One that came too late for that starts at once, counted
// late.
void PipeWireSoundOutput::Engine::place(const Heard& heard) {
    {
        std::unique_lock lock(m_mutex, std::try_to_lock);
        // When the lock is busy the next cycle takes them, well within the lead.
        if (lock.owns_lock()) {
            for (Request& request : m_requests)
                m_waiting.push_back(std::move(request));
            m_requests.clear();
        }
    }
    if (m_waiting.empty())
        return;
    const std::int64_t leadNs = m_lead->leadNs();
    int late = 0;
    bool placed = false;
    std::erase_if(m_waiting, [&](Request& request) {
        const std::int64_t offset =
            std::llround(double(request.dueNs + leadNs - heard.ns) * m_streamRate / 1e9);
        if (offset >= heard.frames)
            return false;
        if (offset < 0)
            ++late;
        placed = true;
        m_placedAt = std::max<std::int64_t>(offset, 0);
        m_mixer.schedule(std::move(request.sound),
                         heard.written + std::max<std::int64_t>(offset, 0));
        return true;
    });
    // From now on the lead is the beat.
    if (placed)
        m_lead->placed();
    if (late > 0) {
        std::lock_guard lock(m_mutex);
        m_stats.lateOnsets += late;
    }
}

PipeWireSoundOutput::PipeWireSoundOutput() : PipeWireSoundOutput(Options{}) {}

PipeWireSoundOutput::PipeWireSoundOutput(Options options)
    : PipeWireSoundOutput(std::move(options), nullptr) {}

PipeWireSoundOutput::PipeWireSoundOutput(Options options, std::function<void()> onCycle)
    : m_engine(std::make_unique<Engine>(std::move(options), std::move(onCycle))) {}

PipeWireSoundOutput::~PipeWireSoundOutput() = default;

void PipeWireSoundOutput::prepare(const QString& path) {
    m_engine->prepare(path);
}

void PipeWireSoundOutput::play(const QString& path, CounterValue dueCount) {
    m_engine->play(path, dueCount);
}

PipeWireSoundOutput::Stats PipeWireSoundOutput::stats() const {
    return m_engine->stats();
}

bool PipeWireSoundOutput::waitForAvailable(bool available,
                                           std::chrono::milliseconds timeout) const {
    return m_engine->waitForAvailable(available, timeout);
}
