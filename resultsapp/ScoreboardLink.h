// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BoardFigures.h"

#include <QObject>
#include <QTimer>

#include <memory>

class QScreen;
class QWidget;
class ResultsController;
class Scoreboard;

// The projector's scoreboard, fed from the followed test: at once on every
// change the controller reports, and each second for the time into the test.
class ScoreboardLink : public QObject {
    Q_OBJECT
public:
    explicit ScoreboardLink(ResultsController& controller, QObject* parent = nullptr);
    ~ScoreboardLink() override;

    // Full screen on the given screen; opened already, it moves there.
    void open(QScreen* screen);
    bool isOpen() const;
    // The figures handed over last.
    const ScoreboardState& shown() const { return m_shown; }
    QWidget* board() const;

private:
    void push();

    ResultsController& m_controller;
    QTimer m_everySecond;
    ScoreboardState m_shown;
    std::unique_ptr<Scoreboard> m_board;
};
