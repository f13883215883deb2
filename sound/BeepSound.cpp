#include "BeepSound.h"

#include "FileNames.h"
#include "SoundOutput.h"

#include <QFile>
#include <QFileInfo>

#include <samplerate.h>
#include <sndfile.h>

#include <cmath>
#include <memory>

namespace {

[[noreturn]] void fail(const QString& path, QString reason) {
    if (!reason.endsWith(QLatin1Char('.')))
        reason += QLatin1Char('.');
    throw EMCIDeviceError(
        QStringLiteral("Cannot play the sound file \"%1\": %2 This beep is not heard; the test "
                       "goes on.")
            .arg(path, reason)
            .toStdString());
}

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

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

std::vector<float> readStereo(const QString& path, SNDFILE* file, const SF_INFO& info) {
    constexpr sf_count_t ChunkFrames = 4096;
    const int channels = info.channels;
    const auto width = static_cast<std::size_t>(channels);
    std::vector<float> chunk(ChunkFrames * width);
    std::vector<float> stereo;
    // The header's frame count is only a hint: a truncated file holds fewer.
    if (info.frames > 0 && info.frames < (sf_count_t{1} << 26))
        stereo.reserve(static_cast<std::size_t>(info.frames) * BeepSound::Channels);
    for (;;) {
        const sf_count_t got = sf_readf_float(file, chunk.data(), ChunkFrames);
        if (got <= 0)
            break;
        for (std::size_t frame = 0; frame < static_cast<std::size_t>(got); ++frame) {
            const float* in = &chunk[frame * width];
            stereo.push_back(in[0]);
            stereo.push_back(channels > 1 ? in[1] : in[0]);
        }
    }
    if (sf_error(file) != SF_ERR_NO_ERROR)
        fail(path, QString::fromUtf8(sf_strerror(file)));
    return stereo;
}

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
    out.resize(static_cast<std::size_t>(data.output_frames_gen) * BeepSound::Channels);
    return out;
}

} // namespace

BeepSound loadBeepSound(const QString& path, int outputRate) {
    // libsndfile calls both of these "Format not recognised".
    const QFileInfo entry(path);
    if (entry.isDir())
        fail(path, QStringLiteral("it is a folder, not a file."));
    if (entry.isFile() && entry.size() == 0)
        fail(path, QStringLiteral("the file is empty."));

    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(
        sf_open(encodeFileName(path).constData(), SFM_READ, &info));
    if (!file)
        fail(path, QString::fromUtf8(sf_strerror(nullptr)));
    if (!isWave(info.format))
        fail(path, QStringLiteral("it is not a WAV file."));

    BeepSound sound;
    sound.sampleRate = outputRate;
    sound.samples = readStereo(path, file.get(), info);
    if (info.samplerate != outputRate && !sound.samples.empty())
        sound.samples = resample(path, sound.samples, info.samplerate, outputRate);
    return sound;
}
