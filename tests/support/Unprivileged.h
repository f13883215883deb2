// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Running a part of a test as a user who may not write the fixture.
#include <functional>
#include <string>

#include <csignal>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// What `attempt` reports when run by a user who may not write the fixture.
// Root writes anywhere, and CI runs as root, so there the attempt runs in a
// forked child that first drops to the unprivileged user 65534 (nobody) and
// sends its answer back through a pipe.
inline std::string asUnprivilegedUser(const std::function<std::string()>& attempt) {
    if (::geteuid() != 0)
        return attempt();
    int channel[2];
    if (::pipe(channel) != 0)
        return "<no pipe>";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string answer = "<cannot drop privileges>";
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0)
            answer = attempt();
        [[maybe_unused]] const ssize_t sent = ::write(channel[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string answer;
    char chunk[256];
    pollfd wait{channel[0], POLLIN, 0};
    // Bounded: a child that hangs fails the test instead of stalling it.
    while (::poll(&wait, 1, 20000) > 0) {
        const ssize_t got = ::read(channel[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        answer.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return answer;
}
