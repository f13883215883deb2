// SPDX-License-Identifier: GPL-3.0-or-later
#include "Scoreboard.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

// A window of its own even when the results window owns it, so that it can
// go to the projector.
Scoreboard::Scoreboard(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("scoreboard"));
    setWindowTitle(QStringLiteral("Beep Test Scoreboard"));
    // paintEvent fills every pixel it is asked for; Qt need not clear them first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(960, 540);
    layOut();
    QPalette dark = palette();
    dark.setColor(QPalette::Window, m_layout.background);
    setPalette(dark);
}

void Scoreboard::layOut() {
    m_layout = layoutScoreboard(m_state, size());
    m_laidOutFor = size();
}

void Scoreboard::setState(const ScoreboardState& state) {
    m_state = state;
    if (m_laidOutFor != size()) {
        layOut();
        update();
        return;
    }
    const ScoreboardLayout next = layoutScoreboard(m_state, size());
    // Only the lines whose words or looks changed: once a second that is the
    // time alone, not the whole projector picture.
    for (std::size_t i = 0; i < ScoreboardSlots; ++i) {
        if (next.lines[i] != m_layout.lines[i])
            update(m_layout.lines[i].area | next.lines[i].area);
    }
    m_layout = next;
}

const ScoreboardState& Scoreboard::state() const {
    return m_state;
}

void Scoreboard::showFullScreenOn(QScreen* screen) {
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    setScreen(screen);
    // Window managers put a full-screen window on the screen it is on, so move
    // it there first.
    setGeometry(screen->geometry());
    setCursor(Qt::BlankCursor);
    showFullScreen();
}

void Scoreboard::paintEvent(QPaintEvent* event) {
    // A size set while hidden reaches resizeEvent only when shown; grab() paints before.
    if (m_laidOutFor != size())
        layOut();
    QPainter painter(this);
    painter.fillRect(event->rect(), m_layout.background);
    for (const ScoreboardLine& line : m_layout.lines) {
        if (line.text.isEmpty() || !event->region().intersects(line.area))
            continue;
        painter.setClipRect(line.area);
        painter.setFont(line.font);
        painter.setPen(line.color);
        painter.drawText(line.origin, line.text);
    }
}

void Scoreboard::resizeEvent(QResizeEvent* event) {
    layOut();
    QWidget::resizeEvent(event);
}

void Scoreboard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && isFullScreen()) {
        unsetCursor();
        showNormal();
        return;
    }
    if (event->key() == Qt::Key_F11 && !isFullScreen()) {
        setCursor(Qt::BlankCursor);
        showFullScreen();
        return;
    }
    QWidget::keyPressEvent(event);
}
