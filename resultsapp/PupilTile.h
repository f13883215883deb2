// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ResultsController.h"

#include <QPushButton>

// A pupil as a finger-sized button: the name, and the mark or the score. It
// acts when the finger comes down, not when it lifts, so the tap's time is the
// moment the coach saw the pupil miss. A right click or a long press offers
// the ±1 shuttle correction.
class PupilTile : public QPushButton {
    Q_OBJECT
public:
    static constexpr int MinimumSide = 48;

    PupilTile(qint64 pupilId, const QString& name, QWidget* parent = nullptr);
    qint64 pupilId() const { return m_pupilId; }
    void display(const TileState& state);
    const TileState& state() const { return m_state; }

signals:
    void tapped(qint64 pupilId);
    void correctionAsked(qint64 pupilId, int shuttles);

protected:
    bool event(QEvent* event) override;

private:
    void offerCorrection(const QPoint& at);

    qint64 m_pupilId;
    QString m_name;
    TileState m_state;
    bool m_shown = false;
};
