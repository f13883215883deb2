// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportOutput.h"

#include "LogFormat.h"
#include "ReportError.h"
#include "ReportFiles.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Locale-free numbers, as in the log itself.
QString fixed(long double value, int decimals, int width = 0) {
    // formatFixed takes the width before the decimals, the reverse of the order here.
    return QString::fromStdString(formatFixed(value, width, decimals));
}
// The number is formatted without a width first, so that the plus sign sits against the digits and
// the padding goes outside it: 1.5 with 3 decimals and width 8 gives "+1.500" after two spaces.
// Zero gets a plus as well.
QString signedFixed(long double value, int decimals, int width = 0) {
    QString text = fixed(value, decimals);
    if (!text.startsWith(QLatin1Char('-')))
        text.prepend(QLatin1Char('+'));
    return text.rightJustified(width);
}

// For signed errors and drift, where the sign tells the direction; tolerances are printed with
// fixed instead, without a sign.
QString ms(long double value) {
    return signedFixed(value, 3) + QStringLiteral(" ms");
}

// "STOPPED at stage 5, shuttle 3": where a coach's sheet records a test.
QString endingText(const TestFigures& figures) {
    // A completed test is settled first, so the stage and shuttle are read only for a test that
    // ended early. A closed log gets the same position text as a stopped test, with the reason
    // added after it.
    const TestEnding& ending = figures.ending;
    if (ending.kind == TestEnding::Kind::Completed)
        return QStringLiteral("COMPLETED: all 20 stages, %1 shuttles").arg(figures.shuttles);
    const QString closed = ending.kind == TestEnding::Kind::Closed
                               ? QStringLiteral(" (the log ends there: the program was closed "
                                                "during the test)")
                               : QString();
    // Stage 0 means that no shuttle had ended, so there is no position to give.
    if (ending.stage == 0)
        return QStringLiteral("STOPPED before the first shuttle ended") + closed;
    return QStringLiteral("STOPPED at stage %1, shuttle %2").arg(ending.stage).arg(ending.shuttle) +
           closed;
}

// These words are values in the JSON report, where endingText serves readers; changing one changes
// the output format.
QString endingKey(const TestEnding& ending) {
    switch (ending.kind) {
    case TestEnding::Kind::Stopped:
        return QStringLiteral("stopped");
    case TestEnding::Kind::Completed:
        return QStringLiteral("completed");
    case TestEnding::Kind::Closed:
        return QStringLiteral("closed");
    }
    // Reached only if kind holds none of the listed values. With no default in the switch, a
    // compiler can warn when a new kind is left out.
    return {};
}

// Sets what the paused stage ran beside what it should have run, in shuttles and in seconds, so a
// reader can see how much the pause cost. The seconds are rounded to one decimal.
QString interruptionText(const TestEnding::Interruption& where) {
    return QStringLiteral("INTERRUPTED: stage %1 ran %2 shuttles (%3 s) where an undisturbed test "
                          "runs %4 (%5 s): the test was paused, so it is not comparable with "
                          "others")
        .arg(where.stage)
        .arg(where.shuttles)
        .arg(fixed(where.seconds, 1))
        .arg(where.undisturbedShuttles)
        .arg(fixed(where.undisturbedSeconds, 1));
}

// The verdict itself was settled when the figures were made; toleranceMs is only printed here. It
// must be the tolerance the figures were judged by, or the text would name the wrong limit.
QString timingVerdict(const TestFigures& figures, double toleranceMs) {
    const QString tolerance = fixed(toleranceMs, 3) + QStringLiteral(" ms");
    // Comes before the tolerance check, because a test without shuttles has nothing to pass or
    // fail. The JSON report keeps the same rule by setting "pass" only when there are shuttles.
    if (figures.shuttles == 0)
        return QStringLiteral("NO VERDICT: no shuttle was completed");
    if (figures.withinTolerance)
        return QStringLiteral("PASS: all %1 shuttles within %2 of the schedule")
            .arg(figures.shuttles)
            .arg(tolerance);
    return QStringLiteral("FAIL: %1 of %2 shuttles off the schedule by more than %3")
        .arg(figures.outsideTolerance)
        .arg(figures.shuttles)
        .arg(tolerance);
}

// How far a runner moves in the time of an error, at the stage's speed.
long double errorMm(long double errorMs, int stage) {
    // Dividing km/h by 3.6 gives metres per second, which is also millimetres per millisecond. An
    // error of 2 ms at 9 km/h is 2 * 9 / 3.6 = 5 mm. The sign is dropped, so early and late errors
    // both give a distance.
    return std::fabs(errorMs) * speedKmh(stage) / 3.6L;
}

