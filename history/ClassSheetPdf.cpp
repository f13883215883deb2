// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClassSheetPdf.h"

#include "ExportFile.h"

#include <QBuffer>
#include <QFont>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace {

// Lays a class's test results out as a rich-text document and prints it into PDF bytes held in
// memory. classSheetPdf sets up the page and the document's default font, then buildSheet fills
// the document from top to bottom through one cursor: title, paragraphs, table, closing note. Each
// piece of text carries its own size and weight, while the font family comes from the document.
// The bytes are either returned or passed to writeExportFile, so the target file is not touched
// until the whole sheet has been rendered.
QTextCharFormat textOfSize(double points, bool bold = false) {
    QTextCharFormat format;
    format.setFontPointSize(points);
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    return format;
}

// insertBlock starts a new paragraph before the text goes in, so this suits every paragraph but
// the document's first. The cursor is left at the end of the inserted text, ready for the next
// call.
void addParagraph(QTextCursor& cursor, const QString& text, const QTextCharFormat& format,
                  double spaceAfter = 6.0) {
    QTextBlockFormat block;
    block.setBottomMargin(spaceAfter);
    cursor.insertBlock(block, format);
    cursor.insertText(text, format);
}

// Expects a cell that is still empty, since the text goes in at its first position. Names in
// column 0 align left and the figures right, headings included.
void fillCell(QTextTable* table, int row, int column, const QString& text,
              const QTextCharFormat& format) {
    QTextCursor cursor = table->cellAt(row, column).firstCursorPosition();
    QTextBlockFormat block;
    block.setAlignment(column == 0 ? Qt::AlignLeft : Qt::AlignRight);
    cursor.setBlockFormat(block);
    cursor.insertText(text, format);
}

void buildSheet(QTextDocument& document, const TestSheet& sheet) {
    // A fixed locale keeps the weekday and month names in English, like the rest of the sheet,
    // whatever language the system uses.
    const QLocale english(QLocale::English, QLocale::UnitedKingdom);
    QTextCursor cursor(&document);
    // A new document already holds one empty block, and the title goes straight into it;
    // addParagraph would leave a blank line above.
    cursor.insertText(QStringLiteral("Beep Test results: %1").arg(sheet.className),
                      textOfSize(18, true));
    addParagraph(
        cursor,
        QStringLiteral("Tested on %1")
            .arg(english.toString(sheet.startedAt, QStringLiteral("dddd d MMMM yyyy 'at' HH:mm"))),
        textOfSize(11));
    addParagraph(cursor,
                 QStringLiteral("Timing: %1")
                     .arg(sheet.timingVerdict.isEmpty()
                              ? QStringLiteral("no run log was kept for this test.")
                              : sheet.timingVerdict),
                 textOfSize(11), 12.0);

    QTextTableFormat tableFormat;
    tableFormat.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    tableFormat.setCellPadding(3);
    tableFormat.setCellSpacing(0);
    tableFormat.setBorder(0.5);
    tableFormat.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    tableFormat.setHeaderRowCount(1); // repeated on every page
    cursor.movePosition(QTextCursor::End);
    // One row more than there are pupils, for the headings, so a class without results still gets
    // a table. The 5 has to match the number of headings and the cells filled below.
    QTextTable* table = cursor.insertTable(static_cast<int>(sheet.rows.size()) + 1, 5, tableFormat);
    const QTextCharFormat header = textOfSize(10, true);
    const QTextCharFormat body = textOfSize(10);
    const QStringList headings = {QStringLiteral("Pupil"), QStringLiteral("Score"),
                                  QStringLiteral("Shuttles"), QStringLiteral("Distance"),
                                  QStringLiteral("VO2max")};
    for (int column = 0; column < headings.size(); ++column)
        fillCell(table, 0, column, headings[column], header);
    for (int i = 0; i < sheet.rows.size(); ++i) {
        const SheetRow& row = sheet.rows[i];
        // Row 0 holds the headings, so the first pupil (i = 0) goes into row 1.
        const int at = i + 1;
        fillCell(table, at, 0, row.pupilName, body);
        fillCell(table, at, 1, row.result.score, body);
        fillCell(table, at, 2, QString::number(row.result.shuttles), body);
        fillCell(table, at, 3, QStringLiteral("%1 m").arg(row.result.distanceM), body);
        fillCell(table, at, 4,
                 row.result.vo2max ? QString::number(*row.result.vo2max, 'f', 1)
                                   : QStringLiteral("–"),
                 body);
    }

    // insertTable leaves the cursor in the first cell, so without this move the note would land
    // inside the table.
    cursor.movePosition(QTextCursor::End);
    addParagraph(cursor,
                 QStringLiteral("Score: stage.shuttle reached. VO2max in ml·kg⁻¹·min⁻¹, estimated "
                                "by Léger et al. (1988) from the speed of the last stage "
                                "completed; the estimate assumes this program's stage schedule."),
                 textOfSize(8));
}

} // namespace

QByteArray classSheetPdf(const TestSheet& sheet) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(18, 18, 18, 18), QPageLayout::Millimeter));
        writer.setTitle(QStringLiteral("Beep Test results: %1").arg(sheet.className));
        writer.setCreator(QStringLiteral("Beep Test Results"));
        QTextDocument document;
        QFont font = document.defaultFont();
        font.setPointSizeF(10);
        document.setDefaultFont(font);
        buildSheet(document, sheet);
        // The document has no page size of its own, so print fits it to the writer's page and
        // breaks a long class over several pages.
        document.print(&writer);
    }
    return bytes;
}

void writeClassSheetPdf(const QString& path, const TestSheet& sheet) {
    writeExportFile(path, classSheetPdf(sheet));
}
