// SPDX-License-Identifier: GPL-3.0-or-later
// The program starts before any sound server, so it opens the PulseAudio path
// and waits; a PipeWire daemon (with WirePlumber and a null sink) that comes
// later is then used natively, and its beep is heard.
#include "ChildProcess.h"
#include "PipeWireFolder.h"
#include "PipeWireRecorder.h"
#include "StreamSoundOutput.h"
#include "SystemTimeBase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// Points this process at a private folder where no server listens, opens an output there, and only
// then starts a bus, the PipeWire daemon and the session manager, in that order. The output object
// stays the same throughout and has to change over by itself. A recorder on the same socket then
// listens for the beep.
TEST(LateSoundServer, APipeWireThatComesLaterIsUsedNatively) {
    for (const char* program : {"pipewire", "wireplumber", "dbus-daemon"})
        if (QStandardPaths::findExecutable(QString::fromUtf8(program)).isEmpty())
            GTEST_SKIP() << program << " is not installed";
    // Declared first and so destroyed last: the folder is removed only after the output and the
    // child processes are gone.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/beeptest-late-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    const auto path = [&](const char* name) { return folder.filePath(name).toStdString(); };
    ASSERT_TRUE(preparePipeWireFolder(folder, "late"));

    // The session as the program finds it: no server of either kind yet.
    qputenv("PIPEWIRE_RUNTIME_DIR", QByteArray::fromStdString(path("runtime")));
    // With the runtime folder above, this names the very socket awaited below, runtime/pipewire-0.
    qputenv("PIPEWIRE_REMOTE", "pipewire-0");
    // Nothing here creates this socket, so a PulseAudio server already running on the machine
    // cannot make the output available too early.
    qputenv("PULSE_SERVER", QByteArray::fromStdString("unix:" + path("no-pulse")));
    qunsetenv("PULSE_SINK");
    StreamSoundOutput::Options options;
    options.retryInterval = 100ms;
    options.connectWait = 200ms;
    const auto output = openStreamSoundOutput(options);
    EXPECT_STREQ(output->serverKind(), "PulseAudio");
    EXPECT_FALSE(output->available());

    const std::vector<std::string> environment = pipeWireEnvironment(folder);
    ChildProcess busDaemon(
        {"dbus-daemon", "--session", "--nofork", "--address=" + pipeWireBus(folder)},
        ChildProcess::Output::Discard, environment);
    ASSERT_TRUE(busDaemon.started());
    const std::string socket = path("runtime/pipewire-0");
    ChildProcess pipeWire({"pipewire"}, ChildProcess::Output::Discard, environment);
    // The session manager is a client of this socket, so it starts only once the file is there.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFile::exists(QString::fromStdString(socket)); }, 10000))
        << "pipewire did not start";
    ChildProcess sessionManager({"wireplumber"}, ChildProcess::Output::Discard, environment);
    ASSERT_TRUE(pipeWire.started() && sessionManager.started());

    ASSERT_TRUE(output->waitForAvailable(true, 20s)) << "sound never came back";
    EXPECT_STREQ(output->serverKind(), "PipeWire");
    const int rate = output->stats().sampleRate;
    PipeWireRecorder recorder("late", rate, socket);
    ASSERT_TRUE(recorder.started());
    // A tenth of a second of frames, 4800 at 48 kHz, shows that recording runs before the beep is
    // due.
    ASSERT_TRUE(recorder.waitForFrames(rate / 10, 10s));
    const QString beep = QCoreApplication::applicationDirPath() + QStringLiteral("/beep.wav");
    output->prepare(beep);
    EXPECT_NO_THROW(output->play(beep, SystemTimeBase::now() + 200'000'000));
    EXPECT_TRUE(recorder.waitForOnsets(1, 10s)) << "the beep on the late PipeWire is heard";
}