// Needs at least one shuttle: worstShuttle is used as an index without a check, and a negative one
// would become a huge index in the cast. testVerdicts calls this only when the test has shuttles.
QString worstText(const TestFigures& figures, bool verbose) {
    const LoggedShuttle& worst =
        figures.test->shuttles[static_cast<std::size_t>(figures.worstShuttle)];
    // The time given is that of the beep ending the shuttle, hence start plus length. The error
    // keeps its sign in milliseconds but not in millimetres.
    QString text = QStringLiteral("Worst error %1 = %2 mm at %3 km/h: stage %4, shuttle %5, %6 s "
                                  "into the test")
                       .arg(ms(figures.worstErrorMs))
                       .arg(fixed(errorMm(figures.worstErrorMs, worst.stage), 2))
                       .arg(fixed(speedKmh(worst.stage), 1))
                       .arg(worst.stage)
                       .arg(worst.inStage)
                       .arg(fixed(worst.startSeconds + worst.seconds, 3));
    // The record number lets a reader find the shuttle's line in the log, so it is added only to
    // the detailed report.
    if (verbose)
        text += QStringLiteral(" (record %1)").arg(worst.record);
    return text;
}

} // namespace

// Says where the time came from as well, because a file's modification time changes when the file
// is edited or copied without its times, while the time in a kept log's name does not.
QString whenText(const LogTime& written) {
    if (!written.when.isValid())
        return QStringLiteral("unknown");
    return written.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           (written.fromName ? QStringLiteral(" (the kept log's name: when it was last written)")
                             : QStringLiteral(" (when the log file was last written)"));
}

namespace {

// Expresses an error in the recording's own resolution: 0.5 ms at 48000 Hz is 0.5 * 48000 / 1000 =
// 24 samples. The result may be a fraction, which the text shows to one decimal.
double samples(double ms, int rate) {
    return ms * rate / 1000.0;
}

// Reads report.audio without a check, so it may be called only when a recording was compared;
// textReport makes sure of that. The frame count is turned into a double before it is divided by
// the rate, which keeps the fraction: 72000 frames at 48000 Hz are 1.5 s, not 1.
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
    // Without two beeps in a row there is no interval, and a median or maximum of zero would read
    // as perfect agreement.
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
        // The figures above compare what was heard with the schedule; these compare it with the
        // lengths in the log. A large value only here points to the log's time stamps rather than
        // to the beeps.
        text += QStringLiteral("  Heard intervals against the logged lengths: median %1 ms (%2 "
                               "samples), max %3 ms (%4 samples)\n")
                    .arg(fixed(agreement.medianAgainstLogMs, 3))
                    .arg(fixed(samples(agreement.medianAgainstLogMs, rec.rate), 1))
                    .arg(fixed(agreement.maxAgainstLogMs, 3))
                    .arg(fixed(samples(agreement.maxAgainstLogMs, rec.rate), 1));
    }
    QStringList missing;
    // Shuttle 0 stands for the beep that starts a test, which ends no shuttle and so is named by
    // its test alone.
    for (const auto& beep : agreement.missing)
        missing << (beep.shuttle == 0 ? QStringLiteral("start of test %1").arg(beep.test)
                                      : QStringLiteral("test %1 shuttle %2 (due at %3 s)")
                                            .arg(beep.test)
                                            .arg(beep.shuttle)
                                            .arg(fixed(beep.expectedSeconds, 3)));
    text +=
        QStringLiteral("  Missing beeps: %1\n")
            .arg(missing.isEmpty() ? QStringLiteral("none") : missing.join(QStringLiteral(", ")));
    // Strays match no expected beep, so they can be given only by their time and not by a test or
    // shuttle.
    QStringList strays;
    for (const double at : agreement.strays)
        strays << fixed(at, 3) + QStringLiteral(" s");
    text += QStringLiteral("  Stray beeps: %1\n")
                .arg(strays.isEmpty() ? QStringLiteral("none")
                                      : QStringLiteral("at ") + strays.join(QStringLiteral(", ")));
    for (const QString& line : audioVerdicts(report))
        text += QStringLiteral("  %1\n").arg(line);
    return text;
}

} // namespace

