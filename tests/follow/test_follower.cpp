// SPDX-License-Identifier: GPL-3.0-or-later
// The follower against the test program's real adaptor on a private bus: every
// moment reaches the session at the right time, a running test is joined, and
// the program going away mid-test stops the test where it stood.
#include "FollowFixture.h"

#include <QSignalSpy>

#include <vector>

namespace {

struct OutTap {
    PupilId pupil;
    MonotonicNs outAt;
    int shuttles; // credited, worked out by hand from the beeps below
    PupilStatus status;
};

} // namespace

using Following = FollowFixture;

TEST_F(Following, EveryMomentReachesTheSessionAtItsTime) {
    publish();
    follow();
    QSignalSpy started(follower.get(), &TestFollower::testStarted);
    QSignalSpy over(follower.get(), &TestFollower::testOver);

    // Stage 1 runs 9 s shuttles. Paused at 130 s in the 4th shuttle; the program
    // restarted that shuttle at 140 s, and the signal came a second later.
    start(100 * Second);
    beep(109 * Second, 1, 1, 1);
    beep(118 * Second, 1, 2, 2);
    beep(127 * Second, 1, 3, 3);
    pause(130 * Second);
    resume(141 * Second, 140 * Second);
    beep(149 * Second, 1, 4, 4);
    stop(155 * Second);

    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(over.size(), 1);
    TestSession* session = follower->session();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->phase(), SessionPhase::Stopped);
    ASSERT_EQ(session->beeps().size(), 4U);
    const std::vector<MonotonicNs> due{109 * Second, 118 * Second, 127 * Second, 149 * Second};
    for (std::size_t i = 0; i < due.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(session->beeps()[i].dueNs, due[i]);
        EXPECT_EQ(session->beeps()[i].stage, 1);
        EXPECT_EQ(session->beeps()[i].shuttleInStage, static_cast<int>(i) + 1);
        EXPECT_EQ(session->beeps()[i].shuttlesInTest, static_cast<int>(i) + 1);
    }
    // 55 s from start to stop, less the pause from 130 s to the program's resume at 140 s.
    EXPECT_EQ(follower->activeNs(200 * Second), 45 * Second);

    const std::vector<OutTap> taps{
        {1, 112 * Second, 0, PupilStatus::Out}, // first half of shuttle 2: missed beep 1
        {2, 115 * Second, 1, PupilStatus::Out}, // second half: reached it
        {3, 109 * Second, 0, PupilStatus::Out}, // on beep 1: missed
        {4, 124 * Second, 2, PupilStatus::Out},
        {5, 135 * Second, 2, PupilStatus::Out}, // in the pause: judged at 130 s, first half
        {6, 142 * Second, 3, PupilStatus::Out}, // restarted shuttle's first half: beep 3 kept
        {7, 0, 4, PupilStatus::Finished},       // still running at the stop
    };
    for (const OutTap& tap : taps) {
        if (tap.outAt == 0)
            continue;
        EXPECT_EQ(session->mark(tap.pupil, 101 * Second), MarkOutcome::Warning);
        EXPECT_EQ(session->mark(tap.pupil, tap.outAt), MarkOutcome::Out);
    }
    for (const OutTap& tap : taps) {
        SCOPED_TRACE(tap.pupil);
        const PupilResult result = session->result(tap.pupil);
        EXPECT_EQ(result.status, tap.status);
        EXPECT_EQ(result.shuttles, tap.shuttles);
    }
}

TEST_F(Following, ANewStartIsANewTest) {
    publish();
    follow();
    start(100 * Second);
    beep(109 * Second, 1, 1, 1);
    stop(112 * Second);
    const int first = follower->testNumber();
    start(200 * Second);
    EXPECT_EQ(follower->testNumber(), first + 1);
    EXPECT_EQ(follower->session()->phase(), SessionPhase::Running);
    EXPECT_EQ(follower->session()->shuttlesSoFar(), 0);
    EXPECT_FALSE(follower->joinedLate());
}

namespace {

struct Join {
    const char* name;
    bool followerFirst; // the results program was there before the test program
    bool paused;
    int stage;
    int inStage;
    int inTest;
};

} // namespace

