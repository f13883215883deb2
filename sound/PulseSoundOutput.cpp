// SPDX-License-Identifier: GPL-3.0-or-later
#include "PulseSoundOutput.h"

#include "BeepCache.h"
#include "BeepMixer.h"
#include "BeepSound.h"
#include "DeviceLead.h"
#include "RoundTripFilter.h"
#include "StreamClock.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t FrameBytes = sizeof(float) * BeepSound::Channels;
// Position reports: ten a second on a timer while the stream clock learns the
// card's drift after an anchor; then about two a second, asked for along with a
// write when the audio thread is awake anyway, with the timer only as a backstop.
// The clock's loop is tuned to that pace: at ten a second for good it would pass on
// more of the reports' scatter. Each beep asks for one too.
constexpr std::int64_t LearningReportNs = 100'000'000;
constexpr std::int64_t SettledReportNs = 400'000'000;
constexpr std::int64_t BackstopReportNs = 1'000'000'000;
constexpr std::int64_t LearningNs = 30'000'000'000;
// While the stream clock is unsure whether the stream jumped (a device that stalled,
// reports off the mapping), the reports that decide it come this soon, so that a
// jump is known and the sounds not yet taken are placed again before the device
// takes them; and so do the reports whose mean places it after an anchor.
constexpr std::int64_t UnsureReportNs = 10'000'000;
// A sound already placed is placed again when the mapping moved its onset by more
// than this (two frames at 48 kHz).
constexpr double PlaceAgainSeconds = 0.00005;
std::int64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

std::int64_t nanoseconds(const timespec& time) {
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

// The server stamps its timing reports with the wall clock.
std::int64_t monotonicFromWallClock(const timeval& wall) {
    timespec before{};
    timespec real{};
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_MONOTONIC, &after);
    const std::int64_t offset = nanoseconds(real) - (nanoseconds(before) + nanoseconds(after)) / 2;
    return std::int64_t{wall.tv_sec} * 1'000'000'000 + std::int64_t{wall.tv_usec} * 1000 - offset;
}

pa_usec_t microseconds(std::chrono::milliseconds duration) {
    return static_cast<pa_usec_t>(std::chrono::microseconds(duration).count());
}

} // namespace

class PulseSoundOutput::Engine {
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
    // A sound in the mixer, the lead it was placed with, and its onset frame.
    struct Placed {
        std::shared_ptr<const BeepSound> sound;
        std::int64_t dueNs;
        std::int64_t leadNs;
        std::int64_t frame;
    };

    // Everything below runs on the audio thread.
    void run();
    void connect();
    void disconnect();
    void fail(const std::string& reason);
    void createStream(std::uint32_t rate);
    void streamReady();
    void write(std::size_t bytes);
    void takeRequests();
    std::int64_t firstWritableFrame() const;
    std::int64_t onsetFrame(std::int64_t dueNs, std::int64_t leadNs) const;
    void place(Placed placed);
    void placeAgain();
    void rewrite(std::int64_t fromFrame, std::int64_t soundEnd);
    bool writeFrames(std::int64_t firstFrame, std::size_t frameCount);
    void requestTiming();
    void scheduleReport(std::int64_t atNs);
    void observe();

