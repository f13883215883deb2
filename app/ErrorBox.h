// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QMessageBox;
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

    // What a box is about, so that a box whose cause has gone can be closed.
    enum class Topic { Error, SoundLost };

    explicit ErrorBox(QWidget* parent);

    void show(const QString& message, Topic topic = Topic::Error);
    // Closes the open boxes of a topic: what they said no longer holds.
    void closeAll(Topic topic);
    int openCount() const { return static_cast<int>(m_open.size()); }
    int openCount(Topic topic) const;

private:
    struct Open {
        Topic topic;
        QPointer<QMessageBox> box;
    };
    QWidget* m_parent;
    QHash<QString, Open> m_open;
};
