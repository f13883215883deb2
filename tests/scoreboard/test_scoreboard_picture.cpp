// SPDX-License-Identifier: GPL-3.0-or-later
// What the scoreboard draws, read back from its pixels: letters tall enough for
// the far line at every window size, PAUSED only while paused, every line in
// a contrast that survives a grey print, repaints kept to the lines that
// changed, and the projector's full screen.
#include "ScoreboardPixels.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>

#include <vector>

namespace {

// The fields are the stage, the shuttle and the number of shuttles in that stage, so this gives
// "Stage 20" and "Shuttle 15 of 15": two digits in every number, to press hardest on the width of
// a line.
constexpr StageProgress Widest{20, 15, 15};
constexpr StageProgress Early{1, 1, 7};

// The tests that must look at every line loop over this array. A slot added to the enum has to be
// added here by hand, or those loops pass without checking it.
const ScoreboardSlot AllSlots[] = {ScoreboardSlot::Time, ScoreboardSlot::Paused,
                                   ScoreboardSlot::Stage, ScoreboardSlot::Shuttle,
                                   ScoreboardSlot::Pupils};

// Labels the traces of a failing check. The switch has no default, and the "?" after it is reached
// only by a value outside the five slots.
const char* slotName(ScoreboardSlot slot) {
    switch (slot) {
    case ScoreboardSlot::Time:
        return "time";
    case ScoreboardSlot::Paused:
        return "paused";
    case ScoreboardSlot::Stage:
        return "stage";
    case ScoreboardSlot::Shuttle:
        return "shuttle";
    case ScoreboardSlot::Pupils:
        return "pupils";
    }
    return "?";
}

struct SizeCase {
    const char* name;
    QSize size;
    ScoreboardState state;
};

class CapitalHeight : public ::testing::TestWithParam<SizeCase> {};

// Every line starts with a capital or a digit; each is measured on its own.
TEST_P(CapitalHeight, IsATenthOfTheWindowOnEveryLine) {
    const SizeCase& row = GetParam();
    // The picture and the layout are made separately from the same state and size, so the layout's
    // areas can be used as pixel coordinates in the picture. The size check comes before any
    // measuring because a picture of another size would break that match.
    const QImage picture = renderScoreboard(row.state, row.size);
    ASSERT_EQ(picture.size(), row.size);
    const ScoreboardLayout layout = layoutScoreboard(row.state, row.size);
    const QRgb background = layout.background.rgb();
    // Rounded up, since cutting off the fraction would let a letter just short of the limit pass.
    // With a share of a tenth, a window 768 pixels high gives 76.8 and so asks for 77.
    const int least = static_cast<int>(std::ceil(ScoreboardLeastCapital * row.size.height()));
    for (ScoreboardSlot slot : AllSlots) {
        SCOPED_TRACE(slotName(slot));
        // Every size case is a paused one, because that is the phase in which all five slots have
        // text. An empty line would leave no letter to measure, so the test stops here rather than
        // report a misleading height.
        ASSERT_FALSE(layout[slot].text.isEmpty());
        const int height = firstLetterHeight(picture, layout[slot].area, background);
        EXPECT_GE(height, least) << layout[slot].text.toStdString() << " at " << row.name;
        // No letter reaches out of its line's area into another's.
        EXPECT_TRUE(layout[slot].area.contains(QFontMetrics(layout[slot].font)
                                                   .tightBoundingRect(layout[slot].text)
                                                   .translated(layout[slot].origin.toPoint())))
            << layout[slot].text.toStdString();
    }
}

// The sizes cover 16:9, 16:10 and 4:3. A 4:3 window has the least width for its height, so the
// widest text is hardest to fit there while its capitals stay tall enough. The last lambda names
// each case, and those names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Windows, CapitalHeight,
    ::testing::Values(
        SizeCase{"full_hd_widest", {1920, 1080}, {SessionPhase::Paused, Widest, 1199, 30, 30}},
        SizeCase{"full_hd_early", {1920, 1080}, {SessionPhase::Paused, Early, 5, 25, 25}},
        SizeCase{"hd_widest", {1280, 720}, {SessionPhase::Paused, Widest, 1199, 30, 30}},
        SizeCase{"wxga_widest", {1280, 800}, {SessionPhase::Paused, Widest, 1199, 30, 30}},
        SizeCase{"xga_widest", {1024, 768}, {SessionPhase::Paused, Widest, 1199, 30, 30}},
        SizeCase{"svga_widest", {800, 600}, {SessionPhase::Paused, Widest, 1199, 30, 30}},
        SizeCase{"svga_early", {800, 600}, {SessionPhase::Paused, Early, 5, 25, 25}}),
    [](const auto& row) { return std::string(row.param.name); });

