// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogKeeping.h"

#include "FileNames.h"

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int MostAttempts = 999;

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now, for the error a close may bring (a delayed write's).
    int close() {
        const int fd = m_fd;
        m_fd = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int m_fd;
};

// pread until the buffer is full or the file ends: the bytes read, or -errno.
ssize_t readAt(int fd, char* into, std::size_t size, off_t at) {
    for (;;) {
        const ssize_t got = ::pread(fd, into, size, at);
        if (got >= 0 || errno != EINTR)
            return got >= 0 ? got : -errno;
    }
}

// 1 when a stage line follows the marker, 0 when not, -errno when the log
// cannot be read. Read a piece at a time: a log is not held whole in memory.
int holdsATest(int fd) {
    constexpr std::string_view Marker = "TEK I/O\r\n";
    constexpr std::string_view StageLine = "\nStage ";
    std::array<char, 65536> chunk{};
    std::string window; // the end of what was read, so a word cut between pieces is found
    bool afterMarker = false;
    for (off_t at = 0;;) {
        const ssize_t got = readAt(fd, chunk.data(), chunk.size(), at);
        if (got < 0)
            return static_cast<int>(got);
        if (got == 0)
            return 0;
        at += got;
        window.append(chunk.data(), static_cast<std::size_t>(got));
        if (!afterMarker) {
            const std::size_t marker = window.find(Marker);
            if (marker != std::string::npos) {
                afterMarker = true;
                // From the marker's own line end on: a stage line right after it counts.
                window.erase(0, marker + Marker.size() - 1);
            }
        }
        if (afterMarker && window.find(StageLine) != std::string::npos)
            return 1;
        if (window.size() > Marker.size())
            window.erase(0, window.size() - Marker.size());
    }
}

// mkdir -p on the bytes of the name: 0, or the error that stopped it.
int makeFolders(const QByteArray& folder) {
    for (qsizetype slash = folder.indexOf('/', 1);; slash = folder.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? folder : folder.left(slash);
        if (!part.isEmpty() && ::mkdir(part.constData(), 0777) != 0 && errno != EEXIST)
            return errno;
        if (slash < 0)
            break;
    }
    struct stat status {};
    if (::stat(folder.constData(), &status) != 0)
        return errno;
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

// Copies the whole of `from` into `to`, and puts it on the disk before the
// original is emptied: 0, or the error.
int copyAll(int from, int to) {
    std::array<char, 65536> chunk{};
    for (off_t at = 0;;) {
        const ssize_t got = readAt(from, chunk.data(), chunk.size(), at);
        if (got < 0)
            return static_cast<int>(-got);
        if (got == 0)
            break;
        at += got;
        for (ssize_t done = 0; done < got;) {
            const ssize_t written =
                ::write(to, chunk.data() + done, static_cast<std::size_t>(got - done));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += written;
        }
    }
    return ::fsync(to) == 0 ? 0 : errno;
}

} // namespace

QString keptLogFolderIn(const QString& dataFolder) {
    return dataFolder + QStringLiteral("/logs");
}

QString keptLogName(std::time_t modified, int attempt) {
    std::tm local{};
    ::localtime_r(&modified, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &local);
    QString name = QStringLiteral("test-") + QString::fromLatin1(stamp);
    if (attempt > 1)
        name += QLatin1Char('-') + QString::number(attempt);
    return name + QStringLiteral(".txt");
}

KeptLog keepLog(int fd, const QString& keptFolder) {
    // Read through a descriptor of its own on the very file that is locked,
    // not on whatever the name points at by now.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const Descriptor log(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (log.get() < 0)
        return {{}, errno};
    struct stat status {};
    if (::fstat(log.get(), &status) != 0)
        return {{}, errno};
    if (const int holds = holdsATest(log.get()); holds <= 0)
        return {{}, -holds};

    const QByteArray folder = encodeFileName(keptFolder);
    if (const int error = makeFolders(folder))
        return {{}, error};
    for (int attempt = 1; attempt <= MostAttempts; ++attempt) {
        const QString path = keptFolder + QLatin1Char('/') + keptLogName(status.st_mtime, attempt);
        const QByteArray name = encodeFileName(path);
        Descriptor copy(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (copy.get() < 0) {
            if (errno == EEXIST)
                continue;
            return {{}, errno};
        }
        int error = copyAll(log.get(), copy.get());
        if (error == 0) {
            // The copy carries the run's own time, for anyone listing the folder.
            const timespec times[2] = {status.st_atim, status.st_mtim};
            ::futimens(copy.get(), times);
        }
        if (const int closeError = copy.close(); error == 0)
            error = closeError;
        if (error != 0) {
            ::unlink(name.constData());
            return {{}, error};
        }
        return {path, 0};
    }
    return {{}, EEXIST};
}