    static void onContextState(pa_context* context, void* self);
    static void onSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onWritable(pa_stream* stream, std::size_t bytes, void* self);
    static void onUnderflow(pa_stream* stream, void* self);
    static void onMoved(pa_stream* stream, void* self);
    static void onTimingInfo(pa_stream* stream, int success, void* self);
    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval* when,
                        void* self);
    static void onReportDue(pa_mainloop_api* api, pa_time_event* event, const timeval* when,
                            void* self);

    const Options m_options;
    BeepCache m_cache; // outlives the audio thread, which prepares at each connection
    pa_mainloop* const m_mainloop;
    pa_mainloop_api* const m_api;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_requestsWaiting{false};

    // Audio thread only.
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    pa_time_event* m_retryEvent = nullptr;
    pa_time_event* m_reportEvent = nullptr;
    bool m_failed = false;
    int m_rate = 0;
    std::int64_t m_writtenFrames = 0;    // the end of what was sent
    std::int64_t m_serverWriteFrame = 0; // where the server's write index stands
    std::int64_t m_soundUntil = 0;       // frames sent from here on are silence
    bool m_eventSinceObservation = false;
    bool m_movedSinceObservation = false; // one of those events: a move
    std::int64_t m_eventNs = 0;           // when the last underrun or move was heard of
    bool m_reportAsked = false;
    std::int64_t m_reportAskedNs = 0;
    std::int64_t m_nextReportNs = 0;
    std::int64_t m_anchoredNs = 0;
    RoundTripFilter m_roundTrips;
    // BEEPTEST_PULSE_TRACE=FILE: every position report taken, for studying a device,
    // and every placing of a sound ("P" lines: when, its due time, its onset frame,
    // the first frame the device has not taken, the frames written, what the device
    // holds), so that a sound placed again can be followed until the device takes it.
    std::FILE* m_trace = nullptr;
    std::optional<StreamClock> m_clock;
    std::optional<DeviceLead> m_lead;
    BeepMixer m_mixer;
    std::vector<Placed> m_placed; // what the mixer holds, ordered by frame

    // Shared with the calling thread.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_attempted = false;
    std::string m_error;
    std::vector<Request> m_requests;
    Stats m_stats;
    QString m_preparedPath;

    std::thread m_thread;
};

PulseSoundOutput::Engine::Engine(Options options)
    : m_options(std::move(options)), m_mainloop(pa_mainloop_new()),
      m_api(pa_mainloop_get_api(m_mainloop)) {
    if (const char* trace = std::getenv("BEEPTEST_PULSE_TRACE"); trace != nullptr && *trace)
        m_trace = std::fopen(trace, "w");
    m_thread = std::thread([this] { run(); });
    // Open the stream before any beep is due: a stream that starts with its first
    // beep cannot place that beep.
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, m_options.connectWait,
                       [this] { return m_stats.available || m_attempted; });
}

PulseSoundOutput::Engine::~Engine() {
    m_quit = true;
    pa_mainloop_wakeup(m_mainloop);
    m_thread.join();
    pa_mainloop_free(m_mainloop);
    if (m_trace != nullptr)
        std::fclose(m_trace);
}

void PulseSoundOutput::Engine::play(const QString& path, CounterValue dueCount) {
    const auto noOutput = [this] {
        const std::string reason = m_error.empty() ? "the sound server does not answer" : m_error;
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
    {
        std::lock_guard lock(m_mutex);
        // The stream may have been lost, or come back at another rate, while decoding.
        if (!m_stats.available || m_stats.sampleRate != rate)
            throw noOutput();
        m_requests.push_back({std::move(sound), dueCount});
    }
    // The stream's buffer reaches well past the onset: the sound is written over
    // the silence already sent, now rather than at the server's next request.
    m_requestsWaiting = true;
    pa_mainloop_wakeup(m_mainloop);
}

void PulseSoundOutput::Engine::prepare(const QString& path) {
    std::lock_guard lock(m_mutex);
    m_preparedPath = path;
    // Otherwise when the stream is up and its rate known.
    if (m_stats.available)
        m_cache.prepare(path, m_stats.sampleRate);
}

PulseSoundOutput::Stats PulseSoundOutput::Engine::stats() const {
    std::lock_guard lock(m_mutex);
    return m_stats;
}

bool PulseSoundOutput::Engine::waitForAvailable(bool available,
                                                std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_stats.available == available; });
}

void PulseSoundOutput::Engine::run() {
    pthread_setname_np(pthread_self(), "beep-audio");
    // Real-time priority where the system grants it, so that a busy machine does
    // not starve the stream; without it the buffer has to ride out the delays.
    if (m_options.realtime) {
        sched_param priority{};
        priority.sched_priority = sched_get_priority_min(SCHED_FIFO) + 9;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    }

    connect();
    while (!m_quit) {
        if (pa_mainloop_iterate(m_mainloop, 1, nullptr) < 0)
            break;
        if (m_requestsWaiting.exchange(false) && m_stream != nullptr && !m_failed)
            takeRequests();
    }
    disconnect();
    if (m_retryEvent != nullptr)
        m_api->time_free(m_retryEvent);
}

