// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultsExport.h"

#include "CsvWriter.h"
#include "Vo2Max.h"

namespace {
QString statusName(PupilStatus status) {
    switch (status) {
    case PupilStatus::Running:
        return QStringLiteral("running");
    case PupilStatus::Out:
        return QStringLiteral("out");
    case PupilStatus::Finished:
        return QStringLiteral("finished");
    }
    // The switch has no default, so a status added without a case ends here and exports as an
    // empty field.
    return {};
}
} // namespace

std::optional<double> rowVo2Max(const ResultRow& row) {
    if (!row.age)
        return std::nullopt;
    // Takes the speed of the stage reached, not the last one completed that the speed_kmh column
    // shows.
    const auto estimate = legerVo2Max(row.result.stageReachedSpeedKmh, *row.age);
    return estimate ? std::optional<double>(estimate->mlPerKgMin) : std::nullopt;
}

// Titles and values are matched by position alone: the 14 titles must stay in the same order as
// the 14 add calls in the loop. A missing optional still writes an empty field, which keeps the
// later columns in place.
QByteArray resultsCsv(const std::vector<ResultRow>& rows) {
    CsvWriter csv;
    for (const char* title :
         {"name", "id", "age", "score", "stage", "shuttle", "shuttles", "distance_m",
          "last_stage_completed", "speed_kmh", "vo2max", "status", "warned", "correction"})
        csv.addText(QString::fromLatin1(title));
    csv.endRecord();
    for (const ResultRow& row : rows) {
        const PupilResult& r = row.result;
        csv.addText(row.name);
        csv.addText(row.id);
        // The age passes through a double, and zero decimals print it as a whole number, 12 rather
        // than 12.0.
        csv.addOptionalNumber(row.age, 0);
        csv.addText(r.score());
        csv.addInteger(r.stage);
        csv.addInteger(r.shuttleInStage);
        csv.addInteger(r.shuttles);
        csv.addInteger(r.distanceMetres);
        csv.addOptionalNumber(r.lastCompletedStage, 0);
        csv.addOptionalNumber(r.lastCompletedSpeedKmh, 2);
        csv.addOptionalNumber(rowVo2Max(row), 1);
        csv.addText(statusName(r.status));
        csv.addInteger(r.warned ? 1 : 0);
        csv.addInteger(r.correction);
        csv.endRecord();
    }
    return csv.data();
}
