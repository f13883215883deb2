// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class QWidget;

inline const QString ApplicationTitle = QStringLiteral("Beep Test");

// The message as the error box shows it: a full stop is added when the last
// character comes after '.' in character code order.
QString withFullStop(const QString& message);

// Shows errors that escaped a handler, each in a modeless box above the window:
// the caller goes on at once, the test's timers keep ticking and the window's
// buttons and close keep working while it is open. A fault that repeats (at
// every shuttle, say) does not stack boxes: while a box with the same text is
// open, no second one opens.
class ErrorBox : public QObject {
    Q_OBJECT
public:
    // Wide enough for the title "Beep Test" beside a window manager's buttons.
    static constexpr int MinimumWidth = 360;

    explicit ErrorBox(QWidget* parent);

    void show(const QString& message);
    int openCount() const { return static_cast<int>(m_open.size()); }

private:
    QWidget* m_parent;
    QSet<QString> m_open;
};
