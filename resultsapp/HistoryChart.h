// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HistoryRecords.h"

#include <QList>
#include <QWidget>

// A pupil's shuttles test by test, as a small line chart; the axis runs from
// none to the best of them.
class HistoryChart : public QWidget {
    Q_OBJECT
public:
    explicit HistoryChart(QWidget* parent = nullptr);
    void setHistory(const QList<HistoryEntry>& history);
    const QList<HistoryEntry>& history() const { return m_history; }
    QSize sizeHint() const override { return {480, 200}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<HistoryEntry> m_history;
};
