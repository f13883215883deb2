// SPDX-License-Identifier: GPL-3.0-or-later
// Recordings set against logs: a real pair made by the program, generated
// recordings with pauses, missing and stray beeps, and recordings that cannot
// be checked.
#include "AudioCheck.h"
#include "ReportFixtures.h"
#include "RunLogReader.h"
#include "SinkRecorder.h"

#include <QRegularExpression>
#include <QTemporaryDir>

using namespace fixtures;

// The program's own log and a recording of its sink at 8 kHz: a start and two
// shuttles, then a stop. The onsets are found again here by a plain threshold
// crossing, which is exact between beeps of one waveform, and the logged
// lengths read off the text.
TEST(AudioCheck, ARealRunAgreesWithWhatItsLogSays) {
    const QString logPath = QStringLiteral(REPORT_DATA "/short-run.txt");
    const QString wavPath = QStringLiteral(REPORT_DATA "/short-run.wav");

    std::vector<double> logged;
    const QString text = QString::fromStdString(fileBytes(logPath));
    static const QRegularExpression shuttle(QStringLiteral("\r\n  (\\d\\.\\d{14}E[+-]\\d{4}) "));
    for (auto it = shuttle.globalMatch(text); it.hasNext();)
        logged.push_back(it.next().captured(1).toDouble());
    ASSERT_EQ(logged.size(), 2U);

    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(wavPath).constData(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(info.channels, 1);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames));
    ASSERT_EQ(sf_readf_short(file, samples.data(), info.frames), info.frames);
    sf_close(file);
    OnsetDetector crossings(3277, info.samplerate / 50);
    crossings.feed(samples.data(), samples.size());
    ASSERT_EQ(crossings.onsets().size(), 3U);

    const RunLogContents log = readRunLog(logPath);
    const RecordedOnsets recording = findRecordedOnsets(wavPath);
    const AudioAgreement agreement = compareWithLog(recording, log, 1.0);
    EXPECT_EQ(agreement.expected, 3);
    EXPECT_EQ(agreement.heard, 3);
    EXPECT_TRUE(agreement.missing.empty());
    EXPECT_TRUE(agreement.strays.empty());
    // The beeps kept time; the log's second stamp was taken 4.6 ms late.
    EXPECT_TRUE(agreement.onTime);
    EXPECT_FALSE(agreement.agreesWithLog);
    ASSERT_EQ(agreement.intervals.size(), 2U);
    const double sampleMs = 1000.0 / info.samplerate;
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const double heardMs =
            static_cast<double>(crossings.onsets()[i + 1] - crossings.onsets()[i]) * sampleMs;
        EXPECT_NEAR(agreement.intervals[i].errorMs, heardMs - 9000.0, sampleMs + 1e-9);
        EXPECT_NEAR(agreement.intervals[i].againstLogMs, heardMs - logged[i] * 1000.0,
                    sampleMs + 1e-9);
    }
}

namespace {

// Two tests: four shuttles, then two; 5 s apart. The log's lengths are a
// little off 9.0 s; the recording's beeps are 9.0 s apart exactly.
const std::vector<long double> FirstTest{9.0002L, 8.9997L, 9.0001L, 9.0L};
const std::vector<long double> SecondTest{9.0003L, 8.9999L};

std::string twoTestLog() {
    std::string log = logStart() + stageLine(1, "9.0");
    for (const long double s : FirstTest)
        log += shuttleLine(s);
    log += stageLine(1, "9.0") + stageLine(1, "9.0");
    for (const long double s : SecondTest)
        log += shuttleLine(s);
    return log + stageLine(1, "9.0");
}

// Beep times in seconds: the first test's from 1 s, the second's 5 s after.
std::vector<double> twoTestBeeps() {
    std::vector<double> beeps{1.0};
    for (std::size_t i = 0; i < FirstTest.size(); ++i)
        beeps.push_back(beeps.back() + 9.0);
    beeps.push_back(beeps.back() + 5.0);
    for (std::size_t i = 0; i < SecondTest.size(); ++i)
        beeps.push_back(beeps.back() + 9.0);
    return beeps;
}

} // namespace

