// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportOutput.h"

#include "LogFormat.h"
#include "ReportError.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>

namespace {

// Locale-free numbers, as in the log itself.
QString fixed(long double value, int decimals, int width = 0) {
    return QString::fromStdString(formatFixed(value, width, decimals));
}
QString signedFixed(long double value, int decimals, int width = 0) {
    QString text = fixed(value, decimals);
    if (!text.startsWith(QLatin1Char('-')))
        text.prepend(QLatin1Char('+'));
    return text.rightJustified(width);
}

QString endText(const LoggedTest& test) {
    switch (test.end) {
    case LoggedTest::End::Stopped:
        return QStringLiteral("stopped by StopGymTest at record %1").arg(test.endRecord);
    case LoggedTest::End::Completed:
        return QStringLiteral("completed after stage 20 at record %1").arg(test.endRecord);
    case LoggedTest::End::EndOfLog:
        return QStringLiteral("still running at the log's last record, %1 (the program was "
                              "closed or ended)")
            .arg(test.endRecord);
    }
    return {};
}

QString endKey(const LoggedTest& test) {
    switch (test.end) {
    case LoggedTest::End::Stopped:
        return QStringLiteral("stopped");
    case LoggedTest::End::Completed:
        return QStringLiteral("completed");
    case LoggedTest::End::EndOfLog:
        return QStringLiteral("end of log");
    }
    return {};
}

QString verdict(const TestFigures& figures, double toleranceMs) {
    const QString tolerance = fixed(toleranceMs, 3) + QStringLiteral(" ms");
    if (figures.shuttles == 0)
        return QStringLiteral("NO VERDICT: no shuttle was completed");
    const LoggedShuttle& worst =
        figures.test->shuttles[static_cast<std::size_t>(figures.worstShuttle)];
    const QString where = QStringLiteral("worst %1 ms, stage %2 shuttle %3, record %4")
                              .arg(signedFixed(figures.worstErrorMs, 3))
                              .arg(worst.stage)
                              .arg(worst.inStage)
                              .arg(worst.record);
    if (figures.withinTolerance)
        return QStringLiteral("PASS: all %1 shuttles within %2 of the schedule (%3)")
            .arg(figures.shuttles)
            .arg(tolerance, where);
    return QStringLiteral("FAIL: %1 of %2 shuttles off the schedule by more than %3 (%4)")
        .arg(figures.outsideTolerance)
        .arg(figures.shuttles)
        .arg(tolerance, where);
}

QString stagesReached(const TestFigures& figures) {
    if (figures.stages.empty())
        return QStringLiteral("none (no shuttle completed)");
    const StageFigures& last = figures.stages.back();
    const int first = figures.stages.front().stage;
    const QString range = first == last.stage
                              ? QString::number(first)
                              : QStringLiteral("%1 to %2").arg(first).arg(last.stage);
    return QStringLiteral("%1 (last shuttle: stage %2, shuttle %3)")
        .arg(range)
        .arg(last.stage)
        .arg(last.shuttles);
}

double samples(double ms, int rate) {
    return ms * rate / 1000.0;
}

QString audioText(const Report& report) {
    const AudioReport& audio = *report.audio;
    const RecordedOnsets& rec = audio.recording;
    const AudioAgreement& agreement = audio.agreement;
    QString text;
    text += QStringLiteral("Recording %1: %2 Hz, %3 channel%4, %5 s, %6 beeps found\n")
                .arg(QFileInfo(rec.path).filePath())
                .arg(rec.rate)
                .arg(rec.channels)
                .arg(rec.channels == 1 ? QString() : QStringLiteral("s"))
                .arg(fixed(static_cast<double>(rec.frames) / rec.rate, 3))
                .arg(rec.onsets.size());
    text += QStringLiteral("  Beeps heard where the log puts them: %1 of %2; pauses: %3\n")
                .arg(agreement.heard)
                .arg(agreement.expected)
                .arg(agreement.pauses);
    if (agreement.intervals.empty()) {
        text += QStringLiteral("  Onset interval error: no two beeps in a row to compare\n");
    } else {
        text += QStringLiteral("  Onset interval error against the schedule, over %1 "
                               "intervals: median %2 ms (%3 samples), max %4 ms (%5 samples)\n")
                    .arg(agreement.intervals.size())
                    .arg(fixed(agreement.medianErrorMs, 3))
                    .arg(fixed(samples(agreement.medianErrorMs, rec.rate), 1))
                    .arg(fixed(agreement.maxErrorMs, 3))
                    .arg(fixed(samples(agreement.maxErrorMs, rec.rate), 1));
        text += QStringLiteral("  Heard intervals against the logged lengths: median %1 ms (%2 "
                               "samples), max %3 ms (%4 samples)\n")
                    .arg(fixed(agreement.medianAgainstLogMs, 3))
                    .arg(fixed(samples(agreement.medianAgainstLogMs, rec.rate), 1))
                    .arg(fixed(agreement.maxAgainstLogMs, 3))
                    .arg(fixed(samples(agreement.maxAgainstLogMs, rec.rate), 1));
    }
    QStringList missing;
    for (const auto& beep : agreement.missing)
        missing << (beep.shuttle == 0 ? QStringLiteral("start of test %1").arg(beep.test)
                                      : QStringLiteral("test %1 shuttle %2 (due at %3 s)")
                                            .arg(beep.test)
                                            .arg(beep.shuttle)
                                            .arg(fixed(beep.expectedSeconds, 3)));
    text +=
        QStringLiteral("  Missing beeps: %1\n")
            .arg(missing.isEmpty() ? QStringLiteral("none") : missing.join(QStringLiteral(", ")));
    QStringList strays;
    for (const double at : agreement.strays)
        strays << fixed(at, 3) + QStringLiteral(" s");
    text += QStringLiteral("  Stray beeps: %1\n")
                .arg(strays.isEmpty() ? QStringLiteral("none")
                                      : QStringLiteral("at ") + strays.join(QStringLiteral(", ")));
    const QString tolerance = fixed(report.toleranceMs, 3) + QStringLiteral(" ms");
    if (agreement.onTime)
        text += QStringLiteral("  ON TIME: every beep the log implies was heard, none other, every "
                               "interval within %1 of the schedule\n")
                    .arg(tolerance);
    else
        text += QStringLiteral("  OFF TIME: %1 missing, %2 stray, worst interval %3 ms off the "
                               "schedule, against a tolerance of %4\n")
                    .arg(agreement.missing.size())
                    .arg(agreement.strays.size())
                    .arg(fixed(agreement.maxErrorMs, 3))
                    .arg(tolerance);
    if (agreement.agreesWithLog)
        text +=
            QStringLiteral("  LOG AGREES: every heard interval within %1 of its logged length\n")
                .arg(tolerance);
    else
        text += QStringLiteral("  LOG DISAGREES: a heard interval is %1 ms off its logged length "
                               "(the log stamps a shuttle when its tick is handled; the beep is "
                               "placed at the tick's deadline)\n")
                    .arg(fixed(agreement.maxAgainstLogMs, 3));
    return text;
}

} // namespace

