// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

class QTextStream;

// Exit statuses: everything checked agrees; bad input, or an output that could
// not be written; a bad command line; the report was made but a test or the
// recording is outside the tolerance; a test was interrupted (paused), so its
// result is not comparable with others.
enum ReportStatus {
    ReportPassed = 0,
    ReportBadInput = 1,
    ReportNotWritten = 1,
    ReportUsage = 2,
    ReportFailed = 3,
    ReportInterrupted = 4
};

// Where the application writes its log: beside its executable, which is
// installed beside this one; failing that, in the user's data folder.
QStringList defaultLogCandidates(const QString& programFolder);

// The whole command: arguments as QCoreApplication::arguments() gives them.
// Plotting needs a QGuiApplication.
int runReport(const QStringList& arguments, const QString& programFolder, QTextStream& out,
              QTextStream& err);
