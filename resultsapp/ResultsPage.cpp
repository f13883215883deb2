// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultsPage.h"

#include "ClassSheetPdf.h"
#include "ResultsCsv.h"
#include "ResultsDatabase.h"
#include "Vo2Max.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

// Shows one stored test of the chosen class and exports it. The test box carries test ids as item
// data, and shownTest() reads the current one for the table and both exports. A newly shown class
// or newly saved results rebuild the box through refresh(), which ends in showTest(). Database
// errors go out through the controller's failed signal, and the exports also write theirs in the
// status line.
ResultsPage::ResultsPage(ResultsController& controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    setObjectName(QStringLiteral("results-page"));
    m_tests = new QComboBox(this);
    m_tests->setObjectName(QStringLiteral("test-choice"));
    auto* csv = new QPushButton(QStringLiteral("Export CSV…"), this);
    csv->setObjectName(QStringLiteral("export-csv"));
    auto* pdf = new QPushButton(QStringLiteral("Export class sheet (PDF)…"), this);
    pdf->setObjectName(QStringLiteral("export-pdf"));
    m_table = new QTableWidget(0, 6, this);
    m_table->setObjectName(QStringLiteral("results-table"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Pupil"), QStringLiteral("Score"),
                                        QStringLiteral("Shuttles"), QStringLiteral("Distance (m)"),
                                        QStringLiteral("Last stage completed (km/h)"),
                                        QStringLiteral("VO2max (ml/kg/min)")});
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_verdict = new QLabel(this);
    m_verdict->setObjectName(QStringLiteral("timing-verdict"));
    m_verdict->setWordWrap(true);
    // The note holds characters beyond ASCII, such as é and the minus sign, so it is decoded as
    // UTF-8.
    auto* note = new QLabel(QString::fromUtf8(Vo2MaxNote), this);
    note->setObjectName(QStringLiteral("vo2max-note"));
    note->setWordWrap(true);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("export-status"));
    m_status->setWordWrap(true);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Test:"), this));
    top->addWidget(m_tests, 1);
    top->addWidget(csv);
    top->addWidget(pdf);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_verdict);
    layout->addWidget(m_table, 1);
    layout->addWidget(note);
    layout->addWidget(m_status);

    // Fires on the user's choice only; refresh() changes the index in code and calls showTest()
    // itself.
    connect(m_tests, &QComboBox::activated, this, [this] { showTest(); });
    connect(csv, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Export the results as CSV"), QStringLiteral("results.csv"),
            QStringLiteral("CSV (*.csv)"));
        if (!path.isEmpty())
            exportCsv(path);
    });
    connect(pdf, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Export the class sheet"), QStringLiteral("class-sheet.pdf"),
            QStringLiteral("PDF (*.pdf)"));
        if (!path.isEmpty())
            exportPdf(path);
    });
    connect(&m_controller, &ResultsController::classShown, this, [this] { refresh(); });
    connect(&m_controller, &ResultsController::resultsSaved, this, [this] { refresh(); });
    refresh();
}

// Gives 0 when the box has no current item, since an invalid variant converts to 0. The callers
// here count on ids of real tests being other than 0.
qint64 ResultsPage::shownTest() const {
    return m_tests->currentData().toLongLong();
}

void ResultsPage::refresh() {
    // Taken before clear() drops the selection, to find the same test again in the new list.
    const qint64 shown = shownTest();
    m_tests->clear();
    if (m_controller.classId() != 0) {
        try {
            // If this throws, nothing has been added yet: the box stays empty and showTest() below
            // leaves a blank page.
            const QList<TestRecord> tests = m_controller.database().testsOf(m_controller.classId());
            // Newest first: the test just run is the one wanted.
            for (auto it = tests.rbegin(); it != tests.rend(); ++it)
                m_tests->addItem(it->startedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                 it->id);
        } catch (const HistoryError& error) {
            emit m_controller.failed(error.message());
        }
    }
    // A test still in the list stays selected, even when a newer one has arrived above it.
    // Otherwise, as after a change of class, index 0 picks the newest. In an empty box the index
    // has no effect.
    const int index = m_tests->findData(shown);
    m_tests->setCurrentIndex(index >= 0 ? index : 0);
    showTest();
}

// Clears the table and the verdict before reading, so that no test or a failed read leaves them
// empty and not filled with the numbers of the test shown before.
void ResultsPage::showTest() {
    m_table->setRowCount(0);
    m_verdict->clear();
    const qint64 testId = shownTest();
    if (testId == 0)
        return;
    TestSheet sheet;
    try {
        sheet = m_controller.database().sheetOf(testId);
    } catch (const HistoryError& error) {
        emit m_controller.failed(error.message());
        return;
    }
    // An empty verdict is put into words, so the line does not look like a missing result.
    m_verdict->setText(sheet.timingVerdict.isEmpty()
                           ? QStringLiteral("Timing: no run log kept for this test.")
                           : QStringLiteral("Timing: ") + sheet.timingVerdict);
    m_table->setRowCount(static_cast<int>(sheet.rows.size()));
    for (int row = 0; row < sheet.rows.size(); ++row) {
        const SheetRow& line = sheet.rows[row];
        const ResultRecord& result = line.result;
        // The cells follow the header order. A speed of 0 means no stage was completed and shows
        // as a dash, as does a missing estimate. Otherwise 8.5 km/h shows as 8.50 and an estimate
        // of 47.26 as 47.3.
        const QStringList cells{
            line.pupilName,
            result.score,
            QString::number(result.shuttles),
            QString::number(result.distanceM),
            result.speedKmh > 0 ? QString::number(result.speedKmh, 'f', 2) : QStringLiteral("–"),
            result.vo2max ? QString::number(*result.vo2max, 'f', 1) : QStringLiteral("–")};
        for (int column = 0; column < cells.size(); ++column)
            m_table->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
}

// Reads the sheet from the database again by its id and does not copy the table, so the file gets
// the stored values and not the rounded cell texts. The saved message is set only once the writer
// has returned without throwing; a HistoryError from either call replaces it with the error.
void ResultsPage::exportCsv(const QString& path) {
    try {
        writeResultsCsv(path, m_controller.database().sheetOf(shownTest()));
        m_status->setText(QStringLiteral("Saved %1").arg(path));
    } catch (const HistoryError& error) {
        m_status->setText(error.message());
        emit m_controller.failed(error.message());
    }
}

// Works as exportCsv() does, with the same fresh read and the same two places for an error, and
// differs only in the writer it calls.
void ResultsPage::exportPdf(const QString& path) {
    try {
        writeClassSheetPdf(path, m_controller.database().sheetOf(shownTest()));
        m_status->setText(QStringLiteral("Saved %1").arg(path));
    } catch (const HistoryError& error) {
        m_status->setText(error.message());
        emit m_controller.failed(error.message());
    }
}