void PulseSoundOutput::Engine::connect() {
    m_failed = false;
    m_context = pa_context_new(m_api, "Beep Test");
    if (m_context == nullptr)
        return fail("cannot create a sound server connection");
    pa_context_set_state_callback(m_context, onContextState, this);
    const char* server = m_options.server.empty() ? nullptr : m_options.server.c_str();
    if (pa_context_connect(m_context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        fail(pa_strerror(pa_context_errno(m_context)));
}

void PulseSoundOutput::Engine::disconnect() {
    if (m_reportEvent != nullptr) {
        m_api->time_free(m_reportEvent);
        m_reportEvent = nullptr;
    }
    if (m_stream != nullptr) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context != nullptr) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    m_clock.reset();
    m_mixer.clear();
    m_placed.clear();
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// Marks the output unavailable and tries again a little later. The teardown waits
// for the retry, so it never runs inside a callback of what it frees.
void PulseSoundOutput::Engine::fail(const std::string& reason) {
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
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, microseconds(m_options.retryInterval));
    m_retryEvent = m_api->time_new(m_api, &when, onRetry, this);
}

void PulseSoundOutput::Engine::onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*,
                                       void* self) {
    auto* engine = static_cast<Engine*>(self);
    api->time_free(event);
    engine->m_retryEvent = nullptr;
    engine->disconnect();
    engine->connect();
}

void PulseSoundOutput::Engine::onContextState(pa_context* context, void* self) {
    auto* engine = static_cast<Engine*>(self);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        const std::string& sink = engine->m_options.sink;
        pa_operation* operation = pa_context_get_sink_info_by_name(
            context, sink.empty() ? "@DEFAULT_SINK@" : sink.c_str(), onSinkInfo, engine);
        if (operation != nullptr)
            pa_operation_unref(operation);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        engine->fail(pa_strerror(pa_context_errno(context)));
        break;
    default:
        break;
    }
}

void PulseSoundOutput::Engine::onSinkInfo(pa_context* context, const pa_sink_info* info, int eol,
                                          void* self) {
    auto* engine = static_cast<Engine*>(self);
    if (eol < 0) {
        const std::string& sink = engine->m_options.sink;
        engine->fail(sink.empty() ? std::string("the sound server has no output")
                                  : "the sound server has no output named " + sink + " (" +
                                        pa_strerror(pa_context_errno(context)) + ")");
    } else if (info != nullptr && engine->m_stream == nullptr && !engine->m_failed) {
        // The device's own rate: the server then mixes without resampling.
        engine->createStream(info->sample_spec.rate);
    }
}

void PulseSoundOutput::Engine::createStream(std::uint32_t rate) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, rate, BeepSound::Channels};
    m_stream = pa_stream_new(m_context, "Beep", &format, nullptr);
    if (m_stream == nullptr)
        return fail(pa_strerror(pa_context_errno(m_context)));
    m_rate = static_cast<int>(rate);
    m_writtenFrames = 0;
    m_serverWriteFrame = 0;
    m_soundUntil = 0;
    m_reportAsked = false;
    m_nextReportNs = 0;
    m_roundTrips.reset();
    m_clock.emplace(m_rate);
    DeviceLead::Margins margins;
    margins.askedNs = std::chrono::nanoseconds(m_options.lead).count();
    m_lead.emplace(margins);
    m_mixer.clear();
    m_placed.clear();
    pa_stream_set_state_callback(m_stream, onStreamState, this);
    pa_stream_set_write_callback(m_stream, onWritable, this);
    pa_stream_set_underflow_callback(m_stream, onUnderflow, this);
    pa_stream_set_moved_callback(m_stream, onMoved, this);

    const auto bufferBytes =
        static_cast<std::uint32_t>(pa_usec_to_bytes(microseconds(m_options.pulseBuffer), &format));
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = bufferBytes;
    // No prebuffering: after an underrun the server drops the frames that came late
    // and plays on, instead of holding the stream until it is full again and so
    // delaying every later frame.
    attributes.prebuf = 0;
    attributes.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(
        microseconds(std::min(m_options.pulseRequest, m_options.pulseBuffer / 2)), &format));
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    const char* sink = m_options.sink.empty() ? nullptr : m_options.sink.c_str();
    if (pa_stream_connect_playback(m_stream, sink, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr,
                                   nullptr) < 0)
        fail(pa_strerror(pa_context_errno(m_context)));
}

