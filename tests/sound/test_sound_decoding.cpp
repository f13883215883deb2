// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the beep file: every kind of WAV decodes to the stream's format and
// rate, and every unusable file gives an error that says which file and why.
#include "BeepSound.h"
#include "FileNames.h"
#include "SoundOutput.h"
#include "ToneFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include <cstdio>
#include <unistd.h>

namespace {

// Writes real files into temporary folders, loads them with loadBeepSound and compares the
// samples, length, bytes read or error text with what went in. The written tones and the expected
// samples both come from tone_file, so a decoded sample can be checked against the ideal value at
// its time. Whatever the file holds, the result is read as interleaved stereo: frame i has its
// left sample at 2 * i and its right one at 2 * i + 1.
constexpr double ToneSeconds = tone_file::Seconds;

double tone(double seconds) {
    return tone_file::sample(seconds);
}

// A tone on the left channel and its negative on the right, so that a swap shows.
void writeTone(const QString& path, int format, int rate, int channels) {
    tone_file::write(path, format, rate, channels, true);
}

// A Unix socket bound at path; the socket itself is closed again, its file stays.
void bindSocket(const QString& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroed in full, because the memcpy below copies no terminator; the strict size check leaves
    // at least one zero byte after the name.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    ASSERT_LT(std::size_t(name.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    // EXPECT rather than ASSERT, so that the descriptor is closed even when bind fails.
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The bytes may still be buffered here; the QFile's destructor flushes and closes on return,
    // so a caller can load the file at once.
    file.write(bytes);
}

// What this process has read from files so far (/proc/self/io "rchar").
qint64 bytesRead() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // The counter runs from the start of the process, so only the difference of two calls tells
    // anything. From "rchar: 4096", mid(6) leaves " 4096", which trims to 4096.
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

QString shippedBeep() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/beep.wav");
}

} // namespace