TEST(AudioCheck, PausesMissingAndStrayBeepsAreToldApart) {
    constexpr int Rate = 8000;
    struct Row {
        const char* name;
        std::vector<double> beeps;
        int pauses;
        std::vector<std::pair<int, int>> missing; // test, shuttle
        std::vector<double> strays;
        bool agrees;
    };
    std::vector<double> paused = twoTestBeeps();
    for (std::size_t i = 3; i < paused.size(); ++i)
        paused[i] += 6.25; // held 6.25 s before the third beep of the first test
    std::vector<double> missingOne = twoTestBeeps();
    missingOne.erase(missingOne.begin() + 2);
    std::vector<double> withStray = twoTestBeeps();
    withStray.insert(withStray.begin() + 6, 42.5);
    std::vector<double> lateStart = twoTestBeeps();
    lateStart.insert(lateStart.begin(), 0.5); // a beep before the test: timers left running
    const Row rows[] = {
        {"every beep in place", twoTestBeeps(), 0, {}, {}, true},
        {"a pause in the first test", paused, 1, {}, {}, true},
        {"a missing beep", missingOne, 0, {{1, 2}}, {}, false},
        {"a stray beep between the tests", withStray, 0, {}, {42.5}, false},
        {"a beep before the first test", lateStart, 0, {}, {0.5}, false},
    };

    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("test.txt"));
    writeFile(logPath, twoTestLog());
    const RunLogContents log = readRunLog(logPath);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recording recording;
        recording.rate = Rate;
        for (const double at : row.beeps)
            recording.onsets.push_back(std::llround(at * Rate));
        recording.frames = recording.onsets.back() + Rate;
        const QString wavPath = dir.filePath(QStringLiteral("hall.wav"));
        write(wavPath, recording);

        const AudioAgreement agreement = compareWithLog(findRecordedOnsets(wavPath), log, 1.0);
        EXPECT_EQ(agreement.expected, 5 + 3);
        EXPECT_EQ(agreement.heard, 8 - static_cast<int>(row.missing.size()));
        EXPECT_EQ(agreement.pauses, row.pauses);
        ASSERT_EQ(agreement.missing.size(), row.missing.size());
        for (std::size_t i = 0; i < row.missing.size(); ++i) {
            EXPECT_EQ(agreement.missing[i].test, row.missing[i].first);
            EXPECT_EQ(agreement.missing[i].shuttle, row.missing[i].second);
        }
        ASSERT_EQ(agreement.strays.size(), row.strays.size());
        for (std::size_t i = 0; i < row.strays.size(); ++i)
            EXPECT_NEAR(agreement.strays[i], row.strays[i], 0.001);
        EXPECT_EQ(agreement.agrees, row.agrees);
        // Every interval heard: 9.0 s on the schedule, the log's length off it.
        EXPECT_EQ(agreement.intervals.size(),
                  6U - static_cast<std::size_t>(row.pauses) - 2 * row.missing.size());
        for (const auto& interval : agreement.intervals) {
            const long double logged =
                (interval.test == 1 ? FirstTest
                                    : SecondTest)[static_cast<std::size_t>(interval.shuttle - 1)];
            EXPECT_NEAR(interval.errorMs, 0.0, 1000.0 / Rate);
            EXPECT_NEAR(interval.againstLogMs, static_cast<double>(9.0L - logged) * 1000.0,
                        1000.0 / Rate);
        }
        EXPECT_NEAR(agreement.maxAgainstLogMs, 0.3, 1000.0 / Rate);
    }
}

// Recordings the check cannot use, refused with the file's name and why.
TEST(AudioCheck, BadRecordingsAreRefusedWithAMessage) {
    constexpr int Rate = 8000;
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("test.txt"));
    writeFile(logPath, twoTestLog());
    const auto file = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };

    Recording silence;
    silence.rate = Rate;
    silence.frames = 60 * Rate;
    silence.noiseBelowBeepDb = 30; // a quiet hall, no beep
    write(file("no-beeps.wav"), silence);
    Recording cut;
    cut.rate = Rate;
    for (const double at : twoTestBeeps())
        cut.onsets.push_back(std::llround(at * Rate));
    cut.frames = cut.onsets[3] + Rate; // ends 1 s after the third shuttle
    write(file("short.wav"), cut);
    writeFile(file("text.wav"), "RIFF? no, a shopping list\n");
    writeFile(file("empty.wav"), "");

    struct Row {
        const char* name;
        const char* problem;
    };
    const Row rows[] = {
        {"missing.wav", "no such file"},
        {"empty.wav", "is empty"},
        {"text.wav", "is not a sound file this program can read"},
        {"no-beeps.wav", "holds no beep in its 60.000 s"},
        {"short.wav", "is shorter than the log: it ends at 29.000 s, before the beep that ends "
                      "shuttle 4 of test 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CommandResult result =
            runCommand({logPath, QStringLiteral("--audio"), file(row.name)});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.out.isEmpty());
        EXPECT_TRUE(result.err.startsWith(QStringLiteral("beeptest-report: ") + file(row.name) +
                                          QStringLiteral(": ")))
            << result.err.toStdString();
        EXPECT_TRUE(result.err.contains(QString::fromLatin1(row.problem)))
            << result.err.toStdString();
    }
}
