// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ResultsController.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QTableWidget;

// One test's results as stored: score, shuttles, distance, the speed of the
// last stage completed and the VO2max estimate, with the exports to CSV and to
// an A4 class sheet.
class ResultsPage : public QWidget {
    Q_OBJECT
public:
    explicit ResultsPage(ResultsController& controller, QWidget* parent = nullptr);

    void refresh();
    // The window's file dialogs end here; each says in the page what came of it.
    void exportCsv(const QString& path);
    void exportPdf(const QString& path);
    qint64 shownTest() const;

private:
    void showTest();

    ResultsController& m_controller;
    QComboBox* m_tests;
    QTableWidget* m_table;
    QLabel* m_verdict;
    QLabel* m_status;
};
