// SPDX-License-Identifier: GPL-3.0-or-later
// A sound device in software for PipeWire, for the tests and the onset benchmark:
// a sink node that drives the graph. A sink on PipeWire does not wait for anything
// that drains it (a pipe tunnel writes on the graph's timer and drops what does not
// fit), so the device's pace must come from the graph's driver: this node is that
// driver. Its own timer on CLOCK_MONOTONIC starts a cycle whenever the device has
// played the last one, at rate × (1 + ppm·10⁻⁶) frames per monotonic second, and
// it fills the graph's clock as a sound card's driver does (the cycle's monotonic
// time, the position in frames, the rate difference). It can stop for a while (a
// device that stalls: no cycle runs, every later frame is heard later), and writes
// what it played as a WAV whose frame / rate is monotonic seconds since its first
// line on standard output ("start <ns>"): frame for frame what a listener with an
// exact clock would have heard. A second line, "ready", says the sink is on the
// graph and streams may target it by name.
//
//   beeptest_pw_paced_device --name NODE --out WAV [--rate 48000] [--ppm 0]
//       [--stall-at SECONDS --stall-ms MS]... [--lags FILE]
//
// A cycle's buffer is heard from the device frame at which the cycle started (the
// clock's delay is 0, as on the null sink), so the time PipeWire tells a stream is
// exact. The rate must be the graph's: the device's frames are the graph's ticks.
// Ends at SIGTERM or SIGINT, with the WAV complete.
//
// --lags lists each cycle whose timer fired LagReportMs or more late ("seconds
// ms"): the clock still says when the cycle was due, but the graph ran late, as
// on a busy machine.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double LagReportMs = 5.0;
constexpr int Channels = 2; // as the program's stream: no channel mixing on the way
// The WAV is written this far behind the monotonic clock: a cycle's buffer comes
// as the cycle starts, so this leaves a busy machine room to deliver it.
constexpr std::int64_t WriteBehindNs = 300'000'000;

std::int64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

struct Stall {
    std::int64_t atNs;
    std::int64_t lengthNs;
};

struct Settings {
    std::string name;
    std::string out;
    std::string lags;
    int rate = 48000;
    double ppm = 0.0;
    std::vector<Stall> stalls; // ordered by time
};

bool parse(int argc, char* argv[], Settings& settings) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (arg == "--name")
            settings.name = value;
        else if (arg == "--out")
            settings.out = value;
        else if (arg == "--lags")
            settings.lags = value;
        else if (arg == "--rate")
            settings.rate = std::atoi(value);
        else if (arg == "--ppm")
            settings.ppm = std::atof(value);
        else if (arg == "--stall-at")
            settings.stalls.push_back({std::llround(std::atof(value) * 1e9), 0});
        else if (arg == "--stall-ms" && !settings.stalls.empty())
            settings.stalls.back().lengthNs = std::llround(std::atof(value) * 1e6);
        else
            return false;
    }
    std::sort(settings.stalls.begin(), settings.stalls.end(),
              [](const Stall& a, const Stall& b) { return a.atNs < b.atNs; });
    return !settings.name.empty() && !settings.out.empty() && settings.rate > 0;
}

// Device frames run while the device runs: the time since the start, less the
// stalls before it, times the crystal's rate. The same clock as the PulseAudio
// paced reader's.
struct DeviceClock {
    const Settings& settings;
    double framesPerNs() const { return settings.rate * (1.0 + settings.ppm * 1e-6) / 1e9; }
    // Frames the device has played by ns after the start (fractional).
    double framesAt(std::int64_t sinceStartNs) const {
        std::int64_t running = sinceStartNs;
        for (const Stall& stall : settings.stalls) {
            if (sinceStartNs <= stall.atNs)
                break;
            running -= std::min(stall.lengthNs, sinceStartNs - stall.atNs);
        }
        return double(running) * framesPerNs();
    }
    // When (ns after the start) the device comes to frame f: a stall that began
    // before then holds it back by the stall's length.
    std::int64_t timeOf(std::int64_t frame) const {
        auto at = static_cast<std::int64_t>(std::ceil(double(frame) / framesPerNs()));
        for (const Stall& stall : settings.stalls)
            if (stall.atNs < at)
                at += stall.lengthNs;
        return at;
    }
    bool stalledAt(std::int64_t sinceStartNs) const {
        for (const Stall& stall : settings.stalls)
            if (sinceStartNs >= stall.atNs && sinceStartNs < stall.atNs + stall.lengthNs)
                return true;
        return false;
    }
};

