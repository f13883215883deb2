// SPDX-License-Identifier: GPL-3.0-or-later
// What the window tells programs beside it about a running test, in virtual
// time: every moment in order, each told only once the log line and the beep
// it belongs to are done, and shuttle numbers and stages that match the log.
#include "FakeSoundOutput.h"
#include "LogFiles.h"
#include "LogFormat.h"
#include "TForm1.h"
#include "VirtualTimeBase.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::int64_t Second = 1'000'000'000;

// The program's pace, written out here once more so that a wrong table in the
// program cannot agree with itself.
constexpr double ShuttleSeconds[21] = {0,   9.0, 8.5, 8.0, 7.6, 7.2, 6.9, 6.6, 6.3, 6.0, 5.8,
                                       5.5, 5.3, 5.1, 5.0, 4.8, 4.7, 4.5, 4.4, 4.2, 4.1};

std::int64_t shuttleNs(int stage) {
    return static_cast<std::int64_t>(ShuttleSeconds[stage] * 1000 + 0.5) * 1'000'000;
}

// How many shuttles an undisturbed test runs at each stage's pace: a minute
// tick makes the next beep start the next stage's pace, and the tick after the
// last stage ends the test. A beep due with a tick comes first.
std::map<int, int> undisturbedShuttles() {
    std::map<int, int> counts;
    std::int64_t beep = 0;
    int stage = 1;
    int minute = 1;
    bool pending = false;
    for (;;) {
        if (beep + shuttleNs(stage) <= minute * 60 * Second) {
            beep += shuttleNs(stage);
            ++counts[stage];
            if (std::exchange(pending, false))
                ++stage;
        } else if (minute == 20) {
            return counts;
        } else {
            pending = true;
            ++minute;
        }
    }
}

std::vector<std::string> shuttleLines(const std::string& log) {
    std::vector<std::string> lines;
    static const QRegularExpression form(QStringLiteral("^ ( \\d\\.\\d{14}E[+-]\\d{4}) "));
    for (const QString& line : QString::fromStdString(log).split(QStringLiteral("\r\n")))
        if (const auto match = form.match(line); match.hasMatch())
            lines.push_back(match.captured(1).toStdString());
    return lines;
}

struct Moment {
    std::string what;
    ShuttleEnd shuttle;
    int stage = 0;
    // What was done when it was told.
    std::size_t logShuttleLines = 0;
    std::size_t beeps = 0;
    std::int64_t atNs = 0;
};

// Keeps every moment with what the log and the sound output held then.
class Recorder final : public TestEvents {
public:
    Recorder(const VirtualTimeBase& time, const FakeSoundOutput& sound, QString log)
        : m_time(time), m_sound(sound), m_log(std::move(log)) {}

    std::vector<Moment> moments;
    std::vector<TestProgress> progress;
    QString logPath;

    void started(int stage) override { note("Started", {}, stage); }
    void shuttleEnded(const ShuttleEnd& shuttle) override { note("ShuttleEnded", shuttle, 0); }
    void stageAnnounced(int nextStage) override { note("StageAnnounced", {}, nextStage); }
    void paused() override { note("Paused", {}, 0); }
    void resumed() override { note("Resumed", {}, 0); }
    void stopped() override { note("Stopped", {}, 0); }
    void ended() override { note("Ended", {}, 0); }
    void progressed(const TestProgress& now) override { progress.push_back(now); }
    void logOpened(const QString& path) override { logPath = path; }

private:
    void note(const char* what, const ShuttleEnd& shuttle, int stage) {
        moments.push_back({what, shuttle, stage, shuttleLines(fileBytes(m_log)).size(),
                           m_sound.onsets().size(), m_time.nowNs()});
    }

    const VirtualTimeBase& m_time;
    const FakeSoundOutput& m_sound;
    QString m_log;
};

struct FollowedRun {
    VirtualTimeBase time;
    QTemporaryDir folder;
    FakeSoundOutput* sound;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<Recorder> events;
    QString log;

    FollowedRun() {
        auto output = std::make_unique<FakeSoundOutput>();
        sound = output.get();
        form = std::make_unique<TForm1>(time, std::move(output),
                                        folder.filePath(QStringLiteral("beeptest")));
        log = folder.filePath(QStringLiteral("test.txt"));
        events = std::make_unique<Recorder>(time, *sound, log);
        form->setTestEvents(events.get());
        form->FormActivate();
    }
    ~FollowedRun() { form->dispatch(&TForm1::FormClose); }

    std::vector<Moment> shuttles() const {
        std::vector<Moment> found;
        for (const Moment& moment : events->moments)
            if (moment.what == "ShuttleEnded")
                found.push_back(moment);
        return found;
    }
};

} // namespace

