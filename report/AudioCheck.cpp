// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioCheck.h"

#include "BeepOnsets.h"
#include "ReportError.h"
#include "ReportFiles.h"

#include <QFileInfo>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How far from where the log puts it a beep may be heard and still be that beep.
constexpr double MatchWindowSeconds = 0.1;
// Frames read at a time, a frame being one sample for each channel. At the most channels allowed,
// 64, the buffer is 16384 * 64 floats, or 4 MiB.
constexpr sf_count_t BlockFrames = 16384;
// What libsndfile and real recorders use; a header outside is damaged.
constexpr int LowestRate = 1000;
constexpr int HighestRate = 768000;
constexpr int MostChannels = 64;

// Only builds the text, with the file's path in front; the callers throw it.
QString fail(const QString& path, const QString& problem) {
    return QStringLiteral("%1: %2").arg(QFileInfo(path).filePath(), problem);
}

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

} // namespace

// Reads the recording block by block, mixes it down to one channel and feeds it to the detector,
// so memory use does not grow with the recording's length. Whatever keeps the file from being read
// to its end throws, and no partial result is returned.
RecordedOnsets findRecordedOnsets(const QString& path) {
    const int fd = openToRead(path);
    struct stat status {};
    // An empty file gets a message of its own. Nothing owns the descriptor yet, so it is closed by
    // hand here. If fstat() fails, the test is passed over and libsndfile decides.
    if (::fstat(fd, &status) == 0 && status.st_size == 0) {
        ::close(fd);
        throw ReportError(fail(path, QStringLiteral("is empty, not a recording")));
    }
    // Zeroed because libsndfile wants the format field to be 0 when it opens a file for reading.
    // SF_TRUE hands it the descriptor, so sf_close() closes that as well.
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_fd(fd, SFM_READ, &info, SF_TRUE));
    if (!file)
        throw ReportError(fail(path, QStringLiteral("is not a sound file this program can read "
                                                    "(a WAV, say): %1")
                                         .arg(QString::fromLocal8Bit(sf_strerror(nullptr)))));
    // The header's figures size every buffer: one flipped byte must not ask
    // for gigabytes.
    if (info.samplerate < LowestRate || info.samplerate > HighestRate)
        throw ReportError(fail(path, QStringLiteral("claims a sample rate of %1 Hz, outside what "
                                                    "recorders make (%2 Hz to %3 Hz): its header "
                                                    "is damaged, so it was not read")
                                         .arg(info.samplerate)
                                         .arg(LowestRate)
                                         .arg(HighestRate)));
    if (info.channels < 1 || info.channels > MostChannels)
        throw ReportError(fail(path, QStringLiteral("claims %1 channels, outside what recorders "
                                                    "make (1 to %2): its header is damaged, so it "
                                                    "was not read")
                                         .arg(info.channels)
                                         .arg(MostChannels)));
    // Rates from 1000 to 7999 Hz are believable, so the header is not called damaged, but they are
    // refused all the same.
    if (info.samplerate < 8000)
        throw ReportError(fail(path, QStringLiteral("has %1 channels at %2 Hz: too little to hear "
                                                    "a 1 kHz beep in")
                                         .arg(info.channels)
                                         .arg(info.samplerate)));

    RecordedOnsets recording;
    recording.path = path;
    recording.rate = info.samplerate;
    recording.channels = info.channels;
    BeepOnsetDetector detector(info.samplerate);
    std::vector<float> block(static_cast<std::size_t>(BlockFrames * info.channels));
    std::vector<float> mono(static_cast<std::size_t>(BlockFrames));
    for (;;) {
        // Gives up to BlockFrames whole frames, the channels interleaved. A stereo file of 20000
        // frames comes as 16384, then 3616, then 0. An error can also end the loop, which is why
        // sf_error() is asked after it.
        const sf_count_t got = sf_readf_float(file.get(), block.data(), BlockFrames);
        if (got <= 0)
            break;
        const auto frames = static_cast<std::size_t>(got);
        if (info.channels == 1) {
            detector.feed(block.data(), frames);
            continue;
        }
        // The mean of the channels, not the sum, so the mix gets no louder than its loudest
        // channel: 0.6 and 0.2 give 0.4.
        const float scale = 1.0f / static_cast<float>(info.channels);
        for (std::size_t i = 0; i < frames; ++i) {
            float sum = 0;
            for (int c = 0; c < info.channels; ++c)
                sum += block[i * static_cast<std::size_t>(info.channels) +
                             static_cast<std::size_t>(c)];
            mono[i] = sum * scale;
        }
        detector.feed(mono.data(), frames);
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        throw ReportError(fail(path, QStringLiteral("could not be read to its end: %1")
                                         .arg(QString::fromLocal8Bit(sf_strerror(file.get())))));
    detector.finish();
    // Taken from the detector and not from the header's own count in info.frames.
    recording.frames = detector.frames();
    recording.onsets = detector.onsets();
    return recording;
}

