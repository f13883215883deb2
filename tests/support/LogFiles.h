// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the tests of the run log share: the expected header bytes, reading the
// file as it stands, the error a log operation meets, and getting at the log's
// descriptor from outside.
#include "FileNames.h"
#include "RunLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

inline const std::string Marker = "TEK I/O\r\n";

// The header record, LF CR separators and all, for the clock values of a counter
// of that frequency (0: no counter).
inline std::string headerFor(std::int64_t frequency) {
    const std::string head = "\n\r\n\rPrecision Timer OK ";
    const std::string frequencyField = "\n\rPrecision Timer Frequency =";
    const std::string oneUsField = "\n\rOneUs =";
    switch (frequency) {
    case 0:
        return head + "FALSE" + frequencyField + " 0.00000000000000E+0000" + oneUsField +
               "0.000000\r\n";
    case 999999:
        return head + "TRUE" + frequencyField + " 9.99999000000000E+0005" + oneUsField +
               "0.999999\r\n";
    case 1000000:
        return head + "TRUE" + frequencyField + " 1.00000000000000E+0006" + oneUsField +
               "1.000000\r\n";
    case 3579545:
        return head + "TRUE" + frequencyField + " 3.57954500000000E+0006" + oneUsField +
               "3.579545\r\n";
    case 10000000:
        return head + "TRUE" + frequencyField + " 1.00000000000000E+0007" + oneUsField +
               "10.000000\r\n";
    case 1000000000:
        return head + "TRUE" + frequencyField + " 1.00000000000000E+0009" + oneUsField +
               "1000.000000\r\n";
    default:
        return "no header written down for this frequency";
    }
}

// The whole file, byte for byte, as another program reading it would see it.
// The path is taken byte for byte (FileNames.h), so any folder name reads.
inline std::string fileBytes(const QString& path) {
    const QByteArray name = encodeFileName(path);
    struct stat status {};
    if (::stat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return "<not a regular file>"; // /dev/full, say, reads as endless zeros
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<cannot read " + path.toStdString() + ">";
    std::string bytes;
    char chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<std::size_t>(got));
    ::close(fd);
    return bytes;
}

// The descriptor this process holds open on target (resolved through links),
// found the way any outside tool would, in /proc/self/fd; -1 when none.
inline int descriptorOf(const QString& target) {
    const QString wanted = QFileInfo(target).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::Files | QDir::System)) {
        if (QFileInfo(fds.filePath(name)).symLinkTarget() == wanted)
            return name.toInt();
    }
    return -1;
}

// The message a log operation fails with, or "" when it does not fail.
inline std::string errorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const EInOutError& error) {
        return error.what();
    }
    return "";
}
