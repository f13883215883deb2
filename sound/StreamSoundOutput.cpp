// SPDX-License-Identifier: GPL-3.0-or-later
#include "StreamSoundOutput.h"

#include "PipeWireSoundOutput.h"
#include "PulseSoundOutput.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool socketAnswers(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answers =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}

} // namespace

bool pipeWireIsRunning() {
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    const std::string name = remote != nullptr && *remote != '\0' ? remote : "pipewire-0";
    if (name.front() == '/')
        return socketAnswers(name);
    const char* runtime = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (runtime == nullptr)
        runtime = std::getenv("XDG_RUNTIME_DIR");
    return (runtime != nullptr && socketAnswers(std::string(runtime) + '/' + name)) ||
           socketAnswers("/run/pipewire/" + name);
}

std::unique_ptr<StreamSoundOutput> openStreamSoundOutput(StreamSoundOutput::Options options) {
    // PULSE_SINK names the output for the session's programs; libpulse reads it
    // itself, the native PipeWire stream is told.
    if (const char* sink = std::getenv("PULSE_SINK"); options.sink.empty() && sink != nullptr)
        options.sink = sink;
    if (pipeWireIsRunning())
        return std::make_unique<PipeWireSoundOutput>(std::move(options));
    return std::make_unique<PulseSoundOutput>(std::move(options));
}
