// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReportCommand.h"

#include "AudioCheck.h"
#include "KeptLogs.h"
#include "LogKeeping.h"
#include "ReportError.h"
#include "ReportFiles.h"
#include "ReportOutput.h"
#include "RunLogReader.h"
#include "TimingPlot.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>
#include <cmath>

// Turns a command line into one timing report and an exit status. runReport calls makeReport,
// which checks the options, picks a log, reads it, works out figures for each chosen test,
// optionally sets a recording against the log, writes the requested files and prints text or JSON.
// The Report gathers all of this and is handed to each writer, so it has to be complete, heard
// pauses included, before the first output. Command-line mistakes return at once with the usage
// status, while a ReportError thrown along the way ends in one catch as bad input.
QStringList defaultLogCandidates(const QString& programFolder) {
    return {QDir(programFolder).filePath(QStringLiteral("test.txt")),
            QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                .filePath(QStringLiteral("Beep Test/test.txt"))};
}

namespace {

// A pause the recording holds marks its test even where the log shows none.
void markHeardPauses(Report& report) {
    // The caller must have set report.audio first. A pause in a test left out by --test matches no
    // figures and is dropped, and when a test has several pauses only the first listed is kept.
    for (const AudioAgreement::Pause& pause : report.audio->agreement.pausesAt)
        for (TestFigures& figures : report.tests)
            if (figures.test->number == pause.test && !figures.ending.heardPause) {
                // The pause counts shuttles from 1 within its test, so shuttle 1 is index 0. The
                // logged shuttle then supplies the stage and the place within it.
                const LoggedShuttle& shuttle =
                    figures.test->shuttles[static_cast<std::size_t>(pause.shuttle - 1)];
                figures.ending.heardPause = TestEnding::HeardPause{shuttle.stage, shuttle.inStage};
            }
}

int makeReport(const QStringList& arguments, const QString& programFolder, QTextStream& out,
               QTextStream& err) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Reports the timing of the tests in a Beep Test run log (test.txt), and "
                       "checks a recording of the beeps against it.\n\n"
                       "Exit status: 0 when every test kept time (and the recording agrees); "
                       "1 for a log or recording that cannot be read, or an output that cannot "
                       "be written; 2 for a wrong command line; 3 when a shuttle or a beep is off "
                       "the schedule by more than the tolerance; 4 when it kept time but a test "
                       "was interrupted (paused), so its result is not comparable with others."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("LOG"),
                                 QStringLiteral("The run log; by default the log the program "
                                                "last wrote, else the test.txt beside it (or in "
                                                "its data folder)."));
    // The default goes through the same parsing and checks as a typed value, so an absent option
    // yields 1 ms without a special case.
    const QCommandLineOption tolerance(
        QStringLiteral("tolerance"),
        QStringLiteral("How far a shuttle or a beep interval may be off, in ms (default 1)."),
        QStringLiteral("MS"), QStringLiteral("1"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print the figures as JSON instead of text."));
    const QCommandLineOption plot(QStringLiteral("plot"),
                                  QStringLiteral("Draw each shuttle's error into FILE (.png or "
                                                 ".svg, for screens), or write the A4 report with "
                                                 "it (.pdf), for the longest test or --test N."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption csv(QStringLiteral("csv"),
                                 QStringLiteral("Write one row per shuttle into FILE."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption audio(QStringLiteral("audio"),
                                   QStringLiteral("Find the beeps in a recording and set them "
                                                  "against the log."),
                                   QStringLiteral("REC.wav"));
    const QCommandLineOption testOption(QStringLiteral("test"),
                                        QStringLiteral("Report only test N of the log."),
                                        QStringLiteral("N"));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"), QStringLiteral("Name the log's records, and add the kick count "
                                                  "and the runner's x to the CSV."));
    const QCommandLineOption list(
        QStringLiteral("list"),
        QStringLiteral("List the logs kept of earlier runs, newest first: file, date and time, "
                       "tests and stages reached."));
    const QCommandLineOption latest(QStringLiteral("latest"),
                                    QStringLiteral("Report on the newest kept log."));
    parser.addOptions({tolerance, json, plot, csv, audio, testOption, verbose, list, latest});

    // parse() reports a bad option by returning false, where process() would print and exit by
    // itself. The caller keeps control of the streams and the status, which is also why help is
    // handled by hand below.
    if (!parser.parse(arguments)) {
        err << "beeptest-report: " << parser.errorText() << '\n';
        return ReportUsage;
    }
    // Help is answered before any value is checked, so it still prints next to a malformed
    // --tolerance.
    if (parser.isSet(QStringLiteral("help"))) {
        out << parser.helpText();
        return ReportPassed;
    }
    bool numeric = false;
    const double toleranceMs = parser.value(tolerance).toDouble(&numeric);
    if (!numeric || !std::isfinite(toleranceMs) || toleranceMs < 0) {
        err << "beeptest-report: --tolerance takes a number of milliseconds, not \""
            << parser.value(tolerance) << "\"\n";
        return ReportUsage;
    }
    // --latest already picks a log, so naming one beside it counts as asking for two.
    if (parser.positionalArguments().size() > 1 ||
        (parser.isSet(latest) && !parser.positionalArguments().isEmpty())) {
        err << "beeptest-report: one log at a time\n";
        return ReportUsage;
    }
    // Listing ends the run here: no report is made, and options such as --csv or --audio have no
    // effect with it.
    if (parser.isSet(list))
        return listKeptLogs(keptLogFolderIn(programDataFolder()), out, err);

    try {
        QString logPath;
        if (parser.isSet(latest)) {
            // keptLogs sorts newest first, so the front entry is the latest run.
            const QStringList kept = keptLogs(keptLogFolderIn(programDataFolder()));
            if (kept.isEmpty())
                throw ReportError(
                    QStringLiteral("no kept logs in %1").arg(keptLogFolderIn(programDataFolder())));
            logPath = kept.front();
        } else if (parser.positionalArguments().isEmpty() && !lastWrittenLog().isEmpty()) {
            logPath = lastWrittenLog();
        } else if (parser.positionalArguments().isEmpty()) {
            // Reached only when no log was named and the last one written is unknown or gone. The
            // order matters: the test.txt beside the program wins over the one in the data folder.
            const QStringList candidates = defaultLogCandidates(programFolder);
            const auto found =
                std::find_if(candidates.begin(), candidates.end(),
                             [](const QString& path) { return QFileInfo::exists(path); });
            if (found == candidates.end())
                throw ReportError(QStringLiteral("no run log found: neither %1 nor %2 exists; name "
                                                 "the log on the command line")
                                      .arg(candidates[0], candidates[1]));
            logPath = *found;
        } else {
            logPath = parser.positionalArguments().front();
        }

        // Every output path is gathered and checked against the log and the recording before
        // anything is written, since an output opened over its own input would already have
        // destroyed it.
        QStringList outputs;
        for (const QCommandLineOption& option : {csv, plot})
            if (parser.isSet(option))
                outputs << parser.value(option);
        QStringList inputs{logPath};
        if (parser.isSet(audio))
            inputs << parser.value(audio);
        refuseOutputsOverInputs(outputs, inputs);

        const RunLogContents log = readRunLog(logPath);
        // A truncated log is still reported as far as it was read. The warning goes to err, so it
        // doesn't mix with JSON on out, and the exit status reflects it at the end.
        if (log.truncation)
            err << "beeptest-report: " << QFileInfo(logPath).filePath() << ": " << *log.truncation
                << '\n';

        Report report;
        // The report only points at the log, so log has to stay alive and unchanged until the last
        // output is written.
        report.log = &log;
        report.toleranceMs = toleranceMs;
        report.written = logWrittenAt(logPath);
        report.verbose = parser.isSet(verbose);
        if (parser.isSet(testOption)) {
            // Text that isn't a number clears numeric, the flag used earlier for the tolerance.
            // Tests are counted from 1 by their position in the log, so --test 2 takes index 1,
            // and in a log of three tests both 0 and 4 are refused.
            const int wanted = parser.value(testOption).toInt(&numeric);
            if (!numeric || wanted < 1 || wanted > static_cast<int>(log.tests.size())) {
                err << "beeptest-report: " << logPath << " holds tests 1 to " << log.tests.size()
                    << ", not \"" << parser.value(testOption) << "\"\n";
                return ReportUsage;
            }
            report.tests.push_back(
                analyseTest(log.tests[static_cast<std::size_t>(wanted - 1)], toleranceMs));
        } else {
            for (const LoggedTest& test : log.tests)
                report.tests.push_back(analyseTest(test, toleranceMs));
        }

        // The recording is compared with the whole log even under --test, because its beeps have
        // to be matched from the log's start. Pauses are marked now so that the CSV, the plot and
        // the printed report all see them.
        if (parser.isSet(audio)) {
            AudioReport checked;
            checked.recording = findRecordedOnsets(parser.value(audio));
            checked.agreement = compareWithLog(checked.recording, log, toleranceMs);
            report.audio = std::move(checked);
            markHeardPauses(report);
        }
        // Files come before the printed report: if writing one throws a ReportError, nothing has
        // been printed yet. A CSV already finished stays on disk when the plot then fails.
        if (parser.isSet(csv))
            writeCsv(parser.value(csv), report);
        if (parser.isSet(plot)) {
            // Longest means most shuttles, and a tie goes to the earlier test: with 40, 62 and 62
            // shuttles the second is drawn. Under --test N the list holds just that test.
            const auto longest = std::max_element(
                report.tests.begin(), report.tests.end(),
                [](const TestFigures& a, const TestFigures& b) { return a.shuttles < b.shuttles; });
            writePlot(parser.value(plot), report, *longest);
        }

        if (parser.isSet(json))
            out << QString::fromUtf8(jsonReport(report));
        else
            out << textReport(report);

        // Truncation outranks the timing result, so a cut-off log returns bad input even if every
        // shuttle that was read kept time.
        if (log.truncation)
            return ReportBadInput;
        // Without a recording only the shuttles decide. With one, the agreement covers the whole
        // log, so a stray beep in test 2 also fails a report limited to test 1.
        const bool passed =
            std::all_of(report.tests.begin(), report.tests.end(),
                        [](const TestFigures& figures) { return figures.withinTolerance; }) &&
            (!report.audio || report.audio->agreement.agrees);
        if (!passed)
            return ReportFailed;
        // Looked at only once the timing has passed, so a run that is both off schedule and
        // interrupted returns the failure status, not the interrupted one.
        const bool interrupted =
            std::any_of(report.tests.begin(), report.tests.end(),
                        [](const TestFigures& figures) { return figures.ending.interrupted(); });
        return interrupted ? ReportInterrupted : ReportPassed;
    } catch (const ReportError& error) {
        err << "beeptest-report: " << error.message() << '\n';
        return ReportBadInput;
    }
}

} // namespace

// Wraps makeReport so that each of its return paths, help and listing included, goes through the
// same check of the output stream.
int runReport(const QStringList& arguments, const QString& programFolder, QTextStream& out,
              QTextStream& err) {
    const int status = makeReport(arguments, programFolder, out, err);
    // A report that never reached its reader is a failure, a full disk above all.
    out.flush();
    // QTextStream buffers, so a write error may show only after the flush. It then replaces
    // whatever status the report earned, a pass as well as a failure.
    if (out.status() != QTextStream::Ok) {
        // A stream that writes into a string has no device, so the reason is added only when there
        // is one to ask.
        err << "beeptest-report: the report could not be written to standard output"
            << (out.device() != nullptr ? QStringLiteral(": ") + out.device()->errorString()
                                        : QString())
            << '\n';
        return ReportNotWritten;
    }
    return status;
}
