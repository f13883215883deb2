// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScoreboardLayout.h"
#include "ScoreboardState.h"

#include <QWidget>

class QScreen;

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
    void layOut();

    ScoreboardState m_state;
    ScoreboardLayout m_layout;
    QSize m_laidOutFor;
};
