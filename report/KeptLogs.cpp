// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeptLogs.h"

#include "LastLogNote.h"
#include "ReportCommand.h"
#include "ReportError.h"
#include "RunLogReader.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>

namespace {

// "test-2026-12-15T18-20-03.txt", or with "-2", "-3"... on a clash.
const QRegularExpression
    KeptName(QStringLiteral(R"(^test-(\d{4}-\d\d-\d\d)T(\d\d)-(\d\d)-(\d\d)(?:-(\d+))?\.txt$)"));

// One file whose name matched KeptName. The stamp runs from year to second with fixed-width
// fields, so comparing two stamps as text also orders them by time.
struct Kept {
    QString name;
    QString stamp; // "2026-12-15 18:20:03"
    // A name without a numeric suffix counts as 1, so the "-2" file of the same second ranks as
    // the later one.
    int attempt = 1;
};

// Only the names are parsed here and no log is opened, so a damaged log still gets its place in
// the order. Names that don't match the pattern in full are passed over.
std::vector<Kept> keptIn(const QString& folder) {
    std::vector<Kept> kept;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        const QRegularExpressionMatch match = KeptName.match(name);
        if (!match.hasMatch())
            continue;
        kept.push_back({name,
                        match.captured(1) + QLatin1Char(' ') + match.captured(2) +
                            QLatin1Char(':') + match.captured(3) + QLatin1Char(':') +
                            match.captured(4),
                        match.captured(5).isEmpty() ? 1 : match.captured(5).toInt()});
    }
    // Newest first, with the attempt compared as a number: for one second, "-10" comes before
    // "-9", then "-2", and the name without a suffix comes last.
    std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.attempt > b.attempt;
    });
    return kept;
}

// "2 tests, stages reached 5, 12": a test that ran no shuttle reached stage 1.
QString testsAndStages(const RunLogContents& log) {
    QStringList stages;
    for (const LoggedTest& test : log.tests) {
        // Starting from 1 covers a test with no shuttles; otherwise the highest stage among its
        // shuttles wins.
        int reached = 1;
        for (const LoggedShuttle& shuttle : test.shuttles)
            reached = std::max(reached, shuttle.stage);
        stages.append(QString::number(reached));
    }
    // The tab splits the test count and the stages into separate columns, continuing the
    // tab-separated row that listKeptLogs begins.
    const auto count = static_cast<qsizetype>(log.tests.size());
    return (count == 1 ? QStringLiteral("1 test") : QStringLiteral("%1 tests").arg(count)) +
           QLatin1Char('\t') +
           (count == 1 ? QStringLiteral("stage reached ") : QStringLiteral("stages reached ")) +
           stages.join(QStringLiteral(", "));
}

} // namespace

QString programDataFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Beep Test"));
}

QStringList keptLogs(const QString& folder) {
    QStringList paths;
    for (const Kept& kept : keptIn(folder))
        paths.append(QDir(folder).filePath(kept.name));
    return paths;
}

int listKeptLogs(const QString& folder, QTextStream& out, QTextStream& err) {
    const std::vector<Kept> kept = keptIn(folder);
    // Having no kept logs isn't an error: the note goes to err, out stays empty and the status is
    // still a pass.
    if (kept.empty()) {
        err << "beeptest-report: no kept logs in " << folder << '\n';
        return ReportPassed;
    }
    int status = ReportPassed;
    for (const Kept& log : kept) {
        const QString path = QDir(folder).filePath(log.name);
        out << path << '\t' << log.stamp << '\t';
        // The path and stamp are already on the row when the log is read. If reading throws, the
        // row is finished with "cannot be read" and the loop goes on, so one bad log changes the
        // exit status but doesn't hide the others.
        try {
            out << testsAndStages(readRunLog(path)) << '\n';
        } catch (const ReportError& error) {
            out << "cannot be read\n";
            err << "beeptest-report: " << error.message() << '\n';
            status = ReportBadInput;
        }
    }
    return status;
}

QString lastWrittenLog() {
    // A note can outlive its file, so a noted path that no longer exists is returned as empty, and
    // the caller can then fall back to its other places.
    const QString noted = lastLogNoted(programDataFolder());
    return !noted.isEmpty() && QFileInfo::exists(noted) ? noted : QString();
}