struct Device {
    Settings settings;
    DeviceClock clock{settings};
    std::int64_t startNs = 0;

    pw_main_loop* mainLoop = nullptr;
    pw_loop* dataLoop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    spa_source* timer = nullptr;
    spa_source* writer = nullptr;

    // Data thread only.
    spa_io_position* position = nullptr;
    bool running = false;
    std::int64_t nextFrame = 0;  // device frame at which the next cycle starts
    std::int64_t cycleFrame = 0; // and the one being processed
    bool lagging = false;
    int wrongRate = 0;

    // Handed from the data thread to the main thread.
    struct Chunk {
        std::int64_t frame;
        std::vector<float> samples; // the first channel
    };
    std::mutex mutex;
    std::vector<Chunk> pending;
    std::vector<std::pair<double, double>> lagList; // seconds, ms
    bool notDriving = false;

    // Main thread: what the device played, from storedBase on.
    std::deque<float> stored;
    std::deque<bool> delivered;
    std::int64_t storedBase = 0;
    std::int64_t written = 0; // WAV frames
    SNDFILE* wav = nullptr;
    std::int64_t cycles = 0;
    std::int64_t lateChunks = 0;
};

timespec timespecOf(std::int64_t ns) {
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

void armTimer(Device& device, std::int64_t atNs) {
    timespec value = timespecOf(atNs);
    pw_loop_update_timer(device.dataLoop, device.timer, &value, nullptr, true);
}

// Data thread: the device has played the last cycle; start the next one.
void onTimer(void* data, std::uint64_t) {
    auto& device = *static_cast<Device*>(data);
    if (!device.running || device.position == nullptr)
        return;
    spa_io_clock& clock = device.position->clock;
    const std::int64_t dueNs = device.startNs + device.clock.timeOf(device.nextFrame);
    const double lateMs = double(monotonicNow() - dueNs) / 1e6;
    if (lateMs >= LagReportMs && !device.lagging) {
        std::lock_guard lock(device.mutex);
        device.lagList.emplace_back(double(dueNs - device.startNs) / 1e9, lateMs);
    }
    device.lagging = lateMs >= LagReportMs;
    if (clock.rate.denom != std::uint32_t(device.settings.rate))
        ++device.wrongRate;
    const std::uint64_t duration = clock.duration > 0 ? clock.duration : 1024;
    device.cycleFrame = device.nextFrame;
    device.nextFrame += std::int64_t(duration);
    const std::int64_t nextNs = device.startNs + device.clock.timeOf(device.nextFrame);
    clock.nsec = std::uint64_t(dueNs);
    clock.position += duration;
    clock.duration = duration;
    clock.delay = 0;
    clock.rate_diff = 1.0 + device.settings.ppm * 1e-6;
    clock.next_nsec = std::uint64_t(nextNs);
    armTimer(device, nextNs);
    pw_stream_trigger_process(device.stream);
}

// Data thread: the graph's cycle reached the device.
void onProcess(void* data) {
    auto& device = *static_cast<Device*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(device.stream);
    if (buffer == nullptr)
        return;
    const spa_data& plane = buffer->buffer->datas[0];
    if (plane.data != nullptr && plane.chunk != nullptr) {
        const std::uint32_t offset = std::min(plane.chunk->offset, plane.maxsize);
        const std::uint32_t size = std::min(plane.chunk->size, plane.maxsize - offset);
        const auto* samples =
            reinterpret_cast<const float*>(static_cast<const char*>(plane.data) + offset);
        const std::size_t frames = size / (sizeof(float) * Channels);
        Device::Chunk chunk{device.cycleFrame, std::vector<float>(frames)};
        for (std::size_t i = 0; i < frames; ++i)
            chunk.samples[i] = samples[i * Channels];
        std::lock_guard lock(device.mutex);
        device.pending.push_back(std::move(chunk));
    }
    pw_stream_queue_buffer(device.stream, buffer);
}

void onIoChanged(void* data, std::uint32_t id, void* area, std::uint32_t size) {
    auto& device = *static_cast<Device*>(data);
    if (id == SPA_IO_Position)
        device.position = area != nullptr && size >= sizeof(spa_io_position)
                              ? static_cast<spa_io_position*>(area)
                              : nullptr;
}

// Data thread: cycles run from the device frame that comes next.
int startCycles(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data) {
    auto& device = *static_cast<Device*>(data);
    if (device.timer == nullptr)
        return 0;
    const double now = device.clock.framesAt(monotonicNow() - device.startNs);
    device.nextFrame = static_cast<std::int64_t>(std::ceil(now));
    device.running = true;
    device.lagging = false;
    armTimer(device, device.startNs + device.clock.timeOf(device.nextFrame));
    return 0;
}

int stopCycles(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data) {
    auto& device = *static_cast<Device*>(data);
    device.running = false;
    if (device.timer == nullptr) // gone at the end
        return 0;
    timespec never{};
    pw_loop_update_timer(device.dataLoop, device.timer, &never, nullptr, false);
    return 0;
}

int addTimer(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data) {
    auto& device = *static_cast<Device*>(data);
    device.timer = pw_loop_add_timer(device.dataLoop, onTimer, &device);
    return 0;
}

int removeTimer(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data) {
    auto& device = *static_cast<Device*>(data);
    device.running = false;
    if (device.timer != nullptr)
        pw_loop_destroy_source(device.dataLoop, device.timer);
    device.timer = nullptr;
    return 0;
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto& device = *static_cast<Device*>(data);
    if (state == PW_STREAM_STATE_STREAMING) {
        if (!pw_stream_is_driving(device.stream)) {
            std::lock_guard lock(device.mutex);
            device.notDriving = true;
            return;
        }
        pw_loop_invoke(device.dataLoop, startCycles, 0, nullptr, 0, true, &device);
    } else {
        pw_loop_invoke(device.dataLoop, stopCycles, 0, nullptr, 0, true, &device);
    }
    if (state == PW_STREAM_STATE_PAUSED) {
        // Connected: the node is on the graph.
        static bool announced = false;
        if (!announced) {
            std::printf("ready\n");
            std::fflush(stdout);
            announced = true;
        }
    }
    if (state == PW_STREAM_STATE_ERROR) {
        std::fprintf(stderr, "the device's stream failed: %s\n", error ? error : "?");
        pw_main_loop_quit(device.mainLoop);
    }
}

const pw_stream_events StreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.io_changed = onIoChanged;
    events.process = onProcess;
    return events;
}();

