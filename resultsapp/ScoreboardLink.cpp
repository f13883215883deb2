// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScoreboardLink.h"

#include "ResultsController.h"
#include "Scoreboard.h"

#include <QWidget>

// Hands the followed test's figures from the controller to the projector window. The controller's
// change signal and a one-second timer both end in push(), which stores the figures and passes
// them on once the first open() has made the window.
ScoreboardLink::ScoreboardLink(ResultsController& controller, QObject* parent)
    : QObject(parent), m_controller(controller) {
    m_everySecond.setInterval(1000);
    connect(&m_everySecond, &QTimer::timeout, this, [this] { push(); });
    connect(&m_controller, &ResultsController::changed, this, [this] { push(); });
}

ScoreboardLink::~ScoreboardLink() = default;

bool ScoreboardLink::isOpen() const {
    return board() && board()->isVisible();
}

QWidget* ScoreboardLink::board() const {
    return m_board.get();
}

void ScoreboardLink::open(QScreen* screen) {
    if (!m_board) {
        m_board = std::make_unique<Scoreboard>();
        m_board->setObjectName(QStringLiteral("scoreboard"));
    }
    // Filled before it is shown, so the first frame already holds the current figures.
    push();
    m_board->showFullScreenOn(screen);
    m_everySecond.start();
}

void ScoreboardLink::push() {
    m_shown = m_controller.board();
    if (m_board)
        m_board->setState(m_shown);
}
