// SPDX-License-Identifier: GPL-3.0-or-later
// kill -9 while marking: every mark the writer was told is committed is in the
// file when it is opened again, in order and as made.
#include "HistoryFixtures.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <map>
#include <ostream>

namespace {

struct CrashCase {
    const char* name;
    int marks;     // the writer stops after this many and waits; 0: marks on till killed
    int killAfter; // kill once this many have been reported
};

void PrintTo(const CrashCase& crash, std::ostream* out) {
    *out << crash.name;
}

class MarkCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(MarkCrash, EveryReportedMarkIsThereAfterKill9) {
    const CrashCase& crash = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.sqlite"));
    MarkedTest made;
    {
        ResultsDatabase database(path);
        made = storeClassWithTest(database);
    }

    QProcess writer;
    writer.start(QStringLiteral(MARK_WRITER),
                 {path, QString::number(made.testId), QString::number(made.pupilIds[1]),
                  QString::number(crash.marks)});
    ASSERT_TRUE(writer.waitForStarted(10000));
    // The writer's count -> the id it was given; only lines it finished
    // printing count.
    std::map<int, qint64> reported;
    QByteArray pending;
    const auto readReports = [&] {
        pending += writer.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(end).split(' ');
            if (words.size() == 2)
                reported[words[1].toInt()] = words[0].toLongLong();
            pending.remove(0, end + 1);
        }
    };
    while (static_cast<int>(reported.size()) < crash.killAfter &&
           writer.state() == QProcess::Running && writer.waitForReadyRead(10000))
        readReports();
    ASSERT_EQ(writer.state(), QProcess::Running) << writer.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    ASSERT_TRUE(writer.waitForFinished(10000));
    EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);
    readReports();
    ASSERT_GE(static_cast<int>(reported.size()), crash.killAfter);

    ResultsDatabase reopened(path);
    const QList<MarkRecord> marks = reopened.marksOf(made.testId);
    std::map<qint64, MarkRecord> stored;
    for (const MarkRecord& mark : marks)
        stored[mark.id] = mark;
    for (const auto& [count, id] : reported) {
        ASSERT_TRUE(stored.count(id)) << "mark " << count << " (id " << id << ") was lost";
        EXPECT_EQ(stored[id].monotonicNs, 1'000'000'000LL * count);
        EXPECT_EQ(stored[id].kind, count % 2 == 0 ? MarkKind::Warning : MarkKind::Out);
        EXPECT_EQ(stored[id].pupilId, made.pupilIds[1]);
    }
    // At most the one mark whose line was cut short by the kill is extra.
    EXPECT_LE(marks.size(), static_cast<qsizetype>(reported.size()) + 1);
    if (crash.marks > 0) {
        EXPECT_EQ(marks.size(), crash.marks);
    }
}

INSTANTIATE_TEST_SUITE_P(History, MarkCrash,
                         ::testing::Values(CrashCase{"AfterTheLastMark", 40, 40},
                                           CrashCase{"WhileMarking", 0, 300}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
