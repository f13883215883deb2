// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A failed open, write or close of the run log. Its message is what the user
// reads in the error box: the file, the cause in words and what it means for
// the test (LogMessages.h).
class EInOutError : public std::runtime_error {
public:
    using runtime_error::runtime_error;
};

// The timing log "test.txt": ASCII records, each ending in CR LF, written byte
// for byte with '.' as the decimal separator whatever the locale.
//
// Each record goes to the operating system as soon as it is written, in one
// write call, so a crash, a kill or a power cut after the kernel has it loses
// nothing already logged (the file is not fsync'ed: that would stall the
// animation at every shuttle, and the kernel writes it out soon enough).
//
// Nothing of a run is lost while the program runs: every record is also kept
// in memory (a whole test is about 10 KB). Records a write could not place (a
// full disk) wait there and go out, in order, ahead of the next record that
// gets through, so the file ends as if nothing had failed; a log deleted or
// replaced under the program is made again at its path with the whole run.
class RunLog {
public:
    RunLog() = default;
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Creates the file, or empties it when present, for writing. When the
    // program may not write there (a read-only or system-wide folder) and a
    // fallback folder is given, the log goes to "test.txt" in that folder,
    // created when missing. When a kept folder is given, a log holding tests is
    // first kept there (LogKeeping.h); if it cannot be, it is left as it was
    // and not opened. Only regular files are taken, and character devices
    // (/dev/null) as they are; never a pipe.
    void open(const QString& path, const QString& fallbackFolder = {},
              const QString& keptFolder = {});
    bool isOpen() const { return m_state == State::Open; }
    // Where the log goes: the path given to open, or the fallback's.
    const QString& path() const { return m_path; }
    // What the user should hear of an open that went well, once: the log went
    // to the fallback folder while an older one stays at the path given.
    const std::string& notice() const { return m_notice; }

    // The header: two separators, the three clock values, each after a
    // separator LF CR, then the line end.
    void writeHeader(bool precisionTimerOK, std::int64_t counterFrequency, double oneUs);
    // "TEK I/O"
    void writeMarker();
    // "Stage <n>   Interval <t>"
    void writeStageLine(int n, float t);
    // " <s> <k> <x>": the measured shuttle in seconds, the kick count and the runner's x.
    void writeShuttleLine(long double s, int k, int x);

    // Records of this run that are not in the file yet.
    int unwrittenRecords() const;

    // Makes a last attempt at the records still waiting, then closes. Does
    // nothing when not open. After it the log is closed even if it failed.
    void close();

    // True when another copy of the program holds the log at path open.
    static bool heldByAnother(const QString& path);

private:
    enum class State { Closed, Open, Refused };

    void writeRecord(std::string_view record);
    // Writes what waits; false, with the error in m_lastError, when it cannot.
    bool catchUp();
    bool fileIsGone() const;

    State m_state = State::Closed;
    QString m_path;
    QByteArray m_name; // m_path as the kernel spells it
    int m_fd = -1;
    std::string m_records;                 // the whole run
    std::vector<std::size_t> m_recordEnds; // where each record ends in m_records
    std::size_t m_written = 0;             // how much of m_records is in the file
    int m_lastError = 0;
    bool m_failing = false;
    std::string m_notice;
};