QString textReport(const Report& report) {
    const RunLogContents& log = *report.log;
    QString text;
    text += QStringLiteral("Run log %1: %2 test%3, counter %4 Hz%5\n")
                .arg(QFileInfo(log.path).filePath())
                .arg(log.tests.size())
                .arg(log.tests.size() == 1 ? QString() : QStringLiteral("s"))
                .arg(fixed(log.counterFrequency, 0))
                .arg(log.precisionTimerOK ? QString() : QStringLiteral(" (no precision timer)"));
    if (log.shuttlesOutsideTests > 0)
        text += QStringLiteral("%1 shuttle lines come from timers running without a test; they "
                               "are left out\n")
                    .arg(log.shuttlesOutsideTests);
    for (const TestFigures& figures : report.tests) {
        const LoggedTest& test = *figures.test;
        text += QStringLiteral("\nTest %1: started at record %2, %3\n")
                    .arg(test.number)
                    .arg(test.startRecord)
                    .arg(endText(test));
        text += QStringLiteral("  Stages reached: %1\n").arg(stagesReached(figures));
        if (!figures.stages.empty()) {
            text += QStringLiteral("  Stage  Interval  Shuttles  Mean length  Worst error\n");
            for (const StageFigures& stage : figures.stages)
                text += QStringLiteral("  %1  %2 s  %3  %4 s  %5 ms\n")
                            .arg(stage.stage, 5)
                            .arg(fixed(stage.intervalSeconds, 3, 6))
                            .arg(stage.shuttles, 8)
                            .arg(fixed(stage.meanSeconds, 6, 9))
                            .arg(signedFixed(stage.worstErrorMs, 3, 8));
        }
        text += QStringLiteral("  Shuttles %1, duration %2 s, drift at the end %3 ms\n")
                    .arg(figures.shuttles)
                    .arg(fixed(figures.durationSeconds, 3))
                    .arg(signedFixed(figures.driftMs, 3));
        text += QStringLiteral("  %1\n").arg(verdict(figures, report.toleranceMs));
    }
    if (report.audio)
        text += QLatin1Char('\n') + audioText(report);
    return text;
}