void PulseSoundOutput::Engine::onStreamState(pa_stream* stream, void* self) {
    auto* engine = static_cast<Engine*>(self);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        engine->streamReady();
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        engine->fail(pa_strerror(pa_context_errno(engine->m_context)));
        break;
    default:
        break;
    }
}

void PulseSoundOutput::Engine::streamReady() {
    requestTiming();
}

void PulseSoundOutput::Engine::onWritable(pa_stream*, std::size_t bytes, void* self) {
    static_cast<Engine*>(self)->write(bytes);
}

void PulseSoundOutput::Engine::write(std::size_t bytes) {
    if (m_failed)
        return;
    takeRequests();
    const std::size_t frames = bytes / FrameBytes;
    if (frames == 0)
        return;
    // Silence is not sent: the write index skips ahead and the server plays the
    // gap as silence. Only the last frame is written, since the server counts its
    // buffer up to that index. So a request costs no rendering and one small
    // block, which the server hands back once played (each block back wakes this
    // thread: three for a request rendered in full).
    const std::size_t rendered =
        m_mixer.idle() ? 1 : frames; // a sound still playing is rendered in full
    if (!writeFrames(m_writtenFrames + static_cast<std::int64_t>(frames - rendered), rendered))
        return;
    m_writtenFrames += static_cast<std::int64_t>(frames);
    if (!m_reportAsked && monotonicNow() >= m_nextReportNs)
        requestTiming();
}

// Renders frames from firstFrame on into the stream, moving the server's write
// index there first. False when the stream failed.
bool PulseSoundOutput::Engine::writeFrames(std::int64_t firstFrame, std::size_t frameCount) {
    std::int64_t seekBytes = (firstFrame - m_serverWriteFrame) * std::int64_t{FrameBytes};
    std::size_t bytes = frameCount * FrameBytes;
    while (bytes > 0) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(m_stream, &data, &size) < 0 || data == nullptr) {
            fail(pa_strerror(pa_context_errno(m_context)));
            return false;
        }
        size = std::min(size, bytes) / FrameBytes * FrameBytes;
        if (size == 0) {
            pa_stream_cancel_write(m_stream);
            return true;
        }
        const std::size_t frames = size / FrameBytes;
        if (!m_mixer.idle())
            m_soundUntil = firstFrame + static_cast<std::int64_t>(frames);
        m_mixer.render(static_cast<float*>(data), firstFrame, frames);
        if (pa_stream_write(m_stream, data, size, nullptr, seekBytes, PA_SEEK_RELATIVE) < 0) {
            fail(pa_strerror(pa_context_errno(m_context)));
            return false;
        }
        firstFrame += static_cast<std::int64_t>(frames);
        m_serverWriteFrame = firstFrame;
        bytes -= size;
        seekBytes = 0;
    }
    return true;
}

void PulseSoundOutput::Engine::takeRequests() {
    std::vector<Request> requests;
    {
        std::lock_guard lock(m_mutex);
        requests.swap(m_requests);
    }
    if (requests.empty() || !m_clock || !m_clock->anchored())
        return;
    // A report along with each beep: a device that stalled since the last one is
    // then noticed by the beep after it at the latest.
    if (!m_reportAsked)
        requestTiming();
    const std::int64_t firstWritable = firstWritableFrame();
    const std::int64_t leadNs = m_lead->leadNs();
    m_lead->placed();
    int late = 0;
    std::int64_t earliest = m_writtenFrames;
    std::int64_t soundEnd = 0;
    for (Request& request : requests) {
        std::int64_t frame = onsetFrame(request.dueNs, leadNs);
        if (frame < firstWritable) {
            frame = firstWritable;
            ++late;
        }
        soundEnd = std::max(soundEnd, frame + static_cast<std::int64_t>(request.sound->frames()));
        earliest = std::min(earliest, frame);
        place({std::move(request.sound), request.dueNs, leadNs, frame});
    }
    if (earliest < m_writtenFrames)
        rewrite(earliest, soundEnd);
    if (late > 0) {
        std::lock_guard lock(m_mutex);
        m_stats.lateOnsets += late;
    }
}

