// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Writes a whole export at once through QSaveFile: the file appears complete or
// not at all, and a file already there stays as it was when the write fails.
// Throws HistoryError naming the file and the cause.
void writeExportFile(const QString& path, const QByteArray& bytes);
