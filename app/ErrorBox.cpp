// SPDX-License-Identifier: GPL-3.0-or-later
#include "ErrorBox.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

QString withFullStop(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

ErrorBox::ErrorBox(QWidget* parent) : QObject(parent), m_parent(parent) {}

void ErrorBox::show(const QString& message, Topic topic) {
    const QString text = withFullStop(message);
    if (m_open.contains(text))
        return;
    auto* box =
        new QMessageBox(QMessageBox::Critical, ApplicationTitle, text, QMessageBox::Ok, m_parent);
    box->setObjectName(QStringLiteral("ErrorBox"));
    // A short text would make a box so narrow that its title is cut off.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(MinimumWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Modeless, so that Stop, Pause and a close of the window keep working while
    // the box waits for its OK; parented to the window, so it stays above it.
    box->setWindowModality(Qt::NonModal);
    m_open.insert(text, {topic, box});
    connect(box, &QMessageBox::finished, this, [this, text] { m_open.remove(text); });
    box->show();
    box->raise();
}

void ErrorBox::closeAll(Topic topic) {
    const QList<QString> texts = m_open.keys();
    for (const QString& text : texts)
        if (const Open open = m_open.value(text); open.topic == topic && open.box)
            open.box->close();
}

int ErrorBox::openCount(Topic topic) const {
    int count = 0;
    for (const Open& open : m_open)
        count += open.topic == topic ? 1 : 0;
    return count;
}