// The order matters: textReport puts the first line in the test's heading and the others below it.
// There are at least two lines, the ending and the timing verdict, even for a test without
// shuttles.
QStringList testVerdicts(const Report& report, const TestFigures& figures) {
    QStringList lines{endingText(figures)};
    // At most one INTERRUPTED line is given. An interruption worked out from the log wins over a
    // pause heard in the recording, since it can also say how many shuttles and seconds were run.
    if (figures.ending.interruption)
        lines << interruptionText(*figures.ending.interruption);
    else if (const auto& heard = figures.ending.heardPause)
        lines << QStringLiteral("INTERRUPTED: the recording holds a pause in stage %1, shuttle %2: "
                                "the test is not comparable with others")
                     .arg(heard->stage)
                     .arg(heard->shuttle);
    lines << timingVerdict(figures, report.toleranceMs);
    // worstText needs a worst shuttle to point at, and an empty test has none.
    if (figures.shuttles > 0)
        lines << worstText(figures, report.verbose);
    return lines;
}

// Needs report.audio to be set. Gives two lines, one against the schedule and one against the log,
// which are independent: beeps can be on time while the log's stamps are off by more than the
// tolerance.
QStringList audioVerdicts(const Report& report) {
    const AudioAgreement& agreement = report.audio->agreement;
    const QString tolerance = fixed(report.toleranceMs, 3) + QStringLiteral(" ms");
    QStringList lines;
    // A single missing or stray beep is enough to spoil this verdict even if the intervals are
    // good, so the counts are printed beside the worst interval to show which cause applies.
    if (agreement.onTime)
        lines << QStringLiteral("ON TIME: every beep the log implies was heard, none other, every "
                                "interval within %1 of the schedule")
                     .arg(tolerance);
    else
        lines << QStringLiteral("OFF TIME: %1 missing, %2 stray, worst interval %3 ms off the "
                                "schedule, against a tolerance of %4")
                     .arg(agreement.missing.size())
                     .arg(agreement.strays.size())
                     .arg(fixed(agreement.maxErrorMs, 3))
                     .arg(tolerance);
    if (agreement.agreesWithLog)
        lines << QStringLiteral("LOG AGREES: every heard interval within %1 of its logged length")
                     .arg(tolerance);
    else
        lines << QStringLiteral("LOG DISAGREES: a heard interval is %1 ms off its logged length "
                                "(the log stamps a shuttle when its tick is handled; the beep is "
                                "placed at the tick's deadline)")
                     .arg(fixed(agreement.maxAgainstLogMs, 3));
    return lines;
}

// The log and each test are reached through pointers in the report, so the parsed log must outlive
// it. Sections without content, such as the stage table of an empty test or the recording, are
// left out.
QString textReport(const Report& report) {
    const RunLogContents& log = *report.log;
    QString text;
    text += QStringLiteral("Beep Test timing report\n");
    text += QStringLiteral("Log file: %1\n").arg(QFileInfo(log.path).filePath());
    text += QStringLiteral("Date: %1\n").arg(whenText(report.written));
    text += QStringLiteral("%1 test%2 in the log; counter %3 Hz%4\n")
                .arg(log.tests.size())
                .arg(log.tests.size() == 1 ? QString() : QStringLiteral("s"))
                .arg(fixed(log.counterFrequency, 0))
                .arg(log.precisionTimerOK ? QString() : QStringLiteral(" (no precision timer)"));
    // Mentioned so that the shuttle lines in the log can still be reconciled with the totals of
    // the tests below.
    if (log.shuttlesOutsideTests > 0)
        text += QStringLiteral("%1 shuttle lines come from timers running without a test; they "
                               "are left out\n")
                    .arg(log.shuttlesOutsideTests);
    for (const TestFigures& figures : report.tests) {
        const LoggedTest& test = *figures.test;
        // front and mid(1) below rely on testVerdicts giving the ending first and never an empty
        // list.
        const QStringList verdicts = testVerdicts(report, figures);
        text += QStringLiteral("\nTest %1: %2\n").arg(test.number).arg(verdicts.front());
        if (report.verbose)
            text += QStringLiteral("  Records %1 to %2 of the log\n")
                        .arg(test.startRecord)
                        .arg(test.endRecord);
        for (const QString& line : verdicts.mid(1))
            text += QStringLiteral("  %1\n").arg(line);
        // A test stopped before its first shuttle ended has no stages, and a header without rows
        // would be left standing. The summary line after the table is printed even then.
        if (!figures.stages.empty()) {
            text += QStringLiteral(
                "  Stage  Speed (km/h)  Shuttle time  Shuttles  Mean shuttle time  Worst error\n");
            // Marks the row of the paused stage. Only an interruption worked out from the log does
            // this; a pause merely heard in the recording is told in the verdict lines.
            const auto& interruption = figures.ending.interruption;
            // The widths follow the header's columns, units included: the shuttle time takes 10
            // characters plus " s", the 12 of "Shuttle time", and the worst error 8 plus " ms",
            // the 11 of "Worst error". Change a heading and its width together.
            for (const StageFigures& stage : figures.stages)
                text += QStringLiteral("  %1  %2  %3 s  %4  %5 s  %6 ms%7\n")
                            .arg(stage.stage, 5)
                            .arg(fixed(speedKmh(stage.stage), 1, 12))
                            .arg(fixed(stage.intervalSeconds, 3, 10))
                            .arg(stage.shuttles, 8)
                            .arg(fixed(stage.meanSeconds, 6, 15))
                            .arg(signedFixed(stage.worstErrorMs, 3, 8))
                            .arg(interruption && interruption->stage == stage.stage
                                     ? QStringLiteral("  <- paused")
                                     : QString());
        }
        text += QStringLiteral("  Shuttles: %1; the last beep %2 s into the test (pauses left "
                               "out); drift at the end %3\n")
                    .arg(figures.shuttles)
                    .arg(fixed(figures.durationSeconds, 3))
                    .arg(ms(figures.driftMs));
    }
    if (report.audio)
        text += QLatin1Char('\n') + audioText(report);
    return text;
}

