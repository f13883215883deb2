#include "PipeWireSoundOutput.h"

#include "BeepCache.h"
#include "BeepMixer.h"
#include "BeepSound.h"
#include "StreamClock.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t FrameBytes = sizeof(float) * BeepSound::Channels;
constexpr std::int64_t NsPerSecond = 1'000'000'000;
// The stream clock is fed about ten times a second, as it is tuned for.
constexpr std::int64_t ObservationIntervalNs = 100'000'000;
// The graph's clock steps by one cycle each cycle, to within the driver's own
// smoothing; a larger step is a new driver (the stream moved to another device).
constexpr std::int64_t ClockStepToleranceNs = 500'000;
// The stream's place against the graph's clock is the same to within this.
constexpr double SameStandingFrames = 2.0;

std::int64_t nanoseconds(std::chrono::milliseconds duration) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

} // namespace

class PipeWireSoundOutput::Engine {
public:
    explicit Engine(Options options);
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

    // The graph's position as the stream last saw it.
    struct Cycle {
        std::int64_t now = 0;    // the driver's time of the cycle, monotonic ns
        std::uint64_t ticks = 0; // the graph clock's position at that time
        std::int64_t delayFrames = 0;
        std::int64_t written = 0; // stream frames written before this cycle's
    };

    // Main loop thread (pw_thread_loop, with its lock held).
    void connect();
    void disconnect();
    void fail(const std::string& reason);
    void formatChanged(const spa_pod* format);

    // PipeWire's data thread: the graph's real-time cycle.
    void process();
    void observe(const pw_time& time, std::int64_t frames);
    void takeRequests(std::int64_t frames);

    static void onCoreError(void* self, std::uint32_t id, int seq, int res, const char* message);
    static void onStreamState(void* self, pw_stream_state old, pw_stream_state state,
                              const char* error);
    static void onParamChanged(void* self, std::uint32_t id, const spa_pod* param);
    static void onProcess(void* self);
    static void onRetry(void* self, std::uint64_t expirations);

    const Options m_options;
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
    std::optional<Cycle> m_lastCycle;
    // Graph clock frames minus stream frames written: constant while nothing is lost.
    std::optional<double> m_standing;
    std::optional<double> m_newStanding;
    int m_cyclesSinceMove = 0;
    std::int64_t m_lastObservationNs = 0;
    bool m_jumpSinceObservation = false;
    std::int64_t m_leadNs = 0;
    std::optional<StreamClock> m_clock;
    std::vector<Request> m_waiting; // taken from the caller, onset not yet in a cycle
    BeepMixer m_mixer;

    // Shared with the calling thread.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_attempted = false;
    std::string m_error;
    std::vector<Request> m_requests;
    Stats m_stats;
    QString m_preparedPath;
};

PipeWireSoundOutput::Engine::Engine(Options options) : m_options(std::move(options)) {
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
    m_stream = pw_stream_new(m_core, "Beep", properties);
    if (m_stream == nullptr)
        return fail(std::string("cannot create a PipeWire stream: ") + std::strerror(errno));
    pw_stream_add_listener(m_stream, &m_streamListener, &m_streamEvents, this);

    m_rate = 0;
    m_streamRate = 0;
    m_written = 0;
    m_lastCycle.reset();
    m_standing.reset();
    m_newStanding.reset();
    m_clock.reset();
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

void PipeWireSoundOutput::Engine::process() {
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
        m_lastCycle.reset();
        m_standing.reset();
        m_newStanding.reset();
        m_clock.reset();
        m_waiting.clear();
        m_mixer.clear();
    }
    pw_time time{};
    if (m_streamRate > 0 && pw_stream_get_time_n(m_stream, &time, sizeof time) == 0)
        observe(time, frames);
    takeRequests(frames);

    m_mixer.render(static_cast<float*>(data.data), m_written, static_cast<std::size_t>(frames));
    data.chunk->offset = 0;
    data.chunk->stride = static_cast<std::int32_t>(FrameBytes);
    data.chunk->size = static_cast<std::uint32_t>(frames * static_cast<std::int64_t>(FrameBytes));
    buffer->size = static_cast<std::uint64_t>(frames);
    pw_stream_queue_buffer(m_stream, buffer);
    m_written += frames;
}