TEST(BeepSoundDecoding, EveryKindOfWavDecodesToTheStreamFormat) {
    struct Row {
        const char* name;
        int format;
        int rate;
        int channels;
        double tolerance; // of a sample against the ideal tone
    };
    // The tolerances follow each format's resolution: an 8-bit step is 1/128, so rounding errs by
    // about 0.004, within 0.01; a 16-bit step is about 0.00003, within 0.0001. Rows at another
    // rate get 0.002, for there the resampler's error outweighs the rounding.
    const Row rows[] = {
        {"8-bit mono", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 44100, 1, 0.01},
        {"16-bit mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 1e-4},
        {"16-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 1e-4},
        {"24-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2, 1e-6},
        {"32-bit mono", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 44100, 1, 1e-6},
        {"float stereo", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 1e-6},
        {"double mono", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 44100, 1, 1e-6},
        {"16-bit stereo 48 kHz", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 2e-3},
        {"float mono 22.05 kHz", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 1, 2e-3},
        {"16-bit mono 8 kHz", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 2e-3},
        {"extensible 24-bit 96 kHz", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 96000, 2, 2e-3},
        {"four channels", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 4, 1e-4},
        {"mu-law mono", SF_FORMAT_WAV | SF_FORMAT_ULAW, 44100, 1, 0.02},
    };
    constexpr int OutputRate = 44100;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = folder.filePath(QString::fromUtf8(row.name) + ".wav");
        writeTone(path, row.format, row.rate, row.channels);

        const BeepSound sound = loadBeepSound(path, OutputRate);
        EXPECT_EQ(sound.sampleRate, OutputRate);
        const auto expectedFrames = std::lround(ToneSeconds * OutputRate);
        // At the stream's own rate the length must be exact; resampling may round it by up to two
        // frames.
        EXPECT_NEAR(double(sound.frames()), double(expectedFrames), row.rate == OutputRate ? 0 : 2);

        // The resampler's filter needs a few frames to settle at both ends.
        const std::size_t edge = row.rate == OutputRate ? 0 : 64;
        double worst = 0.0;
        // Adding edge to i, rather than taking it from the unsigned frame count, keeps a sound
        // shorter than the edge from wrapping round to a huge bound. With 4410 frames and an edge
        // of 64, frames 64 to 4345 are compared.
        for (std::size_t i = edge; i + edge < sound.frames(); ++i) {
            const double expected = tone(double(i) / OutputRate);
            const double left = sound.samples[2 * i];
            const double right = sound.samples[2 * i + 1];
            worst = std::max(worst, std::abs(left - expected));
            // A mono file must sound the same on both sides. With more channels the right side
            // must carry the second one, the negated tone, in the four-channel file too.
            worst = std::max(worst, std::abs(right - (row.channels == 1 ? expected : -expected)));
        }
        // Checking the worst sample once gives one failure a row instead of thousands.
        EXPECT_LE(worst, row.tolerance);
    }
}

TEST(BeepSoundDecoding, ShippedBeepDecodesWholeAtAnyStreamRate) {
    for (const int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        const BeepSound sound = loadBeepSound(shippedBeep(), rate);
        // A quarter of a second: exactly 11025 frames at 44.1 kHz, and 12000 give or take two at
        // 48 kHz.
        EXPECT_NEAR(double(sound.frames()), 0.25 * rate, rate == 44100 ? 0 : 2);
        float peak = 0.0f;
        for (std::size_t i = 0; i < sound.frames(); ++i) {
            // Exact equality is meant even after resampling: both sides must go through the same
            // arithmetic.
            EXPECT_EQ(sound.samples[2 * i], sound.samples[2 * i + 1]) << "frame " << i;
            peak = std::max(peak, std::abs(sound.samples[2 * i]));
        }
        // The two bounds catch a beep that comes out silent or at the wrong scale, and one that
        // resampling drives towards full scale.
        EXPECT_GT(peak, 0.85f);
        EXPECT_LT(peak, 0.95f);
    }
}

// The next beep cuts a longer sound off, so the rest of the file is never read.
TEST(BeepSoundDecoding, ALongFileIsReadOnlyAsFarAsTheLongestShuttle) {
    struct Row {
        const char* name;
        qint64 bytes;
        int rate;
    };
    // A 44-byte header and two bytes a frame: 20 s at 8 kHz make 320,044 bytes. The last row is
    // given by size alone and lasts about 1134 s.
    const Row rows[] = {
        {"20 s at 8 kHz", 44 + 2 * 20 * 8000, 8000},
        {"20 s at 44.1 kHz", 44 + 2 * 20 * 44100, 44100},
        {"100 MB at 44.1 kHz", 100'000'000, 44100},
    };
    constexpr int OutputRate = 44100;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = folder.filePath(QStringLiteral("long.wav"));
        tone_file::writeHuge(path, row.bytes, row.rate);
        // Taken after the file is written, so that the difference covers the loading and, beyond
        // it, little more than this look at the counter itself.
        const qint64 before = bytesRead();
        const BeepSound sound = loadBeepSound(path, OutputRate);
        const qint64 read = bytesRead() - before;
        // The limit is in seconds, not in frames of the file: the 8 kHz file also yields 9 s at
        // the output rate, 396,900 frames.
        EXPECT_NEAR(double(sound.frames()), double(MaxBeepSeconds) * OutputRate,
                    row.rate == OutputRate ? 0 : 2);
        // The 9 s of 16-bit mono and libsndfile's look at the header.
        EXPECT_LT(read, 2 * MaxBeepSeconds * row.rate + 64 * 1024) << read << " bytes read";
    }
}

TEST(BeepSoundDecoding, TruncatedDataPlaysWhatIsThere) {
    QTemporaryDir folder;
    const QString whole = folder.filePath("whole.wav");
    writeTone(whole, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1);
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QString cut = folder.filePath("cut.wav");
    writeBytes(cut, bytes.left(44 + 2 * 1000)); // the header and 1000 frames
    // The header was written for the whole tone, so the count has to come from the frames that can
    // really be read.
    EXPECT_EQ(loadBeepSound(cut, 44100).frames(), 1000u);
}

TEST(BeepSoundDecoding, UnusableFilesGiveAnErrorNamingTheFileAndTheReason) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString valid = folder.filePath("valid.wav");
    writeTone(valid, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1);
    QFile validFile(valid);
    ASSERT_TRUE(validFile.open(QIODevice::ReadOnly));
    const QByteArray validBytes = validFile.readAll();

    // The seed is fixed and the standard defines this generator's sequence, so the garbage is the
    // same in every run and a failure can be repeated.
    std::mt19937 random(7);
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage.append(static_cast<char>(random() & 0xFF));

    struct Row {
        const char* name;
        std::function<void(const QString&)> make; // nothing made: the file is missing
        const char* reason;
    };
    // Thirty bytes end inside the format chunk, which runs to byte 36 in a plain PCM file, so no
    // data chunk follows. The pipe and the device need turning down before they are read: opening
    // a pipe that has no writer blocks, and /dev/zero never ends. The device is reached through a
    // symbolic link, so the link's target has to be judged.
    const Row rows[] = {
        {"missing", nullptr, "No such file"},
        {"empty", [](const QString& path) { writeBytes(path, {}); }, "empty"},
        {"truncated header", [&](const QString& path) { writeBytes(path, validBytes.left(30)); },
         "No 'data' chunk"},
        {"garbage", [&](const QString& path) { writeBytes(path, garbage); },
         "Format not recognised"},
        {"text", [](const QString& path) { writeBytes(path, "This is not a sound.\n"); },
         "Format not recognised"},
        {"aiff",
         [](const QString& path) { writeTone(path, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 1); },
         "not a WAV file"},
        {"flac",
         [](const QString& path) { writeTone(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1); },
         "not a WAV file"},
        {"folder", [](const QString& path) { QDir().mkpath(path); }, "folder"},
        {"named pipe",
         [](const QString& path) { ASSERT_EQ(mkfifo(QFile::encodeName(path), 0600), 0); },
         "named pipe"},
        {"device",
         [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); },
         "device"},
        {"socket", [](const QString& path) { bindSocket(path); }, "socket"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row's index, taken from its address, which works because the loop goes by reference:
        // "missing" gets beep0.wav. Every path ends in .wav, so the AIFF and FLAC rows can be told
        // only by their content.
        const QString path = folder.filePath(QStringLiteral("beep%1.wav").arg(&row - rows));
        // A function made from nullptr is empty and tests false, so the "missing" row creates
        // nothing.
        if (row.make)
            row.make(path);
        try {
            loadBeepSound(path, 44100);
            // Reached only when loading throws nothing. An exception of another type is not caught
            // here and fails the test through GoogleTest.
            ADD_FAILURE() << "no error";
        } catch (const EMCIDeviceError& error) {
            const QString message = QString::fromStdString(error.what());
            const qsizetype at = message.indexOf(path);
            ASSERT_GE(at, 0) << error.what();
            // After the file's name comes why.
            const QString reason = message.mid(at + path.size());
            // Searched only behind the path, so that a word in the folder's or file's name cannot
            // pass for the reason.
            EXPECT_TRUE(reason.contains(QString::fromUtf8(row.reason))) << error.what();
            EXPECT_GT(reason.size(), 5) << error.what();
            EXPECT_TRUE(message.endsWith("This beep is not heard; the test goes on."))
                << error.what();
        }
    }
}

