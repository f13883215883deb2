// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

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
