// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

// A data folder of the test's own, $XDG_DATA_HOME, while it lives; the one
// before comes back after.
class DataHome {
public:
    DataHome() : m_before(qgetenv("XDG_DATA_HOME")) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder.path()));
    }
    ~DataHome() { qputenv("XDG_DATA_HOME", m_before); }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

    QString path() const { return m_folder.path(); }
    // The program's own folder in it, and its kept logs.
    QString programFolder() const { return m_folder.filePath(QStringLiteral("Beep Test")); }
    QString kept() const { return m_folder.filePath(QStringLiteral("Beep Test/logs")); }

private:
    QByteArray m_before;
    QTemporaryDir m_folder;
};
