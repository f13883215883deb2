// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <stdexcept>

// Why the results history could not do what was asked.
enum class HistoryFault {
    CannotOpen,   // no file can be opened or made there
    NotADatabase, // the file holds something other than SQLite
    Corrupt,      // an SQLite file that fails its integrity check
    TooNew,       // written by a newer program with a schema this one does not know
    ReadOnly,     // the file or its disk may not be written
    Locked,       // another program holds the database
    Full,         // the disk is full
    WriteFailed,  // any other failed write
};

// The message is ready for the user: it names the file, the cause and what it
// means for the results.
class HistoryError : public std::runtime_error {
public:
    HistoryError(HistoryFault fault, const QString& message)
        : runtime_error(message.toStdString()), m_fault(fault) {}
    HistoryFault fault() const { return m_fault; }
    QString message() const { return QString::fromStdString(what()); }

private:
    HistoryFault m_fault;
};
