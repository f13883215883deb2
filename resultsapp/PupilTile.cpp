// SPDX-License-Identifier: GPL-3.0-or-later
#include "PupilTile.h"

#include <QGestureEvent>
#include <QMenu>
#include <QTapAndHoldGesture>

// A button that reports what the user asks for and shows what it is told. Presses and chosen
// corrections leave as signals with the pupil's id; the tile does not change its own state on
// them, but waits for display() to bring a new one. A right click and a finished long press both
// lead to offerCorrection().
PupilTile::PupilTile(qint64 pupilId, const QString& name, QWidget* parent)
    : QPushButton(parent), m_pupilId(pupilId), m_name(name) {
    setObjectName(QStringLiteral("tile-%1").arg(pupilId));
    // With a side of 48 this is 120 by 72 pixels.
    setMinimumSize(2 * MinimumSide + MinimumSide / 2, MinimumSide + MinimumSide / 2);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setContextMenuPolicy(Qt::CustomContextMenu);
    grabGesture(Qt::TapAndHoldGesture);
    connect(this, &QPushButton::pressed, this, [this] { emit tapped(m_pupilId); });
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { offerCorrection(at); });
    display(TileState{});
}

// m_shown lets the constructor's first call through: its default state equals m_state, and the
// comparison alone would leave the tile without text or colour.
void PupilTile::display(const TileState& state) {
    // Every bus signal asks; a style sheet set again costs a restyle.
    if (m_shown && state == m_state)
        return;
    m_shown = true;
    m_state = state;
    QString line;
    QString colour;
    switch (state.look) {
    case TileLook::Running:
        colour = QStringLiteral("#f4f4f4");
        break;
    case TileLook::Warned:
        line = QStringLiteral("warning");
        colour = QStringLiteral("#ffd54f");
        break;
    case TileLook::Out:
        // A pupil can be out with no score in the state yet; the word then stands alone.
        line = state.score.isEmpty() ? QStringLiteral("out") : QStringLiteral("out ") + state.score;
        colour = QStringLiteral("#ef9a9a");
        break;
    case TileLook::Finished:
        line = QStringLiteral("finished ") + state.score;
        colour = QStringLiteral("#a5d6a7");
        break;
    }
    // The plus is added by hand because a number brings only its minus: 1 gives "(+1)", -1 gives
    // "(-1)".
    if (state.correction != 0)
        line += QStringLiteral(" (%1%2)")
                    .arg(state.correction > 0 ? QStringLiteral("+") : QString())
                    .arg(state.correction);
    setText(line.isEmpty() ? m_name : m_name + QLatin1Char('\n') + line);
    setProperty("look", static_cast<int>(state.look));
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: black; font-size: 15px; "
                                 "border: 1px solid #888; border-radius: 6px; padding: 4px; }")
                      .arg(colour));
}

bool PupilTile::event(QEvent* event) {
    if (event->type() == QEvent::Gesture) {
        auto* gesture = static_cast<QGestureEvent*>(event);
        if (auto* hold = gesture->gesture(Qt::TapAndHoldGesture);
            hold && hold->state() == Qt::GestureFinished) {
            // The hot spot is in screen coordinates, while offerCorrection() expects a point in
            // the tile and maps it back itself.
            offerCorrection(mapFromGlobal(hold->hotSpot().toPoint()));
            return true;
        }
    }
    return QPushButton::event(event);
}

void PupilTile::offerCorrection(const QPoint& at) {
    // Running and warned pupils get no menu.
    if (m_state.look != TileLook::Out && m_state.look != TileLook::Finished)
        return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("correction-menu"));
    // Offers +1, 0 and -1 with the current correction ticked. The value is the correction itself
    // and not a step, so choosing +1 twice asks for +1 both times.
    for (const int shuttles : {+1, 0, -1}) {
        QAction* action =
            menu.addAction(shuttles == 0 ? QStringLiteral("No correction")
                                         : QStringLiteral("%1%2 shuttle")
                                               .arg(shuttles > 0 ? QStringLiteral("+") : QString())
                                               .arg(shuttles));
        action->setCheckable(true);
        action->setChecked(m_state.correction == shuttles);
        connect(action, &QAction::triggered, this,
                [this, shuttles] { emit correctionAsked(m_pupilId, shuttles); });
    }
    menu.exec(mapToGlobal(at));
}