class Joining : public FollowFixture, public ::testing::WithParamInterface<Join> {};

TEST_P(Joining, ARunningTestIsFollowedFromWhereItStands) {
    const Join& join = GetParam();
    const MonotonicNs shuttleStart = 500 * Second;
    const auto setUpProgram = [&] {
        // Where the test stands, set before the follower can ask.
        publish(QStringLiteral("/home/coach/Beep Test/test.txt"));
        progress = {true, join.paused, join.stage, join.inStage, join.inTest, shuttleStart, 8.0f};
        program->progressed(progress);
    };
    now = 503 * Second;
    if (join.followerFirst) {
        follow();
        ASSERT_FALSE(follower->programPresent());
        QSignalSpy joined(follower.get(), &TestFollower::testJoined);
        setUpProgram();
        ASSERT_TRUE(QTest::qWaitFor([&] { return joined.size() == 1; }, WaitMs));
    } else {
        setUpProgram();
        follow();
        QSignalSpy joined(follower.get(), &TestFollower::testJoined);
        ASSERT_TRUE(QTest::qWaitFor([&] { return joined.size() == 1; }, WaitMs));
    }

    EXPECT_TRUE(follower->programPresent());
    EXPECT_TRUE(follower->joinedLate());
    EXPECT_EQ(follower->logPath(), QStringLiteral("/home/coach/Beep Test/test.txt"));
    TestSession* session = follower->session();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->phase(), join.paused ? SessionPhase::Paused : SessionPhase::Running);
    ASSERT_EQ(session->beeps().size(), 1U);
    EXPECT_EQ(session->beeps().front().dueNs, shuttleStart);
    EXPECT_EQ(session->shuttlesSoFar(), join.inTest);
    // Taps from before the join cannot be scored: the beeps then are unknown.
    EXPECT_EQ(session->mark(1, shuttleStart - Second), MarkOutcome::BeforeStart);

    if (join.paused)
        resume(510 * Second, 510 * Second);
    beep(520 * Second, join.stage, join.inStage + 1, join.inTest + 1);
    EXPECT_EQ(session->phase(), SessionPhase::Running);
    EXPECT_EQ(session->shuttlesSoFar(), join.inTest + 1);
}

INSTANTIATE_TEST_SUITE_P(Follow, Joining,
                         ::testing::Values(Join{"MidStage", false, false, 2, 3, 10},
                                           Join{"StageJustBegun", false, false, 3, 0, 15},
                                           Join{"Paused", false, true, 2, 3, 10},
                                           Join{"ProgramAppearsMidTest", true, false, 2, 3, 10}),
                         [](const auto& row) { return std::string(row.param.name); });

class Vanishing : public FollowFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(Vanishing, TheProgramGoingAwayMidTestStopsTheTestWhereItStood) {
    const bool midTest = GetParam();
    publish();
    follow();
    if (midTest) {
        start(100 * Second);
        beep(109 * Second, 1, 1, 1);
        beep(118 * Second, 1, 2, 2);
    }
    QSignalSpy vanished(follower.get(), &TestFollower::programVanished);
    QSignalSpy over(follower.get(), &TestFollower::testOver);
    now = 121 * Second;
    program.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vanished.size() == 1; }, WaitMs));
    EXPECT_EQ(vanished[0][0].toBool(), midTest);
    EXPECT_FALSE(follower->programPresent());
    EXPECT_EQ(over.size(), midTest ? 1 : 0);
    if (!midTest) {
        EXPECT_EQ(follower->session(), nullptr);
        return;
    }
    TestSession* session = follower->session();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->phase(), SessionPhase::Stopped);
    // Still running when the program went: every beep heard counts.
    const PupilResult result = session->result(42);
    EXPECT_EQ(result.status, PupilStatus::Finished);
    EXPECT_EQ(result.shuttles, 2);
    EXPECT_EQ(session->mark(42, 122 * Second), MarkOutcome::AfterEnd);
    EXPECT_EQ(follower->activeNs(300 * Second), 21 * Second);
}

INSTANTIATE_TEST_SUITE_P(Follow, Vanishing, ::testing::Bool(), [](const auto& row) {
    return row.param ? std::string("MidTest") : std::string("Idle");
});
