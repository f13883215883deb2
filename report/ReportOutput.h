// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioCheck.h"
#include "ReportFiles.h"
#include "RunLogReader.h"
#include "TimingAnalysis.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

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
    LogTime written;      // when the log was last written
    bool verbose = false; // the log's record numbers, kick counts and runner positions too
};

// The verdicts of a test, a line each, as the report prints them: how it
// ended, INTERRUPTED when it was, the timing, the worst error.
QStringList testVerdicts(const Report& report, const TestFigures& figures);
// The recording's verdicts, when there is one.
QStringList audioVerdicts(const Report& report);
// "2026-12-15 18:20:03 (...)": when the log was written, and how that is known.
QString whenText(const LogTime& written);

// Plain aligned text for a terminal.
QString textReport(const Report& report);
// The same figures as one JSON object.
QByteArray jsonReport(const Report& report);
// One row per shuttle, ';' between fields, '.' before decimals, decimal numbers
// quoted: see the README. Throws ReportError when the file cannot be written.
void writeCsv(const QString& path, const Report& report);
// The CSV's text, as writeCsv writes it.
QByteArray csvText(const Report& report);
