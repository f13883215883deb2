// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A child program started with posix_spawn, for tests and benchmarks that drive
// parec, pactl or a private sound server. Plain POSIX rather than QProcess: Qt's
// own fork handling hides every later lock from ThreadSanitizer, which then
// reports races that are not there. Header-only, so the benchmark can use it
// without the tests.
//
// The child leads a process group of its own, and whatever it starts stays in
// that group: a shell, timeout or prlimit in front of the real program. Stopping
// or dropping the child signals the whole group, and once the child has ended,
// what it left running in the group is killed before it is reaped, so nothing
// a test starts outlives the object. The group is only signalled while the
// child is unreaped: its id cannot then belong to anyone else.
//
// A group of its own no longer hears the terminal's Ctrl-C, and a process ended
// by a signal runs no destructors: endChildrenWithThisProcess() has SIGINT,
// SIGTERM and SIGHUP kill every live child's group before they end this process.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

// The groups of the children not yet reaped, for a signal handler to read.
namespace child_groups {
inline std::atomic<pid_t> live[64];

inline void add(pid_t group) {
    for (std::atomic<pid_t>& slot : live) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group))
            return;
    }
}
inline void remove(pid_t group) {
    for (std::atomic<pid_t>& slot : live) {
        pid_t held = group;
        if (slot.compare_exchange_strong(held, 0))
            return;
    }
}
// Installed with SA_RESETHAND: once it returns, the signal, blocked while it
// runs, ends the process as it would have.
inline void endAll(int signal) {
    for (std::atomic<pid_t>& slot : live)
        if (const pid_t group = slot.load(); group > 0)
            kill(-group, SIGKILL);
    raise(signal);
}
} // namespace child_groups

inline void endChildrenWithThisProcess() {
    struct sigaction action {};
    action.sa_handler = child_groups::endAll;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

class ChildProcess {
public:
    enum class Output { Discard, Capture };

    // environment: NAME=value entries added or replaced. Standard error is discarded;
    // standard output too unless captured to a pipe.
    explicit ChildProcess(const std::vector<std::string>& arguments,
                          Output output = Output::Discard,
                          const std::vector<std::string>& addedEnvironment = {}) {
        const bool capture = output == Output::Capture;
        int pipeEnds[2] = {-1, -1};
        if (capture && pipe(pipeEnds) != 0)
            return;
        std::vector<std::string> arguments_ = arguments;
        std::vector<char*> argv;
        for (std::string& argument : arguments_)
            argv.push_back(argument.data());
        argv.push_back(nullptr);

        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string variable = *entry;
            bool replaced = false;
            for (const std::string& added : addedEnvironment)
                replaced = replaced || variable.substr(0, variable.find('=') + 1) ==
                                           added.substr(0, added.find('=') + 1);
            if (!replaced)
                environment.push_back(variable);
        }
        environment.insert(environment.end(), addedEnvironment.begin(), addedEnvironment.end());
        std::vector<char*> envp;
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (capture) {
            posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int spawned =
            posix_spawnp(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (capture) {
            close(pipeEnds[1]);
            m_output = pipeEnds[0];
        }
        if (spawned != 0) {
            m_pid = -1;
            closeOutput();
        } else {
            child_groups::add(m_pid);
        }
    }

    ~ChildProcess() {
        stop(SIGKILL);
        closeOutput();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    // False once the child has ended (its exit code is then gone).
    bool running() {
        if (m_pid <= 0)
            return false;
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(m_pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0) {
            forget(); // not ours to wait for any more, nor to signal
            return false;
        }
        if (ended.si_pid == 0)
            return true;
        reap();
        return false;
    }
    // The read end of the child's standard output, when captured.
    int output() const { return m_output; }

    // Waits for the child to end; its exit code, or -1 when it did not end normally.
    int wait() {
        if (m_pid <= 0)
            return -1;
        siginfo_t ended{};
        int waited = 0;
        while ((waited = waitid(P_PID, static_cast<id_t>(m_pid), &ended, WEXITED | WNOWAIT)) != 0 &&
               errno == EINTR) {
        }
        if (waited != 0) {
            forget();
            return -1;
        }
        return reap();
    }
    // Sends the signal to the child and all in its group, and waits for the child.
    void stop(int signal = SIGTERM) {
        if (m_pid > 0) {
            kill(m_pid, signal); // in case it has left its group
            kill(-m_pid, signal);
            wait();
        }
    }
    void closeOutput() {
        if (m_output >= 0)
            close(std::exchange(m_output, -1));
    }

private:
    // The child has ended but is not yet reaped: ends what it left in its group,
    // then reaps it. Its exit code, or -1.
    int reap() {
        kill(-m_pid, SIGKILL);
        child_groups::remove(m_pid);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void forget() {
        child_groups::remove(m_pid);
        m_pid = -1;
    }

    pid_t m_pid = -1;
    int m_output = -1;
};

// Runs a program to its end: true when it exits with 0. Its standard output goes
// to *output when given, without the trailing newline.
inline bool runProgram(const std::vector<std::string>& arguments, std::string* output = nullptr) {
    ChildProcess child(arguments, ChildProcess::Output::Capture);
    if (!child.started())
        return false;
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(child.output(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    const bool succeeded = child.wait() == 0;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (output != nullptr)
        *output = text;
    return succeeded;
}

// Moves a sink input to another sink, as a mixer does. PipeWire's PulseAudio
// emulation (0.3.65) answers pactl's move before the move has left it, and loses
// the move when pactl hangs up at once: about one move in four here left the
// stream where it was. On PipeWire the move is asked of the session manager
// directly, by the metadata that pactl's move sets on the stream's node, and
// pw-metadata waits until the daemon has it.
inline bool moveSinkInput(const std::string& input, const std::string& sink, bool onPipeWire) {
    if (!onPipeWire)
        return runProgram({"pactl", "move-sink-input", input, sink});
    // There a sink input's index is its node's serial; the metadata wants the id.
    std::string inputs;
    if (!runProgram({"pactl", "list", "sink-inputs"}, &inputs))
        return false;
    constexpr std::string_view Heading = "Sink Input #";
    constexpr std::string_view NodeId = "object.id = \"";
    std::string node;
    bool inBlock = false;
    std::istringstream lines(inputs);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(Heading)) {
            inBlock = line.substr(Heading.size()) == input;
        } else if (const auto at = line.find(NodeId); inBlock && at != std::string::npos) {
            const std::size_t from = at + NodeId.size();
            node = line.substr(from, line.find('"', from) - from);
        }
    }
    return !node.empty() && runProgram({"pw-metadata", node, "target.object", sink});
}

// The sink input that plays on the sink, as the server lists it.
inline std::string sinkInputOn(const std::string& sink) {
    std::string sinks;
    std::string inputs;
    if (!runProgram({"pactl", "list", "short", "sinks"}, &sinks) ||
        !runProgram({"pactl", "list", "short", "sink-inputs"}, &inputs))
        return {};
    std::string index;
    std::istringstream sinkLines(sinks);
    for (std::string line; std::getline(sinkLines, line);) {
        std::istringstream fields(line);
        std::string id;
        std::string name;
        if (fields >> id >> name && name == sink)
            index = id;
    }
    std::istringstream inputLines(inputs);
    for (std::string line; std::getline(inputLines, line);) {
        std::istringstream fields(line);
        std::string id;
        std::string onSink;
        if (fields >> id >> onSink && !index.empty() && onSink == index)
            return id;
    }
    return {};
}
