// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunLog.h"

#include "FileNames.h"
#include "LogFormat.h"
#include "LogKeeping.h"
#include "LogMessages.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view LineEnd = "\r\n";
constexpr std::string_view HeaderSeparator = "\n\r";

// What opening the log came to: the descriptor, or the error and whether it
// was the keeping of the last run that failed.
struct Opened {
    int fd = -1;
    int error = 0;
    bool keepFailed = false;
};

// Opens the log at name, locked, keeps the last run's tests in keptFolder when
// one is given, and empties it.
Opened openLocked(const QByteArray& name, const QString& keptFolder = {}) {
    // Not O_TRUNC: a second copy of the program must not empty the log of the
    // copy that holds it, so the file is emptied only once the lock is ours.
    // Not blocking: a pipe at the log's path would hang the start-up, or the
    // beat on a re-open; one without a reader fails here with ENXIO.
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0)
        return {-1, errno == ENXIO ? NotARegularFile : errno};
    const auto fail = [fd](int error, bool keepFailed = false) {
        ::close(fd);
        return Opened{-1, error, keepFailed};
    };
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return fail(errno);
    if (S_ISCHR(status.st_mode)) {
        // /dev/null, to go without a log: nothing to lock, keep or empty.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return {fd};
    }
    if (!S_ISREG(status.st_mode))
        return fail(NotARegularFile);
    // Others may read the log while it is open, but no other copy may write
    // it. A file system without locks simply goes without.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return fail(EWOULDBLOCK);
    if (!keptFolder.isEmpty()) {
        if (const KeptLog kept = keepLog(fd, keptFolder); kept.error != 0)
            return fail(kept.error, true);
    }
    if (::ftruncate(fd, 0) != 0)
        return fail(errno);
    return {fd};
}

} // namespace

RunLog::~RunLog() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void RunLog::open(const QString& path, const QString& fallbackFolder, const QString& keptFolder) {
    close();
    m_records.clear();
    m_recordEnds.clear();
    m_written = 0;
    m_lastError = 0;
    m_failing = false;
    m_notice.clear();
    m_path = path;
    m_name = encodeFileName(path);
    Opened opened = openLocked(m_name, keptFolder);
    if (opened.fd < 0 && !opened.keepFailed && logAccessDenied(opened.error) &&
        !fallbackFolder.isEmpty()) {
        const QString fallback = QDir(fallbackFolder).filePath(QStringLiteral("test.txt"));
        QDir().mkpath(fallbackFolder);
        const Opened fallbackOpened = openLocked(encodeFileName(fallback), keptFolder);
        // Another copy logging there is news, and so is a failed keeping;
        // otherwise the user hears of the folder they expect the log in.
        if (fallbackOpened.fd >= 0 || fallbackOpened.error == EWOULDBLOCK ||
            fallbackOpened.keepFailed) {
            struct stat left {};
            // An older log left where the user looks would pass for this run's.
            if (fallbackOpened.fd >= 0 && ::stat(m_name.constData(), &left) == 0 &&
                S_ISREG(left.st_mode))
                m_notice = logMovedMessage(opened.error, m_path, fallback);
            opened = fallbackOpened;
            m_path = fallback;
            m_name = encodeFileName(fallback);
        }
    }
    if (opened.fd < 0) {
        // The user is told once; the test goes on without a log rather than
        // meeting the same error at every record. No later attempt: once the
        // copy holding the log ends, it would empty that copy's log.
        m_state = State::Refused;
        throw EInOutError(opened.keepFailed ? keepErrorMessage(opened.error, m_path, keptFolder)
                                            : logErrorMessage(LogStep::Open, opened.error, m_path));
    }
    m_fd = opened.fd;
    m_state = State::Open;
}

void RunLog::writeHeader(bool precisionTimerOK, std::int64_t counterFrequency, double oneUs) {
    std::string record;
    record += HeaderSeparator;
    record += HeaderSeparator;
    record += "Precision Timer OK " + formatBoolean(precisionTimerOK);
    record += HeaderSeparator;
    record += "Precision Timer Frequency =" +
              formatScientific(static_cast<long double>(counterFrequency));
    record += HeaderSeparator;
    record += "OneUs =" + formatFixed(oneUs, 8, 6);
    record += LineEnd;
    writeRecord(record);
}

void RunLog::writeMarker() {
    writeRecord("TEK I/O\r\n");
}

void RunLog::writeStageLine(int n, float t) {
    writeRecord("Stage " + formatInteger(n) + "   Interval " + formatFixed(t, 2, 1) +
                std::string(LineEnd));
}

void RunLog::writeShuttleLine(long double s, int k, int x) {
    // Appended piece by piece: GCC 12 warns falsely about " " + std::string.
    std::string record(1, ' ');
    record += formatScientific(s);
    record += ' ';
    record += formatInteger(k);
    record += ' ';
    record += formatInteger(x);
    record += LineEnd;
    writeRecord(record);
}

void RunLog::writeRecord(std::string_view record) {
    if (m_state != State::Open)
        return;
    m_records += record;
    m_recordEnds.push_back(m_records.size());
    if (catchUp()) {
        m_failing = false;
        return;
    }
    // A lasting failure (a full disk) is reported at the first record it
    // holds back and then kept quiet until a write gets through again.
    if (m_failing)
        return;
    m_failing = true;
    throw EInOutError(logErrorMessage(LogStep::Write, m_lastError, m_path));
}

bool RunLog::fileIsGone() const {
    struct stat open {};
    if (::fstat(m_fd, &open) != 0)
        return false;
    if (S_ISREG(open.st_mode) && open.st_nlink == 0)
        return true;
    struct stat named {};
    if (::stat(m_name.constData(), &named) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    return named.st_dev != open.st_dev || named.st_ino != open.st_ino;
}

bool RunLog::catchUp() {
    // Two cached look-ups per record, so a log deleted or replaced under the
    // program (by a user tidying up mid-test) is noticed at the next record.
    if (m_fd < 0 || fileIsGone()) {
        if (m_fd >= 0)
            ::close(m_fd);
        const Opened opened = openLocked(m_name);
        m_fd = opened.fd;
        if (m_fd < 0) {
            m_lastError = opened.error;
            return false;
        }
        m_written = 0;
    }
    while (m_written < m_records.size()) {
        const ssize_t written =
            ::write(m_fd, m_records.data() + m_written, m_records.size() - m_written);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            m_lastError = errno;
            return false;
        }
        m_written += static_cast<std::size_t>(written);
    }
    return true;
}

int RunLog::unwrittenRecords() const {
    const auto whole = std::upper_bound(m_recordEnds.begin(), m_recordEnds.end(), m_written);
    return static_cast<int>(m_recordEnds.end() - whole);
}

void RunLog::close() {
    const State state = std::exchange(m_state, State::Closed);
    if (state != State::Open)
        return;
    const bool caughtUp = catchUp();
    const int unwritten = caughtUp ? 0 : unwrittenRecords();
    // The descriptor is gone whatever close says, so it is forgotten first: a
    // failed close is reported once and never retried.
    const int fd = std::exchange(m_fd, -1);
    m_failing = false;
    const bool closed = fd < 0 || ::close(fd) == 0;
    const int closeError = errno;
    if (unwritten > 0)
        throw EInOutError(unwrittenRecordsMessage(unwritten, m_lastError, m_path));
    if (!closed)
        throw EInOutError(logErrorMessage(LogStep::Close, closeError, m_path));
}

bool RunLog::heldByAnother(const QString& path) {
    const int fd =
        ::open(encodeFileName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    // A shared lock is refused only while a running copy holds its own.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}
