// SPDX-License-Identifier: GPL-3.0-or-later
// What a test starts ends with the ChildProcess that started it, also what the
// child itself started: a program behind timeout or a shell, left running when
// a test drops its child half-way, or when the child ends first.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <sys/prctl.h>

namespace {

// While it lives, this process adopts the orphans of its children, so a test
// can wait for a grandchild and see how it ended.
class AdoptingOrphans {
public:
    AdoptingOrphans() { m_set = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
    ~AdoptingOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    AdoptingOrphans(const AdoptingOrphans&) = delete;
    AdoptingOrphans& operator=(const AdoptingOrphans&) = delete;
    bool set() const { return m_set; }

private:
    bool m_set = false;
};

// The first line the child writes: the process id of what it started.
pid_t firstNumber(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line.empty() ? -1 : static_cast<pid_t>(std::stol(line));
}

} // namespace

TEST(ChildProcess, WhatTheChildStartedDiesWithIt) {
    struct Row {
        const char* name;
        std::vector<std::string> command; // prints the grandchild's process id first
        std::function<void(std::unique_ptr<ChildProcess>&)> finish;
    };
    // The grandchild would sleep 20 s; killed, it ends at once.
    const Row rows[] = {
        {"timeout in front, the child dropped while it runs",
         {"timeout", "60", "sh", "-c", "echo $$; exec sleep 20"},
         [](std::unique_ptr<ChildProcess>& child) { child.reset(); }},
        {"a shell waiting on its job, stopped with SIGTERM",
         {"sh", "-c", "sleep 20 & echo $!; wait"},
         [](std::unique_ptr<ChildProcess>& child) { child->stop(); }},
        {"a shell that ended and left its job running, waited for",
         {"sh", "-c", "sleep 20 & echo $!"},
         [](std::unique_ptr<ChildProcess>& child) {
             EXPECT_EQ(child->wait(), 0) << "the shell's own exit code";
         }},
    };
    const AdoptingOrphans adopting;
    ASSERT_TRUE(adopting.set());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto child = std::make_unique<ChildProcess>(row.command, ChildProcess::Output::Capture);
        ASSERT_TRUE(child->started());
        const pid_t grandchild = firstNumber(child->output());
        ASSERT_GT(grandchild, 0);
        row.finish(child);
        // Its parent is gone and reaped, so it is this process's to wait for.
        int status = 0;
        ASSERT_EQ(waitpid(grandchild, &status, 0), grandchild);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the grandchild outlived the child";
    }
}

// Ended by a signal, a test process runs no destructors: the test main has the
// signal end the children's groups first (ChildProcess.h).
TEST(ChildProcess, ASignalThatEndsTheTestEndsWhatItStarted) {
    GTEST_FLAG_SET(death_test_style, "fast");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string said = folder.filePath(QStringLiteral("pids")).toStdString();
    const AdoptingOrphans adopting;
    ASSERT_TRUE(adopting.set());
    EXPECT_EXIT(
        {
            ChildProcess child({"sh", "-c", "sleep 20 & echo $$ $!; wait"},
                               ChildProcess::Output::Capture);
            std::string pids;
            char c = 0;
            while (read(child.output(), &c, 1) == 1 && c != '\n')
                pids += c;
            std::ofstream(said) << pids;
            raise(SIGTERM);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    pid_t shell = -1;
    pid_t job = -1;
    std::ifstream(said) >> shell >> job;
    ASSERT_GT(shell, 0);
    ASSERT_GT(job, 0);
    // The shell was the ended process's child and is this one's now; once it is
    // reaped, its job is too.
    int status = 0;
    ASSERT_EQ(waitpid(shell, &status, 0), shell);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the shell outlived the test";
    ASSERT_EQ(waitpid(job, &status, 0), job) << "its job outlived it";
    EXPECT_TRUE(WIFSIGNALED(status)) << "its job outlived the test";
}