// Main thread: each monotonic frame gets the device frame it falls on; during a
// stall, or where the graph delivered nothing, the device held no sound.
void writeUntil(Device& device, std::int64_t untilNs) {
    std::vector<Device::Chunk> chunks;
    {
        std::lock_guard lock(device.mutex);
        chunks.swap(device.pending);
    }
    for (Device::Chunk& chunk : chunks) {
        ++device.cycles;
        for (std::size_t i = 0; i < chunk.samples.size(); ++i) {
            const std::int64_t index = chunk.frame + std::int64_t(i) - device.storedBase;
            if (index < 0) {
                // Played before it came: too late for the device.
                ++device.lateChunks;
                break;
            }
            if (index >= std::int64_t(device.stored.size())) {
                device.stored.resize(std::size_t(index) + 1, 0.0F);
                device.delivered.resize(std::size_t(index) + 1, false);
            }
            device.stored[std::size_t(index)] = chunk.samples[i];
            device.delivered[std::size_t(index)] = true;
        }
    }
    const auto until = static_cast<std::int64_t>(
        std::floor(double(untilNs - device.startNs) * device.settings.rate / 1e9));
    std::vector<float> out;
    std::int64_t lastFrame = device.storedBase;
    for (; device.written < until; ++device.written) {
        const auto atNs = std::llround(double(device.written) * 1e9 / device.settings.rate);
        const auto frame = static_cast<std::int64_t>(std::floor(device.clock.framesAt(atNs)));
        const std::int64_t index = frame - device.storedBase;
        const bool have = !device.clock.stalledAt(atNs) && index >= 0 &&
                          index < std::int64_t(device.stored.size()) &&
                          device.delivered[std::size_t(index)];
        out.push_back(have ? device.stored[std::size_t(index)] : 0.0F);
        lastFrame = frame;
    }
    sf_writef_float(device.wav, out.data(), static_cast<sf_count_t>(out.size()));
    // Keep only what the next frames may still look back to.
    while (device.storedBase < lastFrame - 4 && !device.stored.empty()) {
        device.stored.pop_front();
        device.delivered.pop_front();
        ++device.storedBase;
    }
    if (device.stored.empty())
        device.storedBase = std::max(device.storedBase, lastFrame);
}

void onWrite(void* data, std::uint64_t) {
    auto& device = *static_cast<Device*>(data);
    writeUntil(device, monotonicNow() - WriteBehindNs);
    bool notDriving = false;
    {
        std::lock_guard lock(device.mutex);
        notDriving = std::exchange(device.notDriving, false);
    }
    if (notDriving)
        std::fprintf(stderr, "the device does not drive its graph: its pace is not kept\n");
}