struct PhaseCase {
    const char* name;
    ScoreboardState state;
};

class PhasePicture : public ::testing::TestWithParam<PhaseCase> {};

// PAUSED, in its own amber, only while paused; every line the phase has is
// drawn and nothing is drawn where a line is empty.
TEST_P(PhasePicture, ShowsItsLinesAndPausedOnlyWhenPaused) {
    const ScoreboardState& state = GetParam().state;
    const QSize size(1280, 720);
    const QImage picture = renderScoreboard(state, size);
    const ScoreboardLayout layout = layoutScoreboard(state, size);
    const QRgb background = layout.background.rgb();
    const bool paused = state.phase == SessionPhase::Paused;
    // Comparing two truth values checks both directions at once: the word is there when paused,
    // and absent in every other phase.
    EXPECT_EQ(layout[ScoreboardSlot::Paused].text == QStringLiteral("PAUSED"), paused);
    int amber = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            // Each pixel that meets all the limits adds one. White, for instance, fails on both
            // green and blue. The count runs over the whole picture and not just the Paused area,
            // so amber anywhere on a board that is not paused fails the test.
            amber += qRed(pixel) > 220 && qGreen(pixel) > 150 && qGreen(pixel) < 220 &&
                     qBlue(pixel) < 60;
        }
    if (paused)
        EXPECT_GT(amber, 500) << "PAUSED not drawn";
    else
        EXPECT_EQ(amber, 0) << "amber drawn when not paused";
    for (ScoreboardSlot slot : AllSlots) {
        SCOPED_TRACE(slotName(slot));
        // Works both ways: a line with text must leave ink in its area, and an empty one must
        // leave only background. On a waiting board that makes the Time and Paused areas bare.
        EXPECT_EQ(hasInk(picture, layout[slot].area, background), !layout[slot].text.isEmpty())
            << layout[slot].text.toStdString();
    }
}

// Printed in grey, every line stands out from the background by at least half
// of the whole range.
TEST_P(PhasePicture, EveryLineReadsInGrey) {
    const ScoreboardState& state = GetParam().state;
    const QSize size(1280, 720);
    const QImage picture = renderScoreboard(state, size);
    const ScoreboardLayout layout = layoutScoreboard(state, size);
    // A background below 64 leaves no room for text 128 greys darker, so together with the
    // contrast check below this means light text on dark. qGray weighs blue least: pure blue comes
    // to only 39, so a colour vivid on screen can still fail in grey.
    EXPECT_LT(qGray(layout.background.rgb()), 64) << "the background is dark";
    for (ScoreboardSlot slot : AllSlots) {
        if (layout[slot].text.isEmpty())
            continue;
        SCOPED_TRACE(slotName(slot));
        EXPECT_GE(greyContrast(picture, layout[slot].area, layout.background.rgb()), 128)
            << layout[slot].text.toStdString();
    }
}

// Only the running and paused cases carry a progress. The others pass nullopt, and their Stage and
// Shuttle lines show words for the phase instead, so they must still have ink.
INSTANTIATE_TEST_SUITE_P(
    Phases, PhasePicture,
    ::testing::Values(PhaseCase{"waiting", {SessionPhase::Waiting, std::nullopt, 0, 0, 25}},
                      PhaseCase{"running", {SessionPhase::Running, Early, 5, 25, 25}},
                      PhaseCase{"paused", {SessionPhase::Paused, Early, 5, 25, 25}},
                      PhaseCase{"stopped", {SessionPhase::Stopped, std::nullopt, 300, 4, 25}},
                      PhaseCase{"ended", {SessionPhase::Ended, std::nullopt, 1200, 1, 25}}),
    [](const auto& row) { return std::string(row.param.name); });

// Keeps the region of every paint.
class WatchedScoreboard : public Scoreboard {
public:
    QRegion painted;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        // Regions are added up rather than replaced, because one change may arrive as several
        // paint events. The event is then handed on, so the board still draws as usual.
        painted += event->region();
        ++paints;
        Scoreboard::paintEvent(event);
    }
};

struct ChangeCase {
    const char* name;
    ScoreboardState before;
    ScoreboardState after;
    std::vector<ScoreboardSlot> repainted;
};