namespace {

// Walks through the log and the onsets side by side. m_next only moves forward, so the tests must
// be given in the log's order and finish() called after the last. Both references must outlive the
// matcher.
class Matcher {
public:
    Matcher(const RecordedOnsets& recording, AudioAgreement& result)
        : m_recording(recording), m_result(result) {
        for (const std::int64_t onset : recording.onsets)
            m_seconds.push_back(static_cast<double>(onset) / recording.rate);
        m_end = static_cast<double>(recording.frames) / recording.rate;
    }

    void matchTest(const LoggedTest& test) {
        const int number = test.number;
        ++m_result.expected;
        // The start's beep: the first one still unused that the next beep confirms.
        std::optional<std::size_t> start;
        // With onsets at 2.0, 5.0 and 14.0 s and a first shuttle of 9 s, 2.0 fails because nothing
        // is near 11.0, and 5.0 is taken because of 14.0. use() then counts 2.0 as a stray. A test
        // without shuttles takes the next onset.
        for (std::size_t j = m_next; j < m_seconds.size(); ++j)
            if (test.shuttles.empty() ||
                near(m_seconds[j] + static_cast<double>(test.shuttles[0].seconds), j + 1)) {
                start = j;
                break;
            }
        // No onset was confirmed, perhaps because the first shuttle's beep is missing, so the next
        // unused one is taken as the start.
        if (!start && m_next < m_seconds.size())
            start = m_next;
        if (!start) {
            throw ReportError(
                fail(m_recording.path, QStringLiteral("holds no beep for test %1 of the log: the "
                                                      "recording ends at %2 s")
                                           .arg(number)
                                           .arg(m_end, 0, 'f', 3)));
        }
        use(*start);
        // The time each due beep is counted from. It moves to every beep heard, so small
        // differences do not add up over a test.
        double anchor = m_seconds[*start];
        bool anchorHeard = true;

        for (std::size_t i = 0; i < test.shuttles.size(); ++i) {
            ++m_result.expected;
            const auto shuttle = static_cast<int>(i) + 1;
            const auto length = static_cast<double>(test.shuttles[i].seconds);
            const double due = anchor + length;
            // A beep due after the recording's end is no missing beep but a recording that stops
            // too soon, and the comparison ends there. With an end at 100.0 s, one due at 100.05
            // still passes and one at 100.2 does not.
            if (due > m_end + MatchWindowSeconds)
                throw ReportError(
                    fail(m_recording.path,
                         QStringLiteral("is shorter than the log: it ends at %1 s, before the beep "
                                        "that ends shuttle %2 of test %3 (due at %4 s)")
                             .arg(m_end, 0, 'f', 3)
                             .arg(shuttle)
                             .arg(number)
                             .arg(due, 0, 'f', 3)));
            if (const auto j = near(due, m_next)) {
                // The same gap is measured against two lengths. If 9.005 s are heard where the
                // stage's schedule says 9.000 and the log 9.002, the errors are 5 ms and 3 ms.
                const double heard = m_seconds[*j] - anchor;
                const auto scheduled =
                    static_cast<double>(scheduledSeconds(test.shuttles[i].stage));
                // After a missing beep the anchor is a calculated time, and a gap measured from it
                // would say nothing about the sound, so it is left out of the intervals.
                if (anchorHeard)
                    m_result.intervals.push_back(
                        {number, shuttle, (heard - scheduled) * 1000.0, (heard - length) * 1000.0});
                use(*j);
                anchor = m_seconds[*j];
                anchorHeard = true;
                continue;
            }
            // Not heard where due. When the next beep is where the log puts it,
            // this one is missing; a beep later than due that the one after it
            // confirms is the first after a pause.
            const bool last = i + 1 == test.shuttles.size();
            const double nextLength =
                last ? 0.0 : static_cast<double>(test.shuttles[i + 1].seconds);
            // With the anchor at 20 s and two shuttles of 9 s, the beep is due at 29. An onset at
            // 38 means that only this one is missing. Onsets at 41 and 50 mean a pause: 41 becomes
            // the new anchor, and no interval is recorded because the gap contains the pause.
            if (last || !near(due + nextLength, m_next)) {
                const std::size_t later = firstAfter(due + MatchWindowSeconds);
                if (later < m_seconds.size() &&
                    (last || near(m_seconds[later] + nextLength, later + 1))) {
                    ++m_result.pauses;
                    m_result.pausesAt.push_back({number, shuttle});
                    use(later);
                    anchor = m_seconds[later];
                    anchorHeard = true;
                    continue;
                }
            }
            m_result.missing.push_back({number, shuttle, due});
            // The due time stands in for the missing beep, so the next one is still looked for
            // where the log puts it.
            anchor = due;
            anchorHeard = false;
        }
    }