// The first frame of this cycle's buffer is heard at the driver's time of the cycle
// plus the delay to the device (and what waits in the resampler or the queue), exact
// to the driver's clock. A jump is read from the graph's own position: the stream
// standing at another place against the graph's clock for two cycles in a row
// (frames lost in an underrun, or the stream held back), the graph's clock stepping
// (another driver after a move) or the delay to the device changing (another
// device). A single odd cycle is no jump: when the stream's turn slips past one
// cycle it is called twice in the next and catches up.
void PipeWireSoundOutput::Engine::observe(const pw_time& time, std::int64_t frames) {
    // A second call within one cycle queues a buffer ahead; the cycle's first call
    // has already said where the stream stands.
    if (time.rate.denom == 0 || time.now <= 0 || (m_lastCycle && time.now == m_lastCycle->now))
        return;
    const double graphRate = double(time.rate.denom) / double(time.rate.num);
    const double streamRate = m_streamRate;
    const Cycle cycle{time.now, time.ticks,
                      std::llround(double(time.delay) * streamRate / graphRate) +
                          static_cast<std::int64_t>(time.buffered + time.queued),
                      m_written};
    const double graphFrames = double(time.ticks) * streamRate / graphRate;
    const double standing = graphFrames - double(m_written);
    const std::optional<Cycle> last = std::exchange(m_lastCycle, cycle);
    if (last) {
        const double graphNs = double(cycle.ticks - last->ticks) * 1e9 / graphRate;
        if (cycle.delayFrames != last->delayFrames ||
            std::abs(double(cycle.now - last->now) - graphNs) > double(ClockStepToleranceNs)) {
            m_jumpSinceObservation = true;
            m_cyclesSinceMove = 0;
        }
    }
    ++m_cyclesSinceMove;
    if (!m_standing) {
        m_standing = standing;
    } else if (std::abs(standing - *m_standing) > SameStandingFrames) {
        if (!m_newStanding || std::abs(standing - *m_newStanding) > SameStandingFrames) {
            m_newStanding = standing;
            return;
        }
        m_standing = standing;
        m_jumpSinceObservation = true;
        // On a move the stream's place changes with the clock; otherwise frames were
        // lost.
        std::unique_lock lock(m_mutex, std::try_to_lock);
        if (lock.owns_lock() && m_cyclesSinceMove > 2)
            ++m_stats.underruns;
    }
    m_newStanding.reset();

    const std::int64_t heardNs =
        cycle.now + std::llround(double(cycle.delayFrames) * 1e9 / streamRate);
    const double heardFrame = graphFrames - *m_standing;
    const bool first = !m_clock;
    if (!first && !m_jumpSinceObservation && heardNs - m_lastObservationNs < ObservationIntervalNs)
        return;
    if (first) {
        m_clock.emplace(m_streamRate);
        // Onsets must fall on frames not yet written: the delay to the device, this
        // cycle and the next, and the margin the lead keeps over the buffer.
        const std::int64_t asked = nanoseconds(m_options.lead);
        const std::int64_t margin = asked - nanoseconds(m_options.buffer + m_options.request);
        const std::int64_t needed =
            std::llround(double(cycle.delayFrames + 2 * frames) * 1e9 / streamRate) +
            std::max<std::int64_t>(margin, 0);
        m_leadNs = std::max(asked, needed);
    }
    m_clock->observe(heardNs, heardFrame, m_jumpSinceObservation);
    m_jumpSinceObservation = false;
    m_lastObservationNs = heardNs;

    std::unique_lock lock(m_mutex, std::defer_lock);
    // Only the first observation must reach the caller; later ones may wait a turn
    // rather than hold up the graph's cycle.
    if (first)
        lock.lock();
    else if (!lock.try_lock())
        return;
    m_stats.leadMs = double(m_leadNs) / 1e6;
    m_stats.reanchors = m_clock->reanchors();
    m_stats.driftPpm = m_clock->driftPpm();
    if (first) {
        m_stats.available = true;
        m_stats.sampleRate = m_streamRate;
        // One graph cycle is all the stream holds ahead.
        m_stats.requestMs = double(frames) * 1e3 / streamRate;
        m_stats.bufferMs = m_stats.requestMs;
        ++m_stats.connections;
        m_error.clear();
        if (!m_preparedPath.isEmpty())
            m_cache.prepare(m_preparedPath, m_streamRate);
        lock.unlock();
        m_changed.notify_all();
    }
}

// A sound is placed in the cycle that plays its onset, by the mapping of that
// moment, so a jump of the stream before then (an underrun) does not move it.
void PipeWireSoundOutput::Engine::takeRequests(std::int64_t frames) {
    {
        std::unique_lock lock(m_mutex, std::try_to_lock);
        // When the lock is busy the next cycle takes them, well within the lead.
        if (lock.owns_lock()) {
            for (Request& request : m_requests)
                m_waiting.push_back(std::move(request));
            m_requests.clear();
        }
    }
    if (m_waiting.empty() || !m_clock)
        return;
    int late = 0;
    std::erase_if(m_waiting, [&](Request& request) {
        auto frame =
            static_cast<std::int64_t>(std::llround(m_clock->frameAt(request.dueNs + m_leadNs)));
        if (frame >= m_written + frames)
            return false;
        if (frame < m_written) {
            frame = m_written;
            ++late;
        }
        m_mixer.schedule(std::move(request.sound), frame);
        return true;
    });
    if (late > 0) {
        std::lock_guard lock(m_mutex);
        m_stats.lateOnsets += late;
    }
}

PipeWireSoundOutput::PipeWireSoundOutput() : PipeWireSoundOutput(Options{}) {}

PipeWireSoundOutput::PipeWireSoundOutput(Options options)
    : m_engine(std::make_unique<Engine>(std::move(options))) {}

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
