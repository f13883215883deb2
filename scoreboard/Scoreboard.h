// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TestSession.h"

#include <QWidget>

#include <cstdint>
#include <optional>

class QScreen;

// What the projector shows; the results window fills it from its TestSession.
struct ScoreboardState {
    SessionPhase phase = SessionPhase::Waiting;
    std::optional<StageProgress> progress;
    std::int64_t secondsIntoTest = 0;
    int stillRunning = 0;
    int pupils = 0;
};

// The test's progress in letters big enough to read from the far line: the
// stage and shuttle, the time into the test, how many pupils still run, and
// PAUSED while paused. Every size follows the window's height.
class Scoreboard : public QWidget {
    Q_OBJECT
public:
    explicit Scoreboard(QWidget* parent = nullptr);

    // Shown at the next frame: the widget repaints what changed, nothing waits.
    void setState(const ScoreboardState& state);
    const ScoreboardState& state() const;

    // Full screen on the projector the coach picked; Esc leaves full screen.
    void showFullScreenOn(QScreen* screen);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ScoreboardState m_state;
};