TEST(TestEvents, AWholeTestIsToldShuttleByShuttleAsTheLogHasIt) {
    FollowedRun run;
    EXPECT_EQ(run.events->logPath, run.log);
    run.form->StartGymTest->click();
    run.time.advanceMs(1'210'000);
    ASSERT_FALSE(run.form->BeepTestState.TestRunning);

    const std::vector<Moment>& moments = run.events->moments;
    ASSERT_FALSE(moments.empty());
    EXPECT_EQ(moments.front().what, "Started");
    EXPECT_EQ(moments.front().stage, 1);
    EXPECT_EQ(moments.front().beeps, 1U) << "told after the start's beep";
    EXPECT_EQ(moments.back().what, "Ended");
    EXPECT_EQ(run.events->progress.size(), moments.size()) << "where it stands, after each";
    EXPECT_FALSE(run.events->progress.back().running);

    // The stages announced: 2 to 20, one a minute, then the end.
    std::vector<int> announced;
    for (const Moment& moment : moments)
        if (moment.what == "StageAnnounced") {
            announced.push_back(moment.stage);
            EXPECT_EQ(moment.atNs - moments.front().atNs, announced.size() * 60 * Second);
        }
    std::vector<int> stages(19);
    std::iota(stages.begin(), stages.end(), 2);
    EXPECT_EQ(announced, stages);

    // Every shuttle, counted by the pace it ran at, as an undisturbed test runs them.
    const std::vector<Moment> shuttles = run.shuttles();
    std::map<int, int> perStage;
    for (const Moment& shuttle : shuttles)
        ++perStage[shuttle.shuttle.stage];
    EXPECT_EQ(perStage, undisturbedShuttles());
    EXPECT_EQ(shuttles.size(), 211U);
    EXPECT_EQ(perStage[1], 7);

    const std::vector<std::string> logged = shuttleLines(fileBytes(run.log));
    ASSERT_EQ(logged.size(), shuttles.size());
    CounterValue previousDue = run.sound->onsets().front().dueCount;
    int previousStage = 1;
    for (std::size_t i = 0; i < shuttles.size(); ++i) {
        const Moment& shuttle = shuttles[i];
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(shuttle.shuttle.shuttlesInTest, static_cast<int>(i + 1));
        EXPECT_EQ(shuttle.shuttle.shuttleInStage, shuttle.shuttle.stage == previousStage && i > 0
                                                      ? shuttles[i - 1].shuttle.shuttleInStage + 1
                                                      : 1);
        EXPECT_EQ(shuttle.logShuttleLines, i + 1) << "told before its log line was written";
        EXPECT_EQ(shuttle.beeps, i + 2) << "told before its beep was placed";
        EXPECT_EQ(shuttle.shuttle.due, run.sound->onsets()[i + 1].dueCount);
        EXPECT_EQ(shuttle.shuttle.due - previousDue, shuttleNs(shuttle.shuttle.stage));
        EXPECT_EQ(formatScientific(shuttle.shuttle.measured), logged[i]);
        previousDue = shuttle.shuttle.due;
        previousStage = shuttle.shuttle.stage;
    }
}

TEST(TestEvents, APauseAResumeAMinuteAndAStopAreToldInTurn) {
    FollowedRun run;
    const std::int64_t start = run.time.nowNs();
    const auto at = [&](double seconds) {
        run.time.advanceTo(start + static_cast<std::int64_t>(seconds * 1e9));
    };
    run.form->StartGymTest->click();
    at(20);
    run.form->PausePlay->click();
    at(22);
    run.form->PausePlay->click();
    // The resume restarts the shuttle and the stage's minute: beeps at 31, 40,
    // ..., 76 s, the minute tick at 82 s.
    at(83);
    run.form->StartGymTest->click();
    at(120);

    std::vector<std::string> told;
    for (const Moment& moment : run.events->moments) {
        // A stream: GCC 12 warns falsely about " " + std::string in Release builds.
        std::ostringstream line;
        line << moment.what;
        if (moment.what == "ShuttleEnded")
            line << ' ' << moment.shuttle.stage << ' ' << moment.shuttle.shuttleInStage << ' '
                 << moment.shuttle.shuttlesInTest << ' ' << (moment.shuttle.due - start) / 1'000'000
                 << "ms";
        else if (moment.stage != 0)
            line << ' ' << moment.stage;
        told.push_back(line.str());
    }
    const std::vector<std::string> expected{
        "Started 1",
        "ShuttleEnded 1 1 1 9000ms",
        "ShuttleEnded 1 2 2 18000ms",
        "Paused",
        "Resumed",
        "ShuttleEnded 1 3 3 31000ms",
        "ShuttleEnded 1 4 4 40000ms",
        "ShuttleEnded 1 5 5 49000ms",
        "ShuttleEnded 1 6 6 58000ms",
        "ShuttleEnded 1 7 7 67000ms",
        "ShuttleEnded 1 8 8 76000ms",
        "StageAnnounced 2",
        "Stopped",
    };
    EXPECT_EQ(told, expected);

    // Where the test stood after each of those moments.
    const std::vector<TestProgress>& progress = run.events->progress;
    ASSERT_EQ(progress.size(), expected.size());
    const auto ns = [&](double seconds) {
        return start + static_cast<std::int64_t>(seconds * 1e9);
    };
    EXPECT_EQ(progress[0], (TestProgress{true, false, 1, 0, 0, ns(0), 9.0f}));
    EXPECT_EQ(progress[2], (TestProgress{true, false, 1, 2, 2, ns(18), 9.0f}));
    EXPECT_EQ(progress[3], (TestProgress{true, true, 1, 2, 2, ns(18), 9.0f}));
    EXPECT_EQ(progress[4], (TestProgress{true, false, 1, 2, 2, ns(22), 9.0f}))
        << "the interrupted shuttle starts again at the resume";
    EXPECT_EQ(progress[11], (TestProgress{true, false, 1, 8, 8, ns(76), 9.0f}))
        << "the next stage's pace starts at the next beep";
    EXPECT_EQ(progress[12], (TestProgress{false, false, 1, 8, 8, ns(76), 9.0f}))
        << "a stopped test still says where it stopped";
}
