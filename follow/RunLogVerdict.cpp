// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunLogVerdict.h"

#include "LogFormat.h"
#include "ReportError.h"
#include "ReportOutput.h"
#include "RunLogReader.h"
#include "TimingAnalysis.h"

namespace {

// The report's own tolerance, so that the sheet and beeptest-report agree.
constexpr double ToleranceMs = 1.0;

} // namespace

// Judges only the last test and joins its verdicts with full stops. An empty log and a ReportError
// both come back as a sentence, so the caller always has text to store.
QString runLogVerdict(const QString& path) {
    try {
        const RunLogContents log = readRunLog(path);
        if (log.tests.empty())
            return QStringLiteral("No timing verdict: the run log %1 holds no test.").arg(path);
        Report report;
        // Only a pointer is kept, so the log has to outlive the report.
        report.log = &log;
        report.toleranceMs = ToleranceMs;
        report.tests.push_back(analyseTest(log.tests.back(), ToleranceMs));
        // Refers into report.tests; adding another test would leave it dangling.
        const TestFigures& figures = report.tests.back();
        QStringList lines = testVerdicts(report, figures);
        // Without a shuttle there is no last beep to measure.
        if (figures.shuttles > 0)
            lines << QStringLiteral("Drift at the last beep %1 ms")
                         .arg(QString::fromStdString(formatFixed(figures.driftMs, 0, 3)));
        return lines.join(QStringLiteral(". ")) + QLatin1Char('.');
    } catch (const ReportError& error) {
        return QStringLiteral("No timing verdict: %1").arg(error.message());
    }
}