// The first frame the device has not taken yet by the time a write gets there.
std::int64_t PulseSoundOutput::Engine::firstWritableFrame() const {
    return static_cast<std::int64_t>(std::ceil(
        m_clock->frameAt(monotonicNow() + m_lead->holdingNs() + DeviceLead::Margins{}.rewriteNs)));
}

// Where a sound due at dueNs starts on the mapping as it stands.
std::int64_t PulseSoundOutput::Engine::onsetFrame(std::int64_t dueNs, std::int64_t leadNs) const {
    return static_cast<std::int64_t>(std::llround(m_clock->frameAt(dueNs + leadNs)));
}

void PulseSoundOutput::Engine::place(Placed placed) {
    // The mixer drops what was to start at or after it: a newer request.
    std::erase_if(m_placed,
                  [frame = placed.frame](const Placed& other) { return other.frame >= frame; });
    m_mixer.schedule(placed.sound, placed.frame);
    if (m_trace != nullptr)
        std::fprintf(
            m_trace, "P %lld %lld %lld %lld %lld %lld\n", static_cast<long long>(monotonicNow()),
            static_cast<long long>(placed.dueNs), static_cast<long long>(placed.frame),
            static_cast<long long>(firstWritableFrame()), static_cast<long long>(m_writtenFrames),
            static_cast<long long>(m_lead->holdingNs()));
    m_placed.push_back(std::move(placed));
}

// After the mapping moved (a jump of the stream at a stall or an underrun, a move
// to another device, or the reports after such an anchor refining it), the sounds
// placed on it that the device has not taken yet are placed again: a beep asked
// for in the moment before a stall was seen is still heard on the beat. Each keeps
// the lead it was placed with: a lead that grew at a move is the beat of the beeps
// asked for after it, and moving one already placed would be a second bad
// interval. One whose new onset is already taken stays where it was.
void PulseSoundOutput::Engine::placeAgain() {
    const std::int64_t firstWritable = firstWritableFrame();
    // Sounds the device has taken are done with.
    std::erase_if(m_placed, [firstWritable](const Placed& placed) {
        return placed.frame + static_cast<std::int64_t>(placed.sound->frames()) < firstWritable;
    });
    const auto waiting =
        std::find_if(m_placed.begin(), m_placed.end(), [firstWritable](const Placed& placed) {
            return placed.frame >= firstWritable;
        });
    const auto newFrame = [&](const Placed& placed) {
        const std::int64_t frame = onsetFrame(placed.dueNs, placed.leadNs);
        return frame >= firstWritable ? frame : placed.frame;
    };
    const auto tolerance = static_cast<std::int64_t>(PlaceAgainSeconds * m_rate);
    if (std::none_of(waiting, m_placed.end(), [&](const Placed& placed) {
            return std::abs(newFrame(placed) - placed.frame) > tolerance;
        }))
        return;
    std::vector<Placed> again(std::make_move_iterator(waiting),
                              std::make_move_iterator(m_placed.end()));
    m_placed.erase(waiting, m_placed.end());
    std::int64_t from = again.front().frame;
    std::int64_t soundEnd = 0;
    m_mixer.dropFrom(from);
    for (Placed& placed : again) {
        const std::int64_t frame = newFrame(placed);
        const auto frames = static_cast<std::int64_t>(placed.sound->frames());
        from = std::min(from, frame);
        soundEnd = std::max({soundEnd, placed.frame + frames, frame + frames});
        place({std::move(placed.sound), placed.dueNs, placed.leadNs, frame});
    }
    if (from < m_writtenFrames)
        rewrite(from, soundEnd);
    std::lock_guard lock(m_mutex);
    m_stats.placedAgain += static_cast<int>(again.size());
}

