#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string_view>

// A failed open, write or close of the run log. Its message is what the user
// reads in the error box: "File access denied" or "I/O error <errno>".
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
class RunLog {
public:
    RunLog() = default;
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Creates the file, or empties it when present, for writing.
    void open(const QString& path);
    bool isOpen() const { return m_fd >= 0; }

    // The header: two separators, the three clock values, each after a
    // separator LF CR, then the line end.
    void writeHeader(bool precisionTimerOK, std::int64_t counterFrequency, double oneUs);
    // "TEK I/O"
    void writeMarker();
    // "Stage <n>   Interval <t>"
    void writeStageLine(int n, float t);
    // " <s> <k> <x>": the measured shuttle in seconds, the kick count and the runner's x.
    void writeShuttleLine(long double s, int k, int x);

    // Does nothing when not open. After it the log is closed even if it failed.
    void close();

private:
    void writeRecord(std::string_view record);

    int m_fd = -1;
    bool m_failing = false;
};