void onSignal(void* data, int) {
    pw_main_loop_quit(static_cast<Device*>(data)->mainLoop);
}

} // namespace

int main(int argc, char* argv[]) {
    Device device;
    if (!parse(argc, argv, device.settings)) {
        std::fprintf(stderr, "usage: see the head of pw_paced_device.cpp\n");
        return 2;
    }
    pw_init(&argc, &argv);
    SF_INFO info{};
    info.samplerate = device.settings.rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    device.wav = sf_open(device.settings.out.c_str(), SFM_WRITE, &info);
    if (device.wav == nullptr) {
        std::fprintf(stderr, "cannot write %s: %s\n", device.settings.out.c_str(),
                     sf_strerror(nullptr));
        return 1;
    }
    // Full scale is 1.0 in the graph; the WAV clips what goes over, as a card does.
    sf_command(device.wav, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    device.mainLoop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(device.mainLoop);
    pw_loop_add_signal(loop, SIGINT, onSignal, &device);
    pw_loop_add_signal(loop, SIGTERM, onSignal, &device);
    // The client-rt configuration: the data thread at real-time priority where the
    // system grants it, as a card's interrupt is served.
    pw_context* context =
        pw_context_new(loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (context == nullptr) {
        std::fprintf(stderr, "no PipeWire context\n");
        return 1;
    }
    pw_core* core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) {
        std::fprintf(stderr, "no PipeWire daemon: %s\n", std::strerror(errno));
        return 1;
    }
    device.dataLoop = pw_data_loop_get_loop(pw_context_get_data_loop(context));
    pw_loop_invoke(device.dataLoop, addTimer, 0, nullptr, 0, true, &device);

    device.startNs = monotonicNow();
    std::printf("start %lld\n", static_cast<long long>(device.startNs));
    std::fflush(stdout);

    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_CLASS,
        "Audio/Sink", PW_KEY_NODE_NAME, device.settings.name.c_str(), PW_KEY_NODE_DESCRIPTION,
        "Beep Test paced device", PW_KEY_PRIORITY_DRIVER, "30000", "node.pause-on-idle", "false",
        nullptr);
    pw_properties_setf(properties, PW_KEY_NODE_RATE, "1/%d", device.settings.rate);
    device.stream = pw_stream_new(core, "beeptest paced device", properties);
    pw_stream_add_listener(device.stream, &device.streamListener, &StreamEvents, &device);

    std::uint8_t podBuffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    spa_audio_info_raw raw{};
    raw.format = SPA_AUDIO_FORMAT_F32;
    raw.rate = std::uint32_t(device.settings.rate);
    raw.channels = Channels;
    raw.position[0] = SPA_AUDIO_CHANNEL_FL;
    raw.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &raw)};
    const int connected = pw_stream_connect(
        device.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_RT_PROCESS),
        params, 1);
    if (connected < 0) {
        std::fprintf(stderr, "cannot connect the device's stream: %s\n", spa_strerror(connected));
        return 1;
    }

    device.writer = pw_loop_add_timer(loop, onWrite, &device);
    timespec first = timespecOf(50'000'000);
    timespec every = timespecOf(50'000'000);
    pw_loop_update_timer(loop, device.writer, &first, &every, false);

    pw_main_loop_run(device.mainLoop);

    pw_loop_invoke(device.dataLoop, removeTimer, 0, nullptr, 0, true, &device);
    pw_stream_disconnect(device.stream);
    writeUntil(device, monotonicNow());
    sf_close(device.wav);
    if (!device.settings.lags.empty())
        if (std::FILE* lags = std::fopen(device.settings.lags.c_str(), "w")) {
            for (const auto& [at, ms] : device.lagList)
                std::fprintf(lags, "%.6f %.3f\n", at, ms);
            std::fclose(lags);
        }
    double worst = 0.0;
    for (const auto& lag : device.lagList)
        worst = std::max(worst, lag.second);
    std::fprintf(stderr,
                 "paced device: %lld cycles, %lld came too late to be played, %d at another "
                 "rate than %d Hz; woke up to %.1f ms late\n",
                 static_cast<long long>(device.cycles), static_cast<long long>(device.lateChunks),
                 device.wrongRate, device.settings.rate, worst);
    pw_stream_destroy(device.stream);
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(device.mainLoop);
    pw_deinit();
    return 0;
}
