// SPDX-License-Identifier: GPL-3.0-or-later
#include "StreamSoundOutput.h"

#include "PipeWireSoundOutput.h"
#include "PulseSoundOutput.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Picks the sound server for the program and keeps the choice current. A connect to the daemon's
// socket tells whether PipeWire runs; the answer selects the first output, and each later call on
// the wrapper goes through current(), which first takes over a finished PipeWire stream and then
// decides whether to start opening one. The switch goes only from PulseAudio to PipeWire, and
// never when the options name a server.
bool socketAnswers(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below takes the terminating zero too, so a path exactly as long as the array is
    // already too long.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket file left behind by a daemon that has gone refuses the connection, so the file's
    // existence alone doesn't count.
    const bool answers =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}

// Chooses the server again whenever the output has none or has just reconnected,
// so that a PipeWire daemon that came after the program is used natively, not
// through its PulseAudio emulation. The PipeWire stream is opened off this
// thread and taken over only once it plays.
class ServerFollowingOutput final : public StreamSoundOutput {
public:
    explicit ServerFollowingOutput(Options options) : m_options(std::move(options)) {
        m_current = pipeWireIsRunning()
                        ? std::unique_ptr<StreamSoundOutput>(new PipeWireSoundOutput(m_options))
                        : std::unique_ptr<StreamSoundOutput>(new PulseSoundOutput(m_options));
        // Starting from the present count keeps the first connection from passing for a
        // reconnection.
        m_connections = m_current->stats().connections;
    }

    void prepare(const QString& path) override {
        m_path = path;
        current().prepare(path);
    }
    void play(const QString& path, CounterValue dueCount) override {
        current().play(path, dueCount);
    }
    Stats stats() const override { return current().stats(); }
    bool waitForAvailable(bool available, std::chrono::milliseconds timeout) const override {
        using namespace std::chrono;
        const auto end = steady_clock::now() + timeout;
        do {
            // Waiting in slices runs current() again between them, so a switch of server is
            // noticed midway: 250 ms is waited as about 100, 100 and 50.
            const auto slice =
                std::min(milliseconds(100), duration_cast<milliseconds>(end - steady_clock::now()));
            if (current().waitForAvailable(available, std::max(slice, milliseconds(0))))
                return true;
        } while (steady_clock::now() < end);
        return false;
    }
    const char* serverKind() const override { return current().serverKind(); }

private:
    // The reference holds only until the next call, which may replace the output and destroy the
    // old one.
    StreamSoundOutput& current() const {
        if (m_next.valid() &&
            m_next.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            // get() leaves m_next invalid, so if this stream turns out unavailable it is dropped
            // and a later call may try again.
            std::unique_ptr<StreamSoundOutput> next = m_next.get();
            if (next->available()) {
                m_current = std::move(next);
                // The new output has not seen the path given to the old one.
                if (!m_path.isEmpty())
                    m_current->prepare(m_path);
            }
        }
        const Stats now = m_current->stats();
        const bool reconnected = now.connections != m_connections;
        // Updated even when no PipeWire answers, so one reconnection causes one probe, while an
        // unavailable output probes at every call.
        m_connections = now.connections;
        if (!m_next.valid() && m_options.server.empty() &&
            m_current->serverKind() == std::string_view("PulseAudio") &&
            (!now.available || reconnected) && pipeWireIsRunning())
            m_next = std::async(std::launch::async, [options = m_options] {
                return std::unique_ptr<StreamSoundOutput>(new PipeWireSoundOutput(options));
            });
        return *m_current;
    }

    Options m_options;
    QString m_path;
    mutable std::unique_ptr<StreamSoundOutput> m_current;
    // Destroying a future from std::async waits for its task, so destruction can last until a
    // pending open finishes.
    mutable std::future<std::unique_ptr<StreamSoundOutput>> m_next;
    mutable int m_connections = 0;
};

} // namespace

bool pipeWireIsRunning() {
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    const std::string name = remote != nullptr && *remote != '\0' ? remote : "pipewire-0";
    if (name.front() == '/')
        return socketAnswers(name);
    const char* runtime = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (runtime == nullptr)
        runtime = std::getenv("XDG_RUNTIME_DIR");
    // The system-wide socket is tried last, also when neither directory variable is set.
    return (runtime != nullptr && socketAnswers(std::string(runtime) + '/' + name)) ||
           socketAnswers("/run/pipewire/" + name);
}

std::unique_ptr<StreamSoundOutput> openStreamSoundOutput(StreamSoundOutput::Options options) {
    // PULSE_SINK names the output for the session's programs; libpulse reads it
    // itself, the native PipeWire stream is told.
    if (const char* sink = std::getenv("PULSE_SINK"); options.sink.empty() && sink != nullptr)
        options.sink = sink;
    return std::make_unique<ServerFollowingOutput>(std::move(options));
}
