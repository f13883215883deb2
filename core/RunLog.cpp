#include "RunLog.h"

#include "LogFormat.h"

#include <QFile>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view LineEnd = "\r\n";
constexpr std::string_view HeaderSeparator = "\n\r";

EInOutError ioError(int error) {
    // Being refused the file, or a file system that cannot be written at all,
    // both come down to "this program may not create or replace it".
    if (error == EACCES || error == EPERM || error == EROFS)
        return EInOutError("File access denied");
    return EInOutError("I/O error " + std::to_string(error));
}

} // namespace

RunLog::~RunLog() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void RunLog::open(const QString& path) {
    close();
    m_failing = false;
    const QByteArray name = QFile::encodeName(path);
    // Not O_TRUNC: a second copy of the program must not empty the log of the
    // copy that holds it, so the file is emptied only once the lock is ours.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw ioError(errno);
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        // Others may read the log while it is open, but no other copy may
        // write it. A file system without locks simply goes without.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            throw ioError(EWOULDBLOCK);
        }
        if (::ftruncate(fd, 0) != 0) {
            const int error = errno;
            ::close(fd);
            throw ioError(error);
        }
    }
    m_fd = fd;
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
    // Appended rather than " " + ...: GCC 12 warns of a memcpy overlap (-Wrestrict)
    // in the inlined operator+ of an optimised build that cannot happen.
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
    // After a failed open the user has been told once; the test goes on
    // without a log rather than meeting the same error at every record.
    if (m_fd < 0)
        return;
    while (!record.empty()) {
        const ssize_t written = ::write(m_fd, record.data(), record.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // A lasting failure (a full disk) is reported at the first record
            // it costs and then kept quiet until a write gets through again;
            // the records in between are lost.
            if (m_failing)
                return;
            m_failing = true;
            throw ioError(errno);
        }
        record.remove_prefix(static_cast<std::size_t>(written));
    }
    m_failing = false;
}

void RunLog::close() {
    if (m_fd < 0)
        return;
    // The descriptor is gone whatever close says, so it is forgotten first: a
    // failed close is reported once and never retried.
    const int fd = m_fd;
    m_fd = -1;
    m_failing = false;
    if (::close(fd) != 0)
        throw ioError(errno);
}
