// SPDX-License-Identifier: GPL-3.0-or-later
// The kept logs of earlier runs as the report lists them and reports on the
// newest, and the log the program last wrote as the report's default.
#include "DataHome.h"
#include "LastLogNote.h"
#include "ReportFixtures.h"

#include <QDir>
#include <QTemporaryDir>

using namespace fixtures;

namespace {

const std::string Stop = stageLine(1, "9.0");

// An undisturbed test stopped after the first shuttle of stage `reached`: each
// minute's stage line comes before the shuttle that runs across it.
std::string testTo(int reached) {
    std::string test = stageLine(1, "9.0");
    std::int64_t minuteMs = 60'000;
    for (const ScheduledShuttle& shuttle : wholeTest()) {
        if (shuttle.stage > reached || (shuttle.stage == reached && shuttle.inStage > 1))
            break;
        if (shuttle.endMs > minuteMs) {
            const int next = static_cast<int>(minuteMs / 60'000) + 1;
            test += stageLine(
                next, QString::number(ScheduleMs[static_cast<std::size_t>(next)] / 1000.0, 'f', 1)
                          .toStdString()
                          .c_str());
            minuteMs += 60'000;
        }
        test += shuttleLine(
            static_cast<long double>(ScheduleMs[static_cast<std::size_t>(shuttle.stage)]) / 1000);
    }
    return test + Stop;
}

} // namespace

TEST(KeptLogs, TheListShowsEachKeptLogNewestFirstWithItsTestsAndStages) {
    const DataHome data;
    ASSERT_TRUE(QDir().mkpath(data.kept()));
    const auto keep = [&](const char* name, const std::string& bytes) {
        writeFile(data.kept() + "/" + QString::fromLatin1(name), bytes);
    };
    keep("test-2026-12-14T09-00-00.txt", logStart() + testTo(2));
    keep("test-2026-12-15T18-20-03.txt", logStart() + testTo(1) + testTo(3));
    // Kept later in the same second: the suffix counts, as a number.
    keep("test-2026-12-15T18-20-03-2.txt", logStart() + stageLine(1, "9.0") + Stop);
    keep("test-2026-12-15T18-20-03-10.txt", logStart() + testTo(4) + testTo(1) + testTo(2));
    keep("test-2026-12-16T07-00-00.txt", "not a log\r\n");
    keep("notes.txt", logStart() + testTo(1)); // not one the program keeps

    const CommandResult result = runCommand({QStringLiteral("--list")});
    const QString kept = data.kept() + "/";
    EXPECT_EQ(result.out,
              kept + "test-2026-12-16T07-00-00.txt\t2026-12-16 07:00:00\tcannot be read\n" + kept +
                  "test-2026-12-15T18-20-03-10.txt\t2026-12-15 18:20:03\t3 tests\t"
                  "stages reached 4, 1, 2\n" +
                  kept +
                  "test-2026-12-15T18-20-03-2.txt\t2026-12-15 18:20:03\t1 test\t"
                  "stage reached 1\n" +
                  kept +
                  "test-2026-12-15T18-20-03.txt\t2026-12-15 18:20:03\t2 tests\t"
                  "stages reached 1, 3\n" +
                  kept +
                  "test-2026-12-14T09-00-00.txt\t2026-12-14 09:00:00\t1 test\t"
                  "stage reached 2\n");
    EXPECT_TRUE(result.err.contains(kept + "test-2026-12-16T07-00-00.txt: is not a run log"))
        << result.err.toStdString();
    EXPECT_EQ(result.status, 1) << "a log that cannot be read is bad input";

    // The newest, even when it cannot be read: the user hears why.
    CommandResult latest = runCommand({QStringLiteral("--latest")});
    EXPECT_EQ(latest.status, 1);
    EXPECT_TRUE(latest.err.contains(kept + "test-2026-12-16T07-00-00.txt"))
        << latest.err.toStdString();
    QFile::remove(kept + "test-2026-12-16T07-00-00.txt");
    latest = runCommand({QStringLiteral("--latest")});
    EXPECT_EQ(latest.status, 0) << latest.err.toStdString();
    EXPECT_TRUE(latest.out.contains(QStringLiteral("Log file: ") + kept +
                                    "test-2026-12-15T18-20-03-10.txt\n"))
        << latest.out.toStdString();
    EXPECT_EQ(latest.out, runCommand({kept + "test-2026-12-15T18-20-03-10.txt"}).out)
        << "the same report as for the file named";

    EXPECT_EQ(
        runCommand({QStringLiteral("--latest"), kept + "test-2026-12-14T09-00-00.txt"}).status, 2)
        << "one log at a time";
}

TEST(KeptLogs, WithNoKeptLogTheUserIsToldWhere) {
    const DataHome data;
    const CommandResult list = runCommand({QStringLiteral("--list")});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "");
    EXPECT_EQ(list.err, "beeptest-report: no kept logs in " + data.kept() + "\n");
    const CommandResult latest = runCommand({QStringLiteral("--latest")});
    EXPECT_EQ(latest.status, 1);
    EXPECT_EQ(latest.err, "beeptest-report: no kept logs in " + data.kept() + "\n");
}

// Without a LOG the report reads the log the program noted it last wrote,
// even when an older one lies beside the program; with no note, or a note of
// a log since removed, it looks beside the program as before.
TEST(KeptLogs, TheDefaultLogIsTheOneTheProgramLastWrote) {
    const DataHome data;
    QTemporaryDir programFolder, elsewhere;
    const QString beside = programFolder.filePath(QStringLiteral("test.txt"));
    const QString last = elsewhere.filePath(QStringLiteral("test.txt"));
    writeFile(beside, logStart() + testTo(1));
    writeFile(last, logStart() + testTo(2));

    struct Row {
        const char* name;
        bool note;
        bool lastExists;
        QString read;
    };
    const Row rows[] = {
        {"the last log noted", true, true, last},
        {"no note", false, true, beside},
        {"the noted log since removed", true, false, beside},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(data.programFolder() + "/" + LastLogNoteName);
        if (row.note) {
            ASSERT_TRUE(noteLastLog(data.programFolder(), last));
        }
        if (!row.lastExists)
            QFile::remove(last);
        const CommandResult result = runCommand({}, programFolder.path());
        EXPECT_EQ(result.status, 0) << result.err.toStdString();
        EXPECT_TRUE(result.out.contains(QStringLiteral("Log file: ") + row.read + "\n"))
            << result.out.toStdString();
    }
}

// The note carries the path byte for byte, whatever the folder's encoding.
TEST(KeptLogs, TheNoteKeepsAPathNamedInAnyEncoding) {
    QTemporaryDir data;
    const QString path = decodeFileName("/media/stick/Pr\xe4sentation/test.txt");
    ASSERT_TRUE(noteLastLog(data.path(), path));
    EXPECT_EQ(encodeFileName(lastLogNoted(data.path())), encodeFileName(path));
    EXPECT_EQ(lastLogNoted(data.filePath(QStringLiteral("none"))), "");
}
