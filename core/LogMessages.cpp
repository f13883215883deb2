// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogMessages.h"

#include <cerrno>
#include <cstring>

namespace {

// Words the log's failures as English sentences. logErrorCause gives a bare phrase for an error
// number, causeAndNumber closes it with the number and a full stop, and the message functions set
// that between the path concerned and what the failure means for the run.
std::string causeAndNumber(int error) {
    // NotARegularFile is not a system error number, so none is shown; ENOSPC on Linux gives "the
    // disk is full (error 28)."
    if (error == NotARegularFile)
        return logErrorCause(error) + ".";
    return logErrorCause(error) + " (error " + std::to_string(error) + ").";
}

} // namespace

// A read-only disk counts as denied access too, though logErrorCause words it apart from the
// permission errors.
bool logAccessDenied(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

// The phrase starts in lower case and has no full stop, since the callers put it after a colon.
std::string logErrorCause(int error) {
    switch (error) {
    case ENOSPC:
        return "the disk is full";
    case EDQUOT:
        return "the disk quota is used up";
    case EFBIG:
        return "the file has reached the largest size allowed";
    case EISDIR:
        return "it is a folder";
    case EWOULDBLOCK:
        return "another Beep Test is already writing it";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EROFS:
        return "the disk is read-only";
    case ENOENT:
        return "its folder does not exist";
    case ENOTDIR:
        return "a part of its path is not a folder";
    case EIO:
        return "the disk reports an input/output error";
    case EBADF:
        return "the file is no longer open";
    case NotARegularFile:
        return "it is a pipe, a socket or a device, not a file";
    default: {
        std::string text = std::strerror(error);
        // "Too many open files" becomes "too many open files", but a text that opens with two
        // capitals, such as an abbreviation, is left alone.
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
            !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
            text[0] = static_cast<char>(text[0] - 'A' + 'a');
        return text;
    }
    }
}

std::string logErrorMessage(LogStep step, int error, const QString& path) {
    std::string lead;
    // Only at opening does EWOULDBLOCK get the lead about a second copy. Errors that match neither
    // test leave the lead empty.
    if (step == LogStep::Open && error == EWOULDBLOCK)
        lead = "Beep Test is already running from this folder; this copy cannot log. ";
    else if (logAccessDenied(error))
        lead = "File access denied. ";

    switch (step) {
    case LogStep::Open:
        return lead + "The log " + path.toStdString() +
               " cannot be written: " + causeAndNumber(error) + " This test will not be logged.";
    case LogStep::Write:
        // A full disk or quota waits for space, any other error for the file to become writable,
        // so the closing promise differs.
        return lead + "The log " + path.toStdString() +
               " cannot be written: " + causeAndNumber(error) +
               (error == ENOSPC || error == EDQUOT
                    ? " The log will catch up when space is free."
                    : " The log will catch up as soon as the file can be written again.");
    case LogStep::Close:
        return lead + "The log " + path.toStdString() +
               " cannot be closed: " + causeAndNumber(error) + " Its last records may be missing.";
    }
    // Reached only for a step that has no case above.
    return {};
}

// The count sets both the noun and the ending: 1 gives "1 record" and "It is lost.", 3 gives "3
// records" and "They are lost."
std::string unwrittenRecordsMessage(int count, int error, const QString& path) {
    const std::string records = count == 1 ? "1 record" : std::to_string(count) + " records";
    return std::string(logAccessDenied(error) ? "File access denied. " : "") + records +
           " of this run could not be written to the log " + path.toStdString() + ": " +
           causeAndNumber(error) + (count == 1 ? " It is lost." : " They are lost.");
}

// EEXIST, which keepLog returns once all its numbered names are taken, has no case in
// logErrorCause and gets the system's own text.
std::string keepErrorMessage(int error, const QString& path, const QString& keptFolder) {
    return std::string(logAccessDenied(error) ? "File access denied. " : "") + "The log " +
           path.toStdString() + " holds tests of an earlier run that cannot be kept in " +
           keptFolder.toStdString() + ": " + causeAndNumber(error) +
           " The log is left as it was, and this test will not be logged.";
}

// Has no "File access denied." lead even for EACCES, as the run is still logged, only elsewhere.
std::string logMovedMessage(int error, const QString& refusedPath, const QString& path) {
    return "The log " + refusedPath.toStdString() +
           " may not be written: " + causeAndNumber(error) + " This run is logged in " +
           path.toStdString() + " instead; " + refusedPath.toStdString() + " holds an older run.";
}
