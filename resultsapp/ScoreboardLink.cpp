// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScoreboardLink.h"

#include "ResultsController.h"

#ifdef BEEPTEST_WITH_SCOREBOARD
#include "Scoreboard.h"
#endif

#include <QWidget>

ScoreboardLink::ScoreboardLink(ResultsController& controller, QObject* parent)
    : QObject(parent), m_controller(controller) {
    m_everySecond.setInterval(1000);
    connect(&m_everySecond, &QTimer::timeout, this, [this] { push(); });
    connect(&m_controller, &ResultsController::changed, this, [this] { push(); });
}

ScoreboardLink::~ScoreboardLink() = default;

bool ScoreboardLink::available() {
#ifdef BEEPTEST_WITH_SCOREBOARD
    return true;
#else
    return false;
#endif
}

bool ScoreboardLink::isOpen() const {
    return board() && board()->isVisible();
}

QWidget* ScoreboardLink::board() const {
#ifdef BEEPTEST_WITH_SCOREBOARD
    return m_board.get();
#else
    return nullptr;
#endif
}

void ScoreboardLink::open([[maybe_unused]] QScreen* screen) {
#ifdef BEEPTEST_WITH_SCOREBOARD
    if (!m_board) {
        m_board = std::make_unique<Scoreboard>();
        m_board->setObjectName(QStringLiteral("scoreboard"));
    }
    push();
    m_board->showFullScreenOn(screen);
    m_everySecond.start();
#endif
}

void ScoreboardLink::push() {
    m_shown = m_controller.board();
#ifdef BEEPTEST_WITH_SCOREBOARD
    if (!m_board)
        return;
    m_board->setState(m_shown);
#endif
}
