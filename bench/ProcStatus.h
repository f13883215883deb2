#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>

// A memory figure in kB from /proc/<process>/status, such as "VmRSS:" or
// "VmHWM:"; process is a pid or "self". -1 when it cannot be read.
inline long procStatusKb(const QString& process, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field)))
                .trimmed()
                .split(' ')
                .front()
                .toLong();
    return -1;
}
