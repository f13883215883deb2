// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Real write failures for the log's tests: a disk that fills up, a file that
// may grow no further, a folder that may not be written.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

// A tmpfs of a few pages mounted over a folder for one test, so that the disk
// really fills up. Mounting needs privileges the machine may not grant; then
// mounted() is false and whyNot() says so, for the test to skip.
class TinyDisk {
public:
    explicit TinyDisk(const QString& folder, int kilobytes = 64)
        : m_folder(QFile::encodeName(folder)) {
        const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0777";
        if (::mount("beeptest-tiny", m_folder.constData(), "tmpfs", 0, options.c_str()) == 0)
            m_mounted = true;
        else
            m_whyNot =
                std::string("cannot mount a small file system here (") + std::strerror(errno) + ")";
    }
    ~TinyDisk() {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& whyNot() const { return m_whyNot; }

    // Takes every free byte with a file of its own.
    void fill() {
        const int fd = ::open((m_folder + "/filler").constData(), O_WRONLY | O_CREAT, 0644);
        const std::string block(4096, 'f');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0)
            ::close(fd);
    }
    void free() { ::unlink((m_folder + "/filler").constData()); }

    bool makeReadOnly() {
        return ::mount(nullptr, m_folder.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) ==
               0;
    }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    std::string m_whyNot;
};

// Lets this process's files grow to `bytes` and no further, as a disk quota
// would: a write past it is cut short there and the next one fails with EFBIG
// (the signal the kernel would send is ignored meanwhile). Needs no privileges.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_before;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    void lift() {
        if (m_lifted)
            return;
        m_lifted = true;
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_signal);
    }

private:
    rlimit m_before{};
    void (*m_signal)(int) = SIG_DFL;
    bool m_lifted = false;
};

// A row's words as a test name: its letters and digits run together.
inline std::string testNameOf(const char* words) {
    std::string name;
    for (const char* c = words; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}