// Writes the stream again from fromFrame, over frames already sent: the server
// replaces them in its buffer. A new sound cuts off whatever played before it, so
// only the frames up to the end of the new sound, or of the sound it cuts off,
// can change; the silence sent after them stays. The server counts its buffer up
// to its write index, so the last frame sent is written again too, to leave that
// index where it was: otherwise the server would see the stream run dry there.
void PulseSoundOutput::Engine::rewrite(std::int64_t fromFrame, std::int64_t soundEnd) {
    const std::int64_t until = std::min(m_writtenFrames, std::max(soundEnd, m_soundUntil));
    if (until > fromFrame && !writeFrames(fromFrame, static_cast<std::size_t>(until - fromFrame)))
        return;
    if (m_serverWriteFrame < m_writtenFrames)
        writeFrames(m_writtenFrames - 1, 1);
}

void PulseSoundOutput::Engine::onUnderflow(pa_stream*, void* self) {
    auto* engine = static_cast<Engine*>(self);
    // The server starts reading before the first write arrives; that one is no fault.
    if (!engine->m_clock || !engine->m_clock->anchored())
        return;
    engine->m_eventSinceObservation = true;
    engine->m_eventNs = monotonicNow();
    std::lock_guard lock(engine->m_mutex);
    ++engine->m_stats.underruns;
}

// Another device plays the stream from now on, with its own clock and latency.
void PulseSoundOutput::Engine::onMoved(pa_stream*, void* self) {
    auto* engine = static_cast<Engine*>(self);
    engine->m_eventSinceObservation = true;
    engine->m_movedSinceObservation = true;
    engine->m_eventNs = monotonicNow();
}

