// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ResultsController.h"

#include <QWidget>

class HistoryChart;
class QComboBox;
class QTableWidget;

// One pupil of the chosen class across every test: a table and a chart.
class HistoryPage : public QWidget {
    Q_OBJECT
public:
    explicit HistoryPage(ResultsController& controller, QWidget* parent = nullptr);
    void refresh();
    void showPupil(qint64 pupilId);

private:
    ResultsController& m_controller;
    QComboBox* m_pupils;
    QTableWidget* m_table;
    HistoryChart* m_chart;
};
