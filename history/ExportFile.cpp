// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExportFile.h"

#include "HistoryError.h"
#include "HistoryMessages.h"

#include <QFileInfo>
#include <QSaveFile>

void writeExportFile(const QString& path, const QByteArray& bytes) {
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    QSaveFile file(fullPath);
    const auto failed = [&] {
        QString cause = file.errorString();
        if (!cause.isEmpty())
            cause[0] = cause[0].toLower();
        throw HistoryError(HistoryFault::WriteFailed, exportFailureMessage(fullPath, cause));
    };
    // Unbuffered, so that every write's failure is seen here: Qt 6.4's commit()
    // misses a failure of the buffer's last flush and keeps the cut-off file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        failed();
    // A short write is retried, so that the second one says why it failed.
    for (qint64 written = 0; written < bytes.size();) {
        const qint64 count = file.write(bytes.constData() + written, bytes.size() - written);
        if (count <= 0)
            failed();
        written += count;
    }
    if (!file.commit())
        failed();
}
