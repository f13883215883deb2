// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <string>

// What the user reads when the run log fails: the file's full path, the cause
// in words and what it means for the test. Plain functions of the error number
// so that the whole table can be read, and tested, in one place.

// Where in the log's life the error was met.
enum class LogStep {
    Open,  // at start-up: the test will not be logged
    Write, // while the test runs: the records are kept and written later
    Close, // at the close: nothing can be written any more
};

// Not an error number of the system: the log's path names a pipe, a socket or
// a disk device, which the program refuses rather than hang on or write over.
inline constexpr int NotARegularFile = 4096;

// Being refused the file, or a file system that cannot be written at all: the
// program may not create or replace the log.
bool logAccessDenied(int error);

// The cause of a system error number in words, e.g. "the disk is full".
std::string logErrorCause(int error);

// The whole message for an error met at that step, e.g. "The log /x/test.txt
// cannot be written: the disk is full (error 28). The log will catch up when
// space is free."
std::string logErrorMessage(LogStep step, int error, const QString& path);

// The last word at the close, when `count` records never reached the file.
std::string unwrittenRecordsMessage(int count, int error, const QString& path);

// When the last run's tests cannot be kept before the log is emptied for a new
// run: the old log is left as it was and this run goes unlogged.
std::string keepErrorMessage(int error, const QString& path, const QString& keptFolder);

// Said once at start-up when the log beside the program may not be written and
// this run is logged in the data folder instead: the older file stays there.
std::string logMovedMessage(int error, const QString& refusedPath, const QString& path);