class Repaint : public ::testing::TestWithParam<ChangeCase> {};

// A change repaints the lines it changes, all of each, and nothing else.
TEST_P(Repaint, OnlyTheLinesThatChanged) {
    const ChangeCase& row = GetParam();
    WatchedScoreboard board;
    board.resize(1280, 720);
    board.setState(row.before);
    board.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&board));
    // The first showing paints far more than one line, so the test waits for that paint and then
    // clears the record. Without this, every later check for stray repainting would fail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.paints > 0; }));
    board.painted = {};
    board.paints = 0;

    board.setState(row.after);
    // The paint may come only once the event loop runs, and qWaitFor runs it until one has been
    // recorded. The layout is then taken at the board's actual size, in case the platform did not
    // grant the size asked for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.paints > 0; }));
    const ScoreboardLayout layout = layoutScoreboard(row.after, board.size());
    QRegion expected;
    for (ScoreboardSlot slot : row.repainted) {
        SCOPED_TRACE(slotName(slot));
        EXPECT_TRUE(board.painted.contains(layout[slot].area)) << "not all of the line repainted";
        expected += layout[slot].area;
    }
    // The loop above proves that each expected line was repainted in full, and this proves that
    // nothing outside those lines was. Only areas from the new state's layout count as expected.
    EXPECT_TRUE((board.painted - expected).isEmpty())
        << "repainted beyond the changed lines: " << (board.painted - expected).boundingRect().x()
        << "," << (board.painted - expected).boundingRect().y() << " "
        << (board.painted - expected).boundingRect().width() << "x"
        << (board.painted - expected).boundingRect().height();
    EXPECT_EQ(board.state().phase, row.after.phase);
    EXPECT_EQ(board.state().secondsIntoTest, row.after.secondsIntoTest);
}

constexpr StageProgress Beep4{7, 4, 9};
constexpr StageProgress Beep5{7, 5, 9};
constexpr StageProgress LastOf7{7, 9, 9};
constexpr StageProgress FirstOf8{8, 1, 10};

// Most rows change one thing and hold the rest still; a beep, for instance, keeps the clock at 372
// seconds. At the start the clock goes from empty to "0:00" and "25 pupils" becomes "25 of 25
// running", while Paused is empty before and after and so is not listed.
INSTANTIATE_TEST_SUITE_P(
    Changes, Repaint,
    ::testing::Values(ChangeCase{"a_second_passes",
                                 {SessionPhase::Running, Beep4, 371, 12, 25},
                                 {SessionPhase::Running, Beep4, 372, 12, 25},
                                 {ScoreboardSlot::Time}},
                      ChangeCase{"a_beep",
                                 {SessionPhase::Running, Beep4, 372, 12, 25},
                                 {SessionPhase::Running, Beep5, 372, 12, 25},
                                 {ScoreboardSlot::Shuttle}},
                      ChangeCase{"a_pupil_out",
                                 {SessionPhase::Running, Beep4, 372, 12, 25},
                                 {SessionPhase::Running, Beep4, 372, 11, 25},
                                 {ScoreboardSlot::Pupils}},
                      ChangeCase{"the_pause",
                                 {SessionPhase::Running, Beep4, 372, 12, 25},
                                 {SessionPhase::Paused, Beep4, 372, 12, 25},
                                 {ScoreboardSlot::Paused}},
                      ChangeCase{
                          "a_new_stage",
                          {SessionPhase::Running, LastOf7, 420, 12, 25},
                          {SessionPhase::Running, FirstOf8, 421, 12, 25},
                          {ScoreboardSlot::Time, ScoreboardSlot::Stage, ScoreboardSlot::Shuttle}},
                      ChangeCase{"the_start",
                                 {SessionPhase::Waiting, std::nullopt, 0, 0, 25},
                                 {SessionPhase::Running, Early, 0, 25, 25},
                                 {ScoreboardSlot::Time, ScoreboardSlot::Stage,
                                  ScoreboardSlot::Shuttle, ScoreboardSlot::Pupils}}),
    [](const auto& row) { return std::string(row.param.name); });

// Owned by the results window, it is still a window of its own.
TEST(Scoreboard, IsAWindowOfItsOwnUnderAParent) {
    // The owner deletes the board when it goes out of scope, so the test must not. A QWidget given
    // a parent is by default embedded in it, so being a window here depends on the board asking
    // for it.
    QWidget owner;
    auto* board = new Scoreboard(&owner);
    EXPECT_TRUE(board->isWindow());
}

} // namespace
