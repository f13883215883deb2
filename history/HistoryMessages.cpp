// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryMessages.h"

// Turns a HistoryFault and the failing operation's own words into the sentences a user reads.
// historyFaultCause supplies the clause that follows the colon in the open, write and read
// messages, and each of those adds what the failure means for the results. The export message
// takes a cause its caller has already worded. Nothing is kept between calls.
QString historyFaultCause(HistoryFault fault, const QString& detail) {
    switch (fault) {
    case HistoryFault::NotADatabase:
        return QStringLiteral("it is not an SQLite database");
    case HistoryFault::Corrupt:
        return QStringLiteral("it is damaged (%1)").arg(detail);
    case HistoryFault::ReadOnly:
        return QStringLiteral("the file or its disk is read-only");
    case HistoryFault::Locked:
        return QStringLiteral("another program is writing it (another Beep Test Results?)");
    case HistoryFault::Full:
        return QStringLiteral("the disk is full");
    // These faults have no fixed wording, so detail is returned unchanged. Naming them instead of
    // using a default lets a compiler warn when a new fault is not handled.
    case HistoryFault::TooNew:
    case HistoryFault::CannotOpen:
    case HistoryFault::WriteFailed:
        break;
    }
    return detail;
}

QString openFailureMessage(HistoryFault fault, const QString& path, const QString& detail) {
    const QString cause = historyFaultCause(fault, detail);
    // Faults that keep the file from being opened return their own message here; the rest break
    // out and share the "cannot be written" text below.
    switch (fault) {
    case HistoryFault::CannotOpen:
        // Passing both values to one arg call fills the markers in a single pass, so a path that
        // itself contains "%2" stays intact.
        return QStringLiteral("The results database %1 cannot be opened: %2. No marks or results "
                              "can be kept until it can.")
            .arg(path, cause);
    case HistoryFault::NotADatabase:
        return QStringLiteral("The results database %1 cannot be opened: %2. It was left as it "
                              "is; move it away or choose another file to keep results.")
            .arg(path, cause);
    case HistoryFault::Corrupt:
        return QStringLiteral("The results database %1 cannot be opened: %2. It was left as it "
                              "is; restore it from a backup, or move it away to start a new one.")
            .arg(path, cause);
    case HistoryFault::TooNew:
        return QStringLiteral("The results database %1 cannot be opened: it was written by a "
                              "newer Beep Test Results (%2). It was left as it is; open it with "
                              "the newer program.")
            .arg(path, detail);
    case HistoryFault::ReadOnly:
    case HistoryFault::Locked:
    case HistoryFault::Full:
    case HistoryFault::WriteFailed:
        break;
    }
    // Completes "can be kept ...": Locked gives "until it is let go", while ReadOnly and
    // WriteFailed both end with "until it can be".
    const QString until = fault == HistoryFault::Full     ? QStringLiteral("until space is free")
                          : fault == HistoryFault::Locked ? QStringLiteral("until it is let go")
                                                          : QStringLiteral("until it can be");
    return QStringLiteral("The results database %1 cannot be written: %2. It was left as it is; "
                          "no marks or results can be kept %3.")
        .arg(path, cause, until);
}

// `what` begins a sentence, so it needs a capital: Full with "This mark" ends "the disk is full.
// This mark was not kept."
QString writeFailureMessage(HistoryFault fault, const QString& path, const QString& what,
                            const QString& detail) {
    return QStringLiteral("The results database %1 cannot be written: %2. %3 was not kept.")
        .arg(path, historyFaultCause(fault, detail), what);
}

// The cause follows a colon, which is why writeExportFile lowers its first letter before passing
// it in.
QString exportFailureMessage(const QString& path, const QString& cause) {
    return QStringLiteral("The file %1 cannot be written: %2. Nothing was exported; a file "
                          "there before is left as it was.")
        .arg(path, cause);
}

QString readFailureMessage(HistoryFault fault, const QString& path, const QString& detail) {
    return QStringLiteral("The results database %1 cannot be read: %2. Nothing in it was changed.")
        .arg(path, historyFaultCause(fault, detail));
}
