// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TestSession.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// One pupil's line in a test's results.
struct ResultRow {
    QString name;
    QString id;
    std::optional<int> age; // whole years on the day of the test
    PupilResult result;
};

// The VO2max estimate for a row, from the speed of the stage reached; none
// without an age or below 6.
std::optional<double> rowVo2Max(const ResultRow& row);

// A test's results as RFC 4180 CSV (see CsvWriter), with a header row:
// name,id,age,score,stage,shuttle,shuttles,distance_m,last_stage_completed,
// speed_kmh,vo2max,status,warned,correction. The score is text ("7.10" is not
// 7.1); speed_kmh is that of the last stage completed, vo2max per Vo2MaxNote.
QByteArray resultsCsv(const std::vector<ResultRow>& rows);
