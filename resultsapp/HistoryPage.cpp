// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryPage.h"

#include "HistoryChart.h"
#include "ResultsDatabase.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

// Shows the stored tests of one pupil in a table and a chart. The pupil box is filled from the
// controller's current class and carries pupil ids as item data; choosing one leads to
// showPupil(), which reads the database and hands the same list to both views. A newly shown class
// rebuilds the box, while newly saved results just read the current pupil again.
HistoryPage::HistoryPage(ResultsController& controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    setObjectName(QStringLiteral("history-page"));
    m_pupils = new QComboBox(this);
    m_pupils->setObjectName(QStringLiteral("history-pupil"));
    m_table = new QTableWidget(0, 5, this);
    m_table->setObjectName(QStringLiteral("history-table"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Test"), QStringLiteral("Score"),
                                        QStringLiteral("Shuttles"), QStringLiteral("Distance (m)"),
                                        QStringLiteral("VO2max (ml/kg/min)")});
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_chart = new HistoryChart(this);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Pupil:"), this));
    top->addWidget(m_pupils, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_chart, 1);

    connect(m_pupils, &QComboBox::activated, this,
            [this](int index) { showPupil(m_pupils->itemData(index).toLongLong()); });
    connect(&m_controller, &ResultsController::classShown, this, [this] { refresh(); });
    connect(&m_controller, &ResultsController::resultsSaved, this,
            [this] { showPupil(m_pupils->currentData().toLongLong()); });
    refresh();
}

void HistoryPage::refresh() {
    // Read before clear(), which would lose it, so the same pupil stays selected if still in the
    // list.
    const qint64 shown = m_pupils->currentData().toLongLong();
    m_pupils->clear();
    for (const PupilRecord& pupil : m_controller.pupils())
        m_pupils->addItem(pupil.name, pupil.id);
    const int index = m_pupils->findData(shown);
    // Falls back to the first pupil. In an empty box there is no current item, its data converts
    // to 0, and showPupil(0) empties the page.
    m_pupils->setCurrentIndex(index >= 0 ? index : 0);
    showPupil(m_pupils->currentData().toLongLong());
}

// The list starts empty and is filled only by a successful read. With id 0 or after a database
// error, the table and chart are therefore blanked and do not go on showing the previous pupil.
// The selection in the box is left alone.
void HistoryPage::showPupil(qint64 pupilId) {
    QList<HistoryEntry> history;
    if (pupilId != 0) {
        try {
            history = m_controller.database().historyOf(pupilId);
        } catch (const HistoryError& error) {
            emit m_controller.failed(error.message());
        }
    }
    m_table->setRowCount(static_cast<int>(history.size()));
    for (int row = 0; row < history.size(); ++row) {
        const HistoryEntry& entry = history[row];
        // One text per column, in header order. A missing estimate shows as a dash, so it can't be
        // taken for a value of 0.
        const QStringList cells{entry.test.startedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                entry.result.score, QString::number(entry.result.shuttles),
                                QString::number(entry.result.distanceM),
                                entry.result.vo2max ? QString::number(*entry.result.vo2max, 'f', 1)
                                                    : QStringLiteral("–")};
        for (int column = 0; column < cells.size(); ++column)
            m_table->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    m_chart->setHistory(history);
}