QByteArray jsonReport(const Report& report) {
    const RunLogContents& log = *report.log;
    QJsonArray tests;
    for (const TestFigures& figures : report.tests) {
        const LoggedTest& test = *figures.test;
        QJsonArray stages;
        for (const StageFigures& stage : figures.stages)
            stages.append(QJsonObject{
                {QStringLiteral("stage"), stage.stage},
                {QStringLiteral("interval_s"), static_cast<double>(stage.intervalSeconds)},
                {QStringLiteral("shuttles"), stage.shuttles},
                {QStringLiteral("mean_length_s"), static_cast<double>(stage.meanSeconds)},
                {QStringLiteral("worst_error_ms"), static_cast<double>(stage.worstErrorMs)}});
        QJsonObject object{
            {QStringLiteral("test"), test.number},
            {QStringLiteral("start_record"), test.startRecord},
            {QStringLiteral("end_record"), test.endRecord},
            {QStringLiteral("ended"), endKey(test)},
            {QStringLiteral("stages"), stages},
            {QStringLiteral("shuttles"), figures.shuttles},
            {QStringLiteral("duration_s"), static_cast<double>(figures.durationSeconds)},
            {QStringLiteral("drift_ms"), static_cast<double>(figures.driftMs)},
            {QStringLiteral("worst_error_ms"), static_cast<double>(figures.worstErrorMs)},
            {QStringLiteral("outside_tolerance"), figures.outsideTolerance},
            {QStringLiteral("pass"), figures.shuttles > 0 && figures.withinTolerance}};
        tests.append(object);
    }
    QJsonObject root{
        {QStringLiteral("log"), log.path},
        {QStringLiteral("counter_frequency_hz"), static_cast<double>(log.counterFrequency)},
        {QStringLiteral("precision_timer_ok"), log.precisionTimerOK},
        {QStringLiteral("tolerance_ms"), report.toleranceMs},
        {QStringLiteral("shuttles_outside_tests"), log.shuttlesOutsideTests},
        {QStringLiteral("tests"), tests}};
    if (log.truncation)
        root.insert(QStringLiteral("truncated"), *log.truncation);
    if (report.audio) {
        const AudioReport& audio = *report.audio;
        const AudioAgreement& agreement = audio.agreement;
        const int rate = audio.recording.rate;
        QJsonArray missing;
        for (const auto& beep : agreement.missing)
            missing.append(QJsonObject{{QStringLiteral("test"), beep.test},
                                       {QStringLiteral("shuttle"), beep.shuttle},
                                       {QStringLiteral("due_s"), beep.expectedSeconds}});
        QJsonArray strays;
        for (const double at : agreement.strays)
            strays.append(at);
        QJsonArray onsets;
        for (const std::int64_t onset : audio.recording.onsets)
            onsets.append(static_cast<double>(onset));
        root.insert(
            QStringLiteral("audio"),
            QJsonObject{
                {QStringLiteral("file"), audio.recording.path},
                {QStringLiteral("rate_hz"), rate},
                {QStringLiteral("channels"), audio.recording.channels},
                {QStringLiteral("frames"), static_cast<double>(audio.recording.frames)},
                {QStringLiteral("onsets_frames"), onsets},
                {QStringLiteral("expected_beeps"), agreement.expected},
                {QStringLiteral("heard_beeps"), agreement.heard},
                {QStringLiteral("pauses"), agreement.pauses},
                {QStringLiteral("intervals"), static_cast<int>(agreement.intervals.size())},
                {QStringLiteral("median_error_ms"), agreement.medianErrorMs},
                {QStringLiteral("median_error_samples"), samples(agreement.medianErrorMs, rate)},
                {QStringLiteral("max_error_ms"), agreement.maxErrorMs},
                {QStringLiteral("max_error_samples"), samples(agreement.maxErrorMs, rate)},
                {QStringLiteral("median_against_log_ms"), agreement.medianAgainstLogMs},
                {QStringLiteral("max_against_log_ms"), agreement.maxAgainstLogMs},
                {QStringLiteral("missing"), missing},
                {QStringLiteral("strays_s"), strays},
                {QStringLiteral("agrees"), agreement.agrees}});
    }
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QByteArray csvText(const Report& report) {
    // Decimal numbers are quoted so that a spreadsheet set to ',' decimals
    // takes them as they stand rather than misreading the '.'.
    const auto quotedNumber = [](long double value, int decimals) {
        return QByteArray("\"") + QByteArray::fromStdString(formatFixed(value, 0, decimals)) + '"';
    };
    QByteArray text =
        "test;stage;shuttle in stage;start (s);length (s);error (ms);kick count;x\r\n";
    for (const TestFigures& figures : report.tests)
        for (const LoggedShuttle& shuttle : figures.test->shuttles) {
            text +=
                QByteArray::number(figures.test->number) + ';' + QByteArray::number(shuttle.stage) +
                ';' + QByteArray::number(shuttle.inStage) + ';' +
                quotedNumber(shuttle.startSeconds, 6) + ';' + quotedNumber(shuttle.seconds, 9) +
                ';' + quotedNumber(shuttleErrorMs(shuttle), 6) + ';' +
                QByteArray::number(shuttle.kicks) + ';' + QByteArray::number(shuttle.x) + "\r\n";
        }
    return text;
}

void writeCsv(const QString& path, const Report& report) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(csvText(report)) < 0 || !file.commit())
        throw ReportError(
            QStringLiteral("%1: the table could not be written: %2").arg(path, file.errorString()));
}
