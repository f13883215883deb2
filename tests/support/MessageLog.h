// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the program's warnings (what it prints on stderr) while alive.
class MessageLog {
public:
    MessageLog() {
        s_lines = {};
        m_previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& message) {
                if (type != QtDebugMsg && type != QtInfoMsg)
                    s_lines.append(message);
            });
    }
    // Handlers nest like a stack, so logs must end in the reverse order of their creation.
    ~MessageLog() { qInstallMessageHandler(m_previous); }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    const QStringList& lines() const { return s_lines; }

private:
    // Static because Qt takes a plain function pointer, which cannot capture the object. All
    // instances share it, so the constructor empties it.
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};