void PulseSoundOutput::Engine::requestTiming() {
    if (m_failed || m_stream == nullptr || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return;
    pa_operation* operation = pa_stream_update_timing_info(m_stream, onTimingInfo, this);
    if (operation == nullptr)
        return;
    pa_operation_unref(operation);
    m_reportAsked = true;
    m_reportAskedNs = monotonicNow();
}

void PulseSoundOutput::Engine::scheduleReport(std::int64_t atNs) {
    const auto at = static_cast<pa_usec_t>(atNs / 1000);
    if (m_reportEvent == nullptr)
        m_reportEvent = pa_context_rttime_new(m_context, at, onReportDue, this);
    else
        pa_context_rttime_restart(m_context, m_reportEvent, at);
}

void PulseSoundOutput::Engine::onReportDue(pa_mainloop_api* api, pa_time_event* event,
                                           const timeval*, void* self) {
    auto* engine = static_cast<Engine*>(self);
    // Disabled until the next answer schedules it again.
    api->time_restart(event, nullptr);
    if (!engine->m_reportAsked)
        engine->requestTiming();
}

void PulseSoundOutput::Engine::onTimingInfo(pa_stream*, int success, void* self) {
    auto* engine = static_cast<Engine*>(self);
    engine->m_reportAsked = false;
    if (!success || engine->m_failed)
        return;
    const std::int64_t now = monotonicNow();
    const std::int64_t roundTrip = now - engine->m_reportAskedNs;
    if (!engine->m_roundTrips.accept(roundTrip)) {
        {
            std::lock_guard lock(engine->m_mutex);
            ++engine->m_stats.slowReports;
        }
        // While a jump is being decided or placed, as soon as the reports for it.
        engine->scheduleReport(now + (engine->m_clock && engine->m_clock->reportSoon()
                                          ? UnsureReportNs
                                          : LearningReportNs)); // or with the next write
        return;
    }
    engine->observe();
    if (engine->m_eventSinceObservation) {
        engine->scheduleReport(now); // the next report shows where the event left the stream
    } else if (engine->m_clock->reportSoon()) {
        engine->m_nextReportNs = now + UnsureReportNs;
        engine->scheduleReport(engine->m_nextReportNs);
    } else if (now - engine->m_anchoredNs < LearningNs) {
        engine->m_nextReportNs = now + LearningReportNs;
        engine->scheduleReport(engine->m_nextReportNs);
    } else {
        engine->m_nextReportNs = now + SettledReportNs;
        engine->scheduleReport(now + BackstopReportNs);
    }
}

// The frame heard at the server's time stamp is the one the server has taken from
// the stream minus what still waits in the device.
void PulseSoundOutput::Engine::observe() {
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
    if (timing == nullptr || timing->read_index_corrupt || !m_clock)
        return;
    const double heard =
        double(timing->read_index) / double(FrameBytes) - double(timing->sink_usec) * m_rate / 1e6;
    const bool wasAnchored = m_clock->anchored();
    const int reanchors = m_clock->reanchors();
    const bool event = m_eventSinceObservation;
    const bool moved = m_movedSinceObservation;
    const std::int64_t heardNs = monotonicFromWallClock(timing->timestamp);
    m_clock->observe(heardNs, heard, event);
    // A report asked for before the event may not show it yet: the event stands
    // until a report asked for after it.
    if (m_reportAskedNs > m_eventNs) {
        m_eventSinceObservation = false;
        m_movedSinceObservation = false;
    }
    const bool jumped = !wasAnchored || m_clock->reanchors() != reanchors;
    // A moved stream reports ten a second again for a while: the new device fills
    // over a second or two, and the lead must see it before the next beep.
    if (jumped || moved)
        m_anchoredNs = heardNs;
    const int leadChanges = m_lead->changes();
    m_lead->report(static_cast<std::int64_t>(timing->configured_sink_usec) * 1000,
                   static_cast<std::int64_t>(timing->sink_usec) * 1000,
                   moved             ? DeviceLead::Event::Moved
                   : event || jumped ? DeviceLead::Event::Disturbed
                                     : DeviceLead::Event::None);
    if (wasAnchored && !m_placed.empty())
        placeAgain();
    if (m_trace != nullptr)
        std::fprintf(
            m_trace, "%lld %.1f %lld %lld %lld %d %d %d %.3f %lld %d\n",
            static_cast<long long>(heardNs), heard, static_cast<long long>(timing->read_index),
            static_cast<long long>(timing->sink_usec),
            static_cast<long long>(timing->configured_sink_usec), int(event), m_clock->reanchors(),
            int(m_clock->unsure()), m_clock->driftPpm(), static_cast<long long>(m_lead->leadNs()),
            int(m_lead->changes() != leadChanges));
    {
        std::lock_guard lock(m_mutex);
        m_stats.leadMs = double(m_lead->leadNs()) / 1e6;
        m_stats.leadChanges = m_lead->changes();
        m_stats.reanchors = m_clock->reanchors();
        m_stats.driftPpm = m_clock->driftPpm();
        if (!wasAnchored) {
            m_stats.available = true;
            m_stats.sampleRate = m_rate;
            if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(m_stream)) {
                const pa_sample_spec* format = pa_stream_get_sample_spec(m_stream);
                m_stats.bufferMs = double(pa_bytes_to_usec(granted->tlength, format)) / 1e3;
                m_stats.requestMs = double(pa_bytes_to_usec(granted->minreq, format)) / 1e3;
            }
            ++m_stats.connections;
            m_error.clear();
            if (!m_preparedPath.isEmpty())
                m_cache.prepare(m_preparedPath, m_rate);
        }
    }
    if (!wasAnchored)
        m_changed.notify_all();
}

PulseSoundOutput::PulseSoundOutput() : PulseSoundOutput(Options{}) {}

PulseSoundOutput::PulseSoundOutput(Options options)
    : m_engine(std::make_unique<Engine>(std::move(options))) {}

PulseSoundOutput::~PulseSoundOutput() = default;

void PulseSoundOutput::prepare(const QString& path) {
    m_engine->prepare(path);
}

void PulseSoundOutput::play(const QString& path, CounterValue dueCount) {
    m_engine->play(path, dueCount);
}

PulseSoundOutput::Stats PulseSoundOutput::stats() const {
    return m_engine->stats();
}

bool PulseSoundOutput::waitForAvailable(bool available, std::chrono::milliseconds timeout) const {
    return m_engine->waitForAvailable(available, timeout);
}