    void finish() {
        // What is left after the last test belongs to no logged beep.
        for (std::size_t j = m_next; j < m_seconds.size(); ++j)
            m_result.strays.push_back(m_seconds[j]);
    }

private:
    // The onset nearest to a time, within the window, from index `from` on.
    std::optional<std::size_t> near(double seconds, std::size_t from) const {
        std::optional<std::size_t> best;
        for (std::size_t j = from; j < m_seconds.size(); ++j) {
            // The onsets are taken to be in rising order, so none after this one can be within the
            // window.
            if (m_seconds[j] > seconds + MatchWindowSeconds)
                break;
            if (std::fabs(m_seconds[j] - seconds) <= MatchWindowSeconds &&
                (!best ||
                 std::fabs(m_seconds[j] - seconds) < std::fabs(m_seconds[*best] - seconds)))
                best = j;
        }
        return best;
    }
    // Gives m_seconds.size() when there is no later onset; the caller checks for that before using
    // the index.
    std::size_t firstAfter(double seconds) const {
        std::size_t j = m_next;
        while (j < m_seconds.size() && m_seconds[j] <= seconds)
            ++j;
        return j;
    }
    // Uses an onset; those skipped on the way were not the program's beeps.
    void use(std::size_t j) {
        // With m_next at 3 and j at 5, onsets 3 and 4 become strays and m_next becomes 6. j must
        // not lie before m_next, or onsets would be used twice.
        for (std::size_t k = m_next; k < j; ++k)
            m_result.strays.push_back(m_seconds[k]);
        m_next = j + 1;
        ++m_result.heard;
    }

    const RecordedOnsets& m_recording;
    AudioAgreement& m_result;
    std::vector<double> m_seconds;
    double m_end = 0;
    // The first onset not yet dealt with: every one before it has been matched or counted as a
    // stray.
    std::size_t m_next = 0;
};

} // namespace

AudioAgreement compareWithLog(const RecordedOnsets& recording, const RunLogContents& log,
                              double toleranceMs) {
    if (recording.onsets.empty())
        throw ReportError(
            fail(recording.path,
                 QStringLiteral("holds no beep in its %1 s: nothing to check the "
                                "log against (is it the right recording, or was "
                                "the sound muted?)")
                     .arg(static_cast<double>(recording.frames) / recording.rate, 0, 'f', 3)));
    AudioAgreement result;
    Matcher matcher(recording, result);
    for (const LoggedTest& test : log.tests)
        matcher.matchTest(test);
    matcher.finish();

    // One routine for both kinds of error; the member pointer says which. It works on sizes
    // without sign, so early and late beeps do not cancel out.
    const auto medianAndMax = [&](double AudioAgreement::Interval::*error, double& median,
                                  double& max) {
        std::vector<double> sizes;
        for (const auto& interval : result.intervals)
            sizes.push_back(std::fabs(interval.*error));
        // Without a measured interval the result's median and maximum keep the values they started
        // with.
        if (sizes.empty())
            return;
        std::sort(sizes.begin(), sizes.end());
        const std::size_t middle = sizes.size() / 2;
        // Sizes 1, 3 and 10 give 3; sizes 1, 3, 4 and 10 give the mean of the middle two, 3.5.
        median = sizes.size() % 2 == 1 ? sizes[middle] : (sizes[middle - 1] + sizes[middle]) / 2;
        max = sizes.back();
    };
    medianAndMax(&AudioAgreement::Interval::errorMs, result.medianErrorMs, result.maxErrorMs);
    medianAndMax(&AudioAgreement::Interval::againstLogMs, result.medianAgainstLogMs,
                 result.maxAgainstLogMs);
    // Pauses do not count against the recording, but one missing beep or stray does, however small
    // the errors. An error of exactly toleranceMs still passes.
    result.onTime =
        result.missing.empty() && result.strays.empty() && result.maxErrorMs <= toleranceMs;
    result.agreesWithLog = result.maxAgainstLogMs <= toleranceMs;
    result.agrees = result.onTime && result.agreesWithLog;
    return result;
}