TEST(BeepSoundDecoding, ABeepInAFolderNamedInLatin1Plays) {
    QTemporaryDir parent;
    // Byte 0xE4, an a-umlaut in Latin-1, is not UTF-8: Qt alone cannot name it.
    const QByteArray folder = QFile::encodeName(parent.path()) + "/Halle \xe4";
    // Made under a plain name that Qt can handle, then renamed by the C library, which takes the
    // raw bytes as they are.
    ASSERT_TRUE(QDir().mkpath(parent.filePath(QStringLiteral("made"))));
    ASSERT_EQ(::rename(QFile::encodeName(parent.filePath(QStringLiteral("made"))).constData(),
                       folder.constData()),
              0);
    // The copy goes the same way: first beside the folder under a plain name, then into it by raw
    // bytes. Both places are on one file system, which rename needs.
    ASSERT_TRUE(QFile::copy(shippedBeep(), parent.filePath(QStringLiteral("beep.wav"))));
    ASSERT_EQ(::rename(QFile::encodeName(parent.filePath(QStringLiteral("beep.wav"))).constData(),
                       (folder + "/beep.wav").constData()),
              0);

    // The decoded name has to lead the loader back to the same bytes, 0xE4 included, or the file
    // is not found.
    const BeepSound sound = loadBeepSound(decodeFileName(folder + "/beep.wav"), 44100);
    // EXPECT lets the clean-up below run after a failure. That goes by raw bytes as well, and the
    // file goes first because rmdir removes only an empty folder.
    EXPECT_FALSE(sound.samples.empty());
    ::unlink((folder + "/beep.wav").constData());
    ::rmdir(folder.constData());
}
