// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <string>
#include <vector>

// Lays out a folder for a private PipeWire daemon: its configuration with one
// null sink named nodeName, and its runtime and state folders. False when any
// part could not be made.
inline bool preparePipeWireFolder(const QTemporaryDir& folder, const char* nodeName) {
    if (!QDir().mkpath(folder.filePath(QStringLiteral("config/pipewire/pipewire.conf.d"))) ||
        !QDir().mkpath(folder.filePath(QStringLiteral("runtime"))) ||
        !QDir().mkpath(folder.filePath(QStringLiteral("state"))))
        return false;
    QFile::setPermissions(folder.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile sinkConfig(folder.filePath(QStringLiteral("config/pipewire/pipewire.conf.d/sink.conf")));
    if (!sinkConfig.open(QIODevice::WriteOnly))
        return false;
    sinkConfig.write(QByteArray("context.objects = [ { factory = adapter args = {\n"
                                "    factory.name = support.null-audio-sink node.name = ") +
                     nodeName +
                     "\n    media.class = Audio/Sink audio.position = [ FL FR ] } } ]\n");
    return sinkConfig.flush();
}

// The session bus of the daemons on the folder, for a dbus-daemon to listen on.
inline std::string pipeWireBus(const QTemporaryDir& folder) {
    return "unix:path=" + folder.filePath(QStringLiteral("bus")).toStdString();
}

// What the daemons on the folder (dbus-daemon, pipewire, wireplumber) run with:
// their home, configuration, state and runtime there, and the folder's bus.
inline std::vector<std::string> pipeWireEnvironment(const QTemporaryDir& folder) {
    const auto path = [&](const char* name) {
        return folder.filePath(QString::fromUtf8(name)).toStdString();
    };
    return {
        "XDG_RUNTIME_DIR=" + path("runtime"),  "PIPEWIRE_RUNTIME_DIR=" + path("runtime"),
        "HOME=" + folder.path().toStdString(), "XDG_CONFIG_HOME=" + path("config"),
        "XDG_STATE_HOME=" + path("state"),     "DBUS_SESSION_BUS_ADDRESS=" + pipeWireBus(folder),
        "PIPEWIRE_REMOTE=pipewire-0"};
}
