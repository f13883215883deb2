// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultsCsv.h"

#include "ExportFile.h"

#include <QStringList>

namespace {

// Builds a test's results as CSV text in memory, then encodes it as UTF-8 for the caller or for
// writeExportFile. Text passes through field, which adds quotes only where a separator, quote or
// line break requires them, while numbers are formatted without regard to locale.
QString field(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is added, or the outer ones would be doubled
    // too: Ann "Jo" becomes "Ann ""Jo""".
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// QString::number is the same in every locale: '.' and no grouping.
QString decimal(double value) {
    return QString::number(value, 'f', 1);
}

} // namespace

QByteArray resultsCsv(const TestSheet& sheet) {
    const QString crlf = QStringLiteral("\r\n");
    // A score of 7.10 read as a number would become 7.1, so stage and shuttle
    // have columns of their own beside it.
    QString csv = QStringLiteral("Class,Test started,Name,ID,Score,Stage,Shuttle,Shuttles,"
                                 "Distance (m),Speed (km/h),VO2max (ml/kg/min)") +
                  crlf;
    const QString started = sheet.startedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    for (const SheetRow& row : sheet.rows) {
        const ResultRecord& result = row.result;
        // "7.10" splits into "7" and "10". value() yields an empty field when a part is absent, so
        // a score without a point does no harm.
        const QStringList stageAndShuttle = result.score.split(QLatin1Char('.'));
        // The order has to match the header row, column for column.
        const QStringList fields = {
            field(sheet.className),
            field(started),
            field(row.pupilName),
            field(row.schoolId),
            field(result.score),
            field(stageAndShuttle.value(0)),
            field(stageAndShuttle.value(1)),
            QString::number(result.shuttles),
            QString::number(result.distanceM),
            decimal(result.speedKmh),
            result.vo2max ? decimal(*result.vo2max) : QString(),
        };
        csv += fields.join(QLatin1Char(',')) + crlf;
    }
    return csv.toUtf8();
}

void writeResultsCsv(const QString& path, const TestSheet& sheet) {
    writeExportFile(path, resultsCsv(sheet));
}
