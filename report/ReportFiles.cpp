// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportFiles.h"

#include "FileNames.h"
#include "ReportError.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both texts go into one arg call, so a path that itself holds "%2" is not filled in a second
// time, as it would be with two chained calls.
QString fail(const QString& path, const QString& problem) {
    return QStringLiteral("%1: %2").arg(QFileInfo(path).filePath(), problem);
}

// Follows links, so two names that lead to one file give the same device and inode. An empty
// result stands for a failed stat whatever the cause, a file not yet made included.
std::optional<struct stat> statusOf(const QString& path) {
    struct stat status {};
    if (::stat(encodeFileName(path).constData(), &status) != 0)
        return std::nullopt;
    return status;
}

// The path with its folder's links and dots resolved; the name itself as given,
// so that an output not yet made still has one.
QByteArray resolved(const QString& path) {
    // With "/tmp/x/../log.txt", where x is a plain folder, the folder part "/tmp/x/.." resolves to
    // "/tmp" and the result is "/tmp/log.txt". If the folder cannot be resolved, the absolute path
    // is returned as it stands.
    const QByteArray bytes = encodeFileName(QFileInfo(path).absoluteFilePath());
    const qsizetype slash = bytes.lastIndexOf('/');
    const QByteArray folder = slash <= 0 ? QByteArray("/") : bytes.left(slash);
    char buffer[PATH_MAX];
    if (::realpath(folder.constData(), buffer) == nullptr)
        return bytes;
    QByteArray result(buffer);
    // Only the root folder already ends in a slash; adding another would make "//name" differ from
    // "/name" in the comparison.
    if (!result.endsWith('/'))
        result += '/';
    return result + bytes.mid(slash + 1);
}

} // namespace

// The caller owns the returned descriptor and must close it. O_NONBLOCK keeps the open from
// hanging on a pipe without a writer, and O_NOCTTY keeps a terminal from becoming the controlling
// one.
int openToRead(const QString& path) {
    const int fd =
        ::open(encodeFileName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // Kept at once, since the string and path calls below may change errno.
        const int error = errno;
        throw ReportError(
            fail(path, error == ENOENT
                           ? QStringLiteral("no such file")
                           : QStringLiteral("cannot be read: %1").arg(qt_error_string(error))));
    }
    // Opening a folder read-only succeeds, so it has to be refused here rather than at the first
    // read.
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(fd);
        throw ReportError(fail(path, QStringLiteral("is a folder, not a file")));
    }
    return fd;
}

// Must run before the first output is written, since its messages promise that nothing was.
void refuseOutputsOverInputs(const QStringList& outputs, const QStringList& inputs) {
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        const QString& output = outputs[i];
        const std::optional<struct stat> out = statusOf(output);
        // Both tests are needed: the path finds a clash between files not yet made, which have no
        // inode, while device and inode find a hard link or a link in the last part of the name.
        const auto same = [&](const QString& other) {
            if (resolved(other) == resolved(output))
                return true;
            const std::optional<struct stat> in = statusOf(other);
            return out && in && out->st_dev == in->st_dev && out->st_ino == in->st_ino;
        };
        for (const QString& input : inputs)
            if (same(input))
                throw ReportError(
                    fail(output, QStringLiteral("is %1, which this report reads: it would be "
                                                "overwritten, so nothing was written; name another "
                                                "file for the output")
                                     .arg(QFileInfo(input).filePath())));
        // Looking only at earlier outputs compares each pair once and never an output with itself.
        for (qsizetype j = 0; j < i; ++j)
            if (same(outputs[j]))
                throw ReportError(fail(output, QStringLiteral("is named for two outputs: nothing "
                                                              "was written; give each its own "
                                                              "file")));
        if (out && !S_ISREG(out->st_mode))
            throw ReportError(fail(output, QStringLiteral("is not a regular file (a device, a "
                                                          "pipe or a folder): the report writes "
                                                          "only files, so nothing was written")));
    }
}

void saveFile(const QString& path, const QString& what,
              const std::function<bool(QIODevice& device)>& write) {
    const auto failed = [&](const QString& cause) {
        return ReportError(fail(path, QStringLiteral("the %1 could not be written: %2; no file "
                                                     "was made or changed")
                                          .arg(what, cause)));
    };
    // QSaveFile names its files through Qt, which cannot carry such bytes.
    if (QFile::encodeName(path) != encodeFileName(path))
        throw failed(QStringLiteral("the name is not valid UTF-8; write into a folder whose "
                                    "name is"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw failed(file.errorString());
    // The old file stays in place while the callback writes, because the bytes go to the temporary
    // one.
    if (!write(file)) {
        // The cause is read before cancelWriting, which sets an error text of its own. After a
        // cancel, commit renames nothing and discards the temporary file.
        const QString cause = file.errorString();
        file.cancelWriting();
        file.commit();
        throw failed(cause.isEmpty() ? QStringLiteral("the data could not be made") : cause);
    }
    // QSaveFile's commit misses a failure of the last flush: a file cut short
    // by a full disk would be renamed into place.
    if (!file.flush() || file.error() != QFileDevice::NoError) {
        const QString cause = file.errorString();
        file.cancelWriting();
        file.commit();
        throw failed(cause);
    }
    if (!file.commit())
        throw failed(file.errorString());
}

// A date or time out of range in the name, such as month 13, matches the pattern but is not valid,
// so the file's modification time is used instead. A numbered suffix like "-2" before ".txt" is
// accepted and ignored.
LogTime logWrittenAt(const QString& path) {
    static const QRegularExpression kept(
        QStringLiteral(R"(^test-(\d{4})-(\d\d)-(\d\d)T(\d\d)-(\d\d)-(\d\d)(-\d+)?\.txt$)"));
    const QRegularExpressionMatch match = kept.match(QFileInfo(path).fileName());
    if (match.hasMatch()) {
        const auto part = [&](int n) { return match.captured(n).toInt(); };
        const QDateTime when(QDate(part(1), part(2), part(3)), QTime(part(4), part(5), part(6)));
        if (when.isValid())
            return {when, true};
    }
    if (const std::optional<struct stat> status = statusOf(path))
        return {QDateTime::fromSecsSinceEpoch(status->st_mtim.tv_sec), false};
    return {};
}