// JSON numbers are doubles here, so the long double figures are cast and keep more digits than the
// text report prints. Units are part of the key names, and QJsonObject sorts its keys, so the
// order of insertion does not show in the output.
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
                {QStringLiteral("speed_kmh"), static_cast<double>(speedKmh(stage.stage))},
                {QStringLiteral("shuttles"), stage.shuttles},
                {QStringLiteral("mean_length_s"), static_cast<double>(stage.meanSeconds)},
                {QStringLiteral("worst_error_ms"), static_cast<double>(stage.worstErrorMs)}});
        // "pass" needs at least one shuttle, so an empty test reads false where the text report
        // says NO VERDICT; a reader can tell the two apart by "shuttles" being 0.
        QJsonObject object{
            {QStringLiteral("test"), test.number},
            {QStringLiteral("start_record"), test.startRecord},
            {QStringLiteral("end_record"), test.endRecord},
            {QStringLiteral("ended"), endingKey(figures.ending)},
            {QStringLiteral("last_stage"), figures.ending.stage},
            {QStringLiteral("last_shuttle"), figures.ending.shuttle},
            {QStringLiteral("interrupted"), figures.ending.interrupted()},
            {QStringLiteral("stages"), stages},
            {QStringLiteral("shuttles"), figures.shuttles},
            {QStringLiteral("duration_s"), static_cast<double>(figures.durationSeconds)},
            {QStringLiteral("drift_ms"), static_cast<double>(figures.driftMs)},
            {QStringLiteral("worst_error_ms"), static_cast<double>(figures.worstErrorMs)},
            {QStringLiteral("outside_tolerance"), figures.outsideTolerance},
            {QStringLiteral("pass"), figures.shuttles > 0 && figures.withinTolerance}};
        // The key is left out, not set to null, when the log shows no interruption, so readers
        // must test for its presence.
        if (const auto& where = figures.ending.interruption)
            object.insert(
                QStringLiteral("interruption"),
                QJsonObject{{QStringLiteral("stage"), where->stage},
                            {QStringLiteral("shuttles"), where->shuttles},
                            {QStringLiteral("undisturbed_shuttles"), where->undisturbedShuttles},
                            {QStringLiteral("seconds"), static_cast<double>(where->seconds)},
                            {QStringLiteral("undisturbed_seconds"),
                             static_cast<double>(where->undisturbedSeconds)}});
        // A negative index means there is no worst shuttle. The check must come before the cast to
        // an unsigned type, and "worst" is then missing from the object.
        if (figures.worstShuttle >= 0) {
            const LoggedShuttle& worst =
                test.shuttles[static_cast<std::size_t>(figures.worstShuttle)];
            object.insert(
                QStringLiteral("worst"),
                QJsonObject{
                    {QStringLiteral("stage"), worst.stage},
                    {QStringLiteral("shuttle"), worst.inStage},
                    {QStringLiteral("error_ms"), static_cast<double>(figures.worstErrorMs)},
                    {QStringLiteral("error_mm"),
                     static_cast<double>(errorMm(figures.worstErrorMs, worst.stage))},
                    {QStringLiteral("speed_kmh"), static_cast<double>(speedKmh(worst.stage))},
                    {QStringLiteral("time_into_test_s"),
                     static_cast<double>(worst.startSeconds + worst.seconds)}});
        }
        tests.append(object);
    }
    // "log" keeps the path as it was given to the report and "log_file" only its last part. The
    // date is an empty string when the time is not known.
    QJsonObject root{
        {QStringLiteral("log"), log.path},
        {QStringLiteral("log_file"), QFileInfo(log.path).fileName()},
        {QStringLiteral("date"),
         report.written.when.isValid() ? report.written.when.toString(Qt::ISODate) : QString()},
        {QStringLiteral("date_from"),
         report.written.fromName ? QStringLiteral("kept log's name") : QStringLiteral("file time")},
        {QStringLiteral("counter_frequency_hz"), static_cast<double>(log.counterFrequency)},
        {QStringLiteral("precision_timer_ok"), log.precisionTimerOK},
        {QStringLiteral("tolerance_ms"), report.toleranceMs},
        {QStringLiteral("shuttles_outside_tests"), log.shuttlesOutsideTests},
        {QStringLiteral("tests"), tests}};
    // Present only for a log that was cut short, so its mere presence is the signal.
    if (log.truncation)
        root.insert(QStringLiteral("truncated"), *log.truncation);
    // The whole "audio" object is absent when no recording was compared.
    if (report.audio) {
        const AudioReport& audio = *report.audio;
        const AudioAgreement& agreement = audio.agreement;
        const int rate = audio.recording.rate;
        QJsonArray missing;
        // Shuttle 0 marks a test's starting beep here too; the text report spells that out, while
        // a reader of the JSON has to know it.
        for (const auto& beep : agreement.missing)
            missing.append(QJsonObject{{QStringLiteral("test"), beep.test},
                                       {QStringLiteral("shuttle"), beep.shuttle},
                                       {QStringLiteral("due_s"), beep.expectedSeconds}});
        QJsonArray strays;
        for (const double at : agreement.strays)
            strays.append(at);
        // Onsets are frame positions, not seconds, so they keep the recording's full resolution:
        // frame 96000 at a "rate_hz" of 48000 is 2 s. A double holds whole numbers exactly up to
        // 2^53, far beyond a recording's length in frames.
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

// One row per shuttle, with the tests following one another in a single table; the first column
// tells them apart. Fields are separated by semicolons, which leaves the comma free for
// spreadsheets that use it as the decimal sign.
QByteArray csvText(const Report& report) {
    // Decimal numbers are quoted so that a spreadsheet set to ',' decimals
    // takes them as they stand rather than misreading the '.'.
    const auto quotedNumber = [](long double value, int decimals) {
        // A width of 0 asks for no padding, which would otherwise end up inside the quotes.
        return QByteArray("\"") + QByteArray::fromStdString(formatFixed(value, 0, decimals)) + '"';
    };
    // The time into the test is at the beep that ends the shuttle.
    QByteArray text = "test;stage;shuttle;speed (km/h);time into the test (s);shuttle time (s);"
                      "error (ms)";
    // The verbose columns are added here and again in each row below; both places must change
    // together, or the cells no longer stand under their headings.
    text += report.verbose ? ";kick count;x\r\n" : "\r\n";
    for (const TestFigures& figures : report.tests)
        for (const LoggedShuttle& shuttle : figures.test->shuttles) {
            // The fields follow the order of the header. Whole numbers go unquoted, as they hold
            // no decimal point to be misread. The shuttle time has 9 decimals, so that nanoseconds
            // survive, and the other times and errors 6.
            text += QByteArray::number(figures.test->number) + ';' +
                    QByteArray::number(shuttle.stage) + ';' + QByteArray::number(shuttle.inStage) +
                    ';' + quotedNumber(speedKmh(shuttle.stage), 2) + ';' +
                    quotedNumber(shuttle.startSeconds + shuttle.seconds, 6) + ';' +
                    quotedNumber(shuttle.seconds, 9) + ';' +
                    quotedNumber(shuttleErrorMs(shuttle), 6);
            if (report.verbose)
                text +=
                    ';' + QByteArray::number(shuttle.kicks) + ';' + QByteArray::number(shuttle.x);
            text += "\r\n";
        }
    return text;
}

// The table is built in full before the file is opened, so only the writing itself can fail
// halfway. A count short of the full size, or the -1 of a failed write, makes the callback return
// false, and saveFile then throws a ReportError and leaves an existing file as it was.
void writeCsv(const QString& path, const Report& report) {
    const QByteArray text = csvText(report);
    saveFile(path, QStringLiteral("table"),
             [&](QIODevice& device) { return device.write(text) == text.size(); });
}
