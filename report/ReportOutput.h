// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioCheck.h"
#include "RunLogReader.h"
#include "TimingAnalysis.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

struct AudioReport {
    RecordedOnsets recording;
    AudioAgreement agreement;
};

struct Report {
    const RunLogContents* log = nullptr;
    std::vector<TestFigures> tests;
    double toleranceMs = 1.0;
    std::optional<AudioReport> audio;
};

// Plain aligned text for a terminal.
QString textReport(const Report& report);
// The same figures as one JSON object.
QByteArray jsonReport(const Report& report);
// One row per shuttle, ';' between fields, '.' before decimals, decimal numbers
// quoted: see the README. Throws ReportError when the file cannot be written.
void writeCsv(const QString& path, const Report& report);
// The CSV's text, as writeCsv writes it.
QByteArray csvText(const Report& report);
