// SPDX-License-Identifier: GPL-3.0-or-later
// The real program started where no window system can be opened: one line on
// standard error saying why, and status 1, not Qt's abort (status 134).
#include "ChildProcess.h"
#include "LogFiles.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A copy of the built program in a folder of its own, so a copy that does
// start logs there and not beside the build's program.
class ProgramCopy {
public:
    ProgramCopy() {
        QFile::copy(QStringLiteral(BEEPTEST_EXECUTABLE), path());
        QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString path() const { return m_folder.filePath(QStringLiteral("beeptest")); }
    QString logPath() const { return m_folder.filePath(QStringLiteral("test.txt")); }
    QString stderrPath() const { return m_folder.filePath(QStringLiteral("stderr.txt")); }

    // Started with no display, Wayland or Qt platform in its environment but
    // the settings given. timeout ends itself with the signal that ended the
    // program, so Qt's abort makes wait() return -1.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& settings) const {
        std::vector<std::string> command = {
            "timeout",        "60", "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
            "QT_QPA_PLATFORM"};
        command.insert(command.end(), settings.begin(), settings.end());
        command.insert(command.end(), {"/bin/sh", "-c", "cd / && exec \"$1\" 2>\"$2\"", "sh",
                                       path().toStdString(), stderrPath().toStdString()});
        return std::make_unique<ChildProcess>(command);
    }

private:
    QTemporaryDir m_folder;
};

// An X display number no server listens on, by file or abstract socket.
std::string absentDisplay() {
    QFile sockets(QStringLiteral("/proc/net/unix"));
    const QByteArray listening = sockets.open(QIODevice::ReadOnly) ? sockets.readAll() : "";
    for (int number = 7399;; ++number) {
        const QByteArray socket = "/tmp/.X11-unix/X" + QByteArray::number(number);
        if (!QFile::exists(QString::fromLatin1(socket)) && !listening.contains(socket + "\n"))
            return QStringLiteral(":%1").arg(number).toStdString();
    }
}

} // namespace

TEST(ProgramWithoutDisplay, SaysWhyInOneLineAndExitsWithStatus1) {
    const std::string display = absentDisplay();
    struct Row {
        const char* name;
        std::vector<std::string> settings;
        std::string reason; // the line after "Beep Test needs a graphical display: "
    };
    const Row rows[] = {
        {"no display of any kind", {}, "none was found (DISPLAY and WAYLAND_DISPLAY are unset)"},
        {"an X display no server listens on",
         {"DISPLAY=" + display},
         "could not connect to display " + display},
        {"a platform Qt does not have",
         {"QT_QPA_PLATFORM=no-such-platform"},
         "Could not find the Qt platform plugin \"no-such-platform\" in \"\""},
        // The framebuffer platform opens without a screen and would abort at
        // the first window.
        {"a framebuffer that is not there",
         {"QT_QPA_PLATFORM=linuxfb:fb=/nonexistent/fb0"},
         "the linuxfb platform found no screen"},
    };
    const ProgramCopy program;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(program.start(row.settings)->wait(), 1);
        EXPECT_EQ(fileBytes(program.stderrPath()),
                  "Beep Test needs a graphical display: " + row.reason + "\n");
        EXPECT_FALSE(QFile::exists(program.logPath())) << "a program that cannot show logs nothing";
    }
}

// Tests and headless runs use the offscreen platform, with no display at all;
// what Qt says while opening it is passed on, not swallowed.
TEST(ProgramWithoutDisplay, RunsOnTheOffscreenPlatform) {
    const ProgramCopy program;
    const auto child = program.start({"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR="});
    const std::string startup = headerFor(1000000000) + Marker;
    QElapsedTimer waited;
    waited.start();
    while (fileBytes(program.logPath()) != startup && child->running() && waited.elapsed() < 60000)
        std::this_thread::sleep_for(25ms);
    EXPECT_EQ(fileBytes(program.logPath()), startup);
    EXPECT_TRUE(child->running());
    const std::string said = fileBytes(program.stderrPath());
    EXPECT_EQ(said.find("graphical display"), std::string::npos) << said;
    EXPECT_NE(said.find("XDG_RUNTIME_DIR not set"), std::string::npos) << said;
}
