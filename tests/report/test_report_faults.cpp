// SPDX-License-Identifier: GPL-3.0-or-later
// The report's own faults, each with the input that showed it: an output
// named over an input, writes that fail, a recording's header that claims an
// absurd rate, and a log whose path is not UTF-8.
#include "DiskFaults.h"
#include "FileNames.h"
#include "ReportFixtures.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace fixtures;

namespace {

std::string sampleLog() {
    return logStart() + stageLine(1, "9.0") + shuttleLine(9.0002L, 1, 887) +
           shuttleLine(8.9996L, 0, 113) + shuttleLine(9.0001L) + stageLine(1, "9.0");
}

// A log and a recording of it in a folder of their own.
struct Inputs {
    QTemporaryDir dir;
    QString log = dir.filePath(QStringLiteral("test.txt"));
    QString recording = dir.filePath(QStringLiteral("rec.wav"));
    std::string logBytes = sampleLog();
    std::string recordingBytes;
    Inputs() {
        writeFile(log, logBytes);
        Recording beeps;
        beeps.rate = 8000;
        beeps.frames = 8000 * 30;
        beeps.onsets = {8000, 8000 + 72'002, 8000 + 143'998, 8000 + 216'006};
        write(recording, beeps);
        recordingBytes = fileBytes(recording);
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

} // namespace

struct OutputCase {
    const char* name;
    // The arguments after the log; LOG and REC stand for the inputs, and a
    // name is taken within the inputs' folder.
    std::vector<const char*> arguments;
    const char* message;
};
void PrintTo(const OutputCase& row, std::ostream* out) {
    *out << row.name;
}

struct OutputOverInput : ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputOverInput, IsRefusedAndTheInputsStayAsTheyWere) {
    const OutputCase& row = GetParam();
    Inputs inputs;
    ASSERT_EQ(::symlink("test.txt", QFile::encodeName(inputs.path("link.png")).constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(inputs.log).constData(),
                     QFile::encodeName(inputs.path("copy.csv")).constData()),
              0);
    ASSERT_TRUE(QDir(inputs.dir.path()).mkdir(QStringLiteral("sub")));
    QStringList arguments{inputs.log};
    for (const char* argument : row.arguments) {
        const QString text = QString::fromLatin1(argument);
        arguments << (text == QLatin1String("LOG")           ? inputs.log
                      : text == QLatin1String("REC")         ? inputs.recording
                      : text.startsWith(QLatin1String("--")) ? text
                                                             : inputs.path(argument));
    }
    const CommandResult result = runCommand(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    EXPECT_TRUE(result.err.contains(QString::fromLatin1(row.message))) << result.err.toStdString();
    EXPECT_EQ(fileBytes(inputs.log), inputs.logBytes);
    EXPECT_EQ(fileBytes(inputs.recording), inputs.recordingBytes);
    // Nothing beside what was there: the inputs, the link and the second name.
    EXPECT_EQ(QDir(inputs.dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputOverInput,
    ::testing::Values(
        OutputCase{"the table over the log", {"--csv", "LOG"}, "test.txt, which this report reads"},
        OutputCase{"the table over the recording",
                   {"--audio", "REC", "--csv", "REC"},
                   "rec.wav, which this report reads"},
        OutputCase{"the plot over the log through a link", {"--plot", "link.png"}, "link.png: is "},
        OutputCase{
            "the table over a second name of the log", {"--csv", "copy.csv"}, "copy.csv: is "},
        OutputCase{"the table over the log by a longer path",
                   {"--csv", "sub/../test.txt"},
                   "which this report reads"},
        OutputCase{"the table and the plot into one file",
                   {"--csv", "other.svg", "--plot", "other.svg"},
                   "other.svg: is named for two outputs"}),
    [](const auto& row) { return testNameOf(row.param.name); });

struct FailedWriteCase {
    const char* name;
    const char* option;
    const char* file;
    const char* message;
};
void PrintTo(const FailedWriteCase& row, std::ostream* out) {
    *out << row.name;
}

struct FailedWrite : ::testing::TestWithParam<FailedWriteCase> {};

// A file as large as the limit allows is cut short, and QSaveFile's rename
// never happens: the old file of that name stays, and no other is left.
TEST_P(FailedWrite, SaysSoAndLeavesTheOldFile) {
    const FailedWriteCase& row = GetParam();
    Inputs inputs;
    const QString output = inputs.path(row.file);
    writeFile(output, "old");
    CommandResult result;
    {
        const FileSizeLimit limit(64);
        result = runCommand(
            {inputs.log, QString::fromLatin1(row.option), output, QStringLiteral("--json")});
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.contains(output + QStringLiteral(": the ") +
                                    QString::fromLatin1(row.message) +
                                    QStringLiteral(" could not be written: ")))
        << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(QStringLiteral("no file was made or changed")));
    EXPECT_EQ(fileBytes(output), "old");
    const QStringList files = QDir(inputs.dir.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files.size(), 3) << files.join(QLatin1Char(' ')).toStdString(); // log, recording, old
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedWrite,
                         ::testing::Values(FailedWriteCase{"the table", "--csv", "t.csv", "table"},
                                           FailedWriteCase{"a PNG", "--plot", "p.png", "plot"},
                                           FailedWriteCase{"an SVG", "--plot", "p.svg", "plot"},
                                           FailedWriteCase{"the PDF", "--plot", "p.pdf", "report"}),
                         [](const auto& row) { return testNameOf(row.param.name); });

// A device is refused before anything is written: QSaveFile would rename a
// file over it, and a write to /dev/full fails anyway. The text report sent to
// a full standard output is a failure too, in the real program.
TEST(ReportFaults, AFullDeviceOrStandardOutputIsAFailure) {
    Inputs inputs;
    const CommandResult result =
        runCommand({inputs.log, QStringLiteral("--csv"), QStringLiteral("/dev/full")});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.contains(QStringLiteral("/dev/full: is not a regular file")))
        << result.err.toStdString();
    struct stat status {};
    ASSERT_EQ(::stat("/dev/full", &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));

    for (const char* option : {"", "--json"}) {
        SCOPED_TRACE(option);
        QProcess program;
        program.setStandardOutputFile(QStringLiteral("/dev/full"));
        QStringList arguments{inputs.log};
        if (*option != '\0')
            arguments << QString::fromLatin1(option);
        program.start(QStringLiteral(BEEPTEST_REPORT), arguments);
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        EXPECT_TRUE(program.readAllStandardError().contains(
            "beeptest-report: the report could not be written to standard output: "));
    }
}

struct RateCase {
    const char* name;
    std::uint32_t rate;
};
void PrintTo(const RateCase& row, std::ostream* out) {
    *out << row.name;
}

struct AbsurdRate : ::testing::TestWithParam<RateCase> {};

// One flipped byte in the header's rate once asked for gigabytes and ran for
// minutes; now it is refused before any buffer is sized from it.
TEST_P(AbsurdRate, IsRefusedWithAMessage) {
    const RateCase& row = GetParam();
    Inputs inputs;
    std::string bytes = inputs.recordingBytes;
    ASSERT_EQ(bytes.compare(0, 4, "RIFF"), 0);
    ASSERT_EQ(bytes.compare(12, 4, "fmt "), 0);
    for (int i = 0; i < 4; ++i) // the rate, little-endian, at byte 24
        bytes[static_cast<std::size_t>(24 + i)] = static_cast<char>((row.rate >> (8 * i)) & 0xff);
    writeFile(inputs.recording, bytes);
    const CommandResult result =
        runCommand({inputs.log, QStringLiteral("--audio"), inputs.recording});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.contains(inputs.recording +
                                    QStringLiteral(": claims a sample rate of %1 Hz, outside what "
                                                   "recorders make (1000 Hz to 768000 Hz)")
                                        .arg(row.rate)))
        << result.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, AbsurdRate,
                         ::testing::Values(RateCase{"one byte flipped", 8000 + (0x20U << 24)},
                                           RateCase{"just past the highest", 768'001},
                                           RateCase{"below the lowest", 999}),
                         [](const auto& row) { return testNameOf(row.param.name); });

// A folder named in Latin-1 ("Sch\xe4fer"): the log in it is found, in this
// process and through the real program's command line, byte for byte.
TEST(ReportFaults, ALogPathThatIsNotUtf8IsCarriedByteForByte) {
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path()) + "/Sch\xe4"
                                                              "fer";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const QString log = decodeFileName(folder + "/test.txt");
    writeFile(dir.filePath(QStringLiteral("plain.txt")), sampleLog());
    ASSERT_EQ(::rename(QFile::encodeName(dir.filePath(QStringLiteral("plain.txt"))).constData(),
                       (folder + "/test.txt").constData()),
              0);

    const CommandResult result = runCommand({log});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("PASS: all 3 shuttles")));

    QProcess program;
    program.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral(R"sh(exec "$0" "$(printf '%s/Sch\344fer/test.txt' "$1")")sh"),
                   QStringLiteral(BEEPTEST_REPORT), dir.path()});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_TRUE(program.readAllStandardOutput().contains("PASS: all 3 shuttles"));

    // QTemporaryDir cannot name this folder to remove it.
    ::unlink((folder + "/test.txt").constData());
    ::rmdir(folder.constData());
}
