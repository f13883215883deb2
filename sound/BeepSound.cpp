// SPDX-License-Identifier: GPL-3.0-or-later
#include "BeepSound.h"

#include "FileNames.h"
#include "SoundOutput.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Reasons from strerror or libsndfile may lack a final full stop; one is added so that the
// sentence after it reads properly.
[[noreturn]] void fail(const QString& path, QString reason) {
    if (!reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    // Both values go into one arg call, so a file name that itself contains %2 is not taken for a
    // placeholder.
    throw EMCIDeviceError(
        QStringLiteral("Cannot play the sound file \"%1\": %2 This beep is not heard; the test "
                       "goes on.")
            .arg(path, reason)
            .toStdString());
}

// The mask keeps only the container type, so the sample encoding and byte order play no part in
// the answer.
bool isWave(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void failWithErrno(const QString& path, int error) {
    fail(path, QString::fromLocal8Bit(std::strerror(error)));
}

// The seconds are widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns
// give 2000000005.
std::int64_t nanoseconds(const timespec& time) {
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

// Only a regular file is read: a named pipe would block the reader until someone
// writes to it, and a device never ends. libsndfile calls a folder and an empty
// file both "Format not recognised".
FileIdentity identityOf(const QString& path, const struct stat& status) {
    if (S_ISDIR(status.st_mode))
        fail(path, QStringLiteral("it is a folder, not a file."));
    if (S_ISFIFO(status.st_mode))
        fail(path, QStringLiteral("it is a named pipe (FIFO), not a regular file."));
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        fail(path, QStringLiteral("it is a device, not a regular file."));
    if (S_ISSOCK(status.st_mode))
        fail(path, QStringLiteral("it is a socket, not a regular file."));
    if (!S_ISREG(status.st_mode))
        fail(path, QStringLiteral("it is not a regular file."));
    if (status.st_size == 0)
        fail(path, QStringLiteral("the file is empty."));
    // The change time is part of the identity because a program can set the modification time back
    // after a rewrite, while doing so updates the change time.
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::int64_t>(status.st_size), nanoseconds(status.st_mtim),
            nanoseconds(status.st_ctim)};
}

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// Owns the descriptor and closes it on every exit, exceptions included. A negative value is
// accepted, so the caller can test for a failed open after construction; copying is disabled
// because two owners would close the same number twice.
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

private:
    int m_fd;
};

// Reads in chunks and keeps two channels of each frame. The limit is counted at the file's own
// rate, before resampling: at 44100 Hz it is 9 * 44100 = 396900 frames.
std::vector<float> readStereo(const QString& path, SNDFILE* file, const SF_INFO& info) {
    constexpr sf_count_t ChunkFrames = 4096;
    const int channels = info.channels;
    const auto width = static_cast<std::size_t>(channels);
    const sf_count_t maxFrames = sf_count_t{MaxBeepSeconds} * info.samplerate;
    std::vector<float> chunk(ChunkFrames * width);
    std::vector<float> stereo;
    // The header's frame count is only a hint: a truncated file holds fewer.
    if (info.frames > 0)
        stereo.reserve(static_cast<std::size_t>(std::min(info.frames, maxFrames)) *
                       BeepSound::Channels);
    for (sf_count_t read = 0; read < maxFrames;) {
        // Counts are in frames, not samples, so the chunk buffer must hold ChunkFrames times the
        // channel count. The minimum shortens the last read so that the total never passes
        // maxFrames.
        const sf_count_t got =
            sf_readf_float(file, chunk.data(), std::min(ChunkFrames, maxFrames - read));
        if (got <= 0)
            break;
        read += got;
        for (std::size_t frame = 0; frame < static_cast<std::size_t>(got); ++frame) {
            const float* in = &chunk[frame * width];
            stereo.push_back(in[0]);
            stereo.push_back(channels > 1 ? in[1] : in[0]);
        }
    }
    // A read that returns nothing can mean the end of the file or an error; only the error state
    // tells them apart, so it is checked after the loop.
    if (sf_error(file) != SF_ERR_NO_ERROR)
        fail(path, QString::fromUtf8(sf_strerror(file)));
    return stereo;
}

// Converts the whole sound in one call. The output buffer is rounded up with one frame to spare:
// 100 frames from 22050 to 44100 Hz get room for 201. The input must not be empty; loadBeepSound
// sees to that.
std::vector<float> resample(const QString& path, const std::vector<float>& in, int fromRate,
                            int toRate) {
    const double ratio = double(toRate) / fromRate;
    const long inFrames = static_cast<long>(in.size() / BeepSound::Channels);
    const long outFrames = static_cast<long>(std::ceil(double(inFrames) * ratio)) + 1;
    std::vector<float> out(static_cast<std::size_t>(outFrames) * BeepSound::Channels);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = inFrames;
    data.data_out = out.data();
    data.output_frames = outFrames;
    data.src_ratio = ratio;
    data.end_of_input = 1;
    if (const int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, BeepSound::Channels))
        fail(path, QStringLiteral("cannot convert its rate of %1 Hz (%2)")
                       .arg(fromRate)
                       .arg(QString::fromUtf8(src_strerror(error))));
    // Cut to what the converter really produced; otherwise the unused room would count as frames
    // of silence at the end.
    out.resize(static_cast<std::size_t>(data.output_frames_gen) * BeepSound::Channels);
    return out;
}

} // namespace

// stat follows symbolic links, so the identity is that of the target, and pointing a link at
// another file changes it.
FileIdentity beepFileIdentity(const QString& path) {
    struct stat status {};
    if (::stat(encodeFileName(path).constData(), &status) != 0)
        failWithErrno(path, errno);
    return identityOf(path, status);
}

BeepSound loadBeepSound(const QString& path, int outputRate, FileIdentity* opened) {
    // Checked before opening too: opening a socket fails with a baffling reason.
    beepFileIdentity(path);
    // O_NONBLOCK matters if a named pipe has taken the file's place since the check: opening it
    // then returns at once instead of waiting for a writer, and the fstat below rejects it.
    const Descriptor fd(
        ::open(encodeFileName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        failWithErrno(path, errno);
    // The file may have been replaced since the check: what counts is what was opened.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        failWithErrno(path, errno);
    const FileIdentity identity = identityOf(path, status);
    // Handed out before any decoding, so the caller knows which file state a later exception
    // belongs to.
    if (opened != nullptr)
        *opened = identity;

    // libsndfile expects a zeroed format field when it opens a file for reading.
    SF_INFO info{};
    // SF_FALSE leaves closing the descriptor to fd, so it is closed once. As file is declared
    // after fd, it is destroyed first, while the descriptor is still open.
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_fd(fd.get(), SFM_READ, &info, SF_FALSE));
    if (!file)
        fail(path, QString::fromUtf8(sf_strerror(nullptr)));
    if (!isWave(info.format))
        fail(path, QStringLiteral("it is not a WAV file."));

    BeepSound sound;
    sound.sampleRate = outputRate;
    sound.samples = readStereo(path, file.get(), info);
    // Matching rates skip the conversion and keep the samples as read. A WAV file without any
    // frames also skips it and gives a sound of zero frames, not an error.
    if (info.samplerate != outputRate && !sound.samples.empty())
        sound.samples = resample(path, sound.samples, info.samplerate, outputRate);
    return sound;
}
