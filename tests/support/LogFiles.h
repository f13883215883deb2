#pragma once

// What the tests of the run log share: the expected header bytes, reading the
// file as it stands, the error a log operation meets, and getting at the log's
// descriptor from outside.
#include "RunLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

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
inline std::string fileBytes(const QString& path) {
    if (!QFileInfo(path).isFile()) // /dev/full, say, reads as endless zeros
        return "<not a regular file>";
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<cannot read " + path.toStdString() + ">";
    return file.readAll().toStdString();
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
