// SPDX-License-Identifier: GPL-3.0-or-later
// The exports a coach hands on: the CSV for a spreadsheet, byte for byte, and
// the A4 class sheet read back with poppler's pdftotext; a write that fails
// leaves no file, or the one there before, never half of one.
#include "ClassSheetPdf.h"
#include "DiskFaults.h"
#include "HistoryError.h"
#include "HistoryFixtures.h"
#include "ResultsCsv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <ostream>

namespace {

// Builds small class sheets in memory, hands them to the CSV and PDF writers and checks what comes
// out. The CSV text is compared as bytes, while the PDF is written to a temporary folder, searched
// for its page sizes and then turned back into text by an outside program. The last suite runs
// both writers into the same two failures, a file size limit and a missing folder, and looks at
// what is left on disk. The sheets share one class, start time and verdict, so expected strings in
// several tests depend on those values.
const QString Verdict = QStringLiteral(
    "Every shuttle ended within 0.4 ms of its beep; the beeps drifted 0.1 ms over the whole "
    "test; one pause of 12 s.");

// Works out the distance at 20 m a shuttle, so 51 shuttles give 1020 m. Score and shuttle count
// are taken as given and not checked against each other.
SheetRow rowOf(const QString& name, const QString& score, int shuttles, double speed,
               std::optional<double> vo2max, const QString& id = {}) {
    return {name, id, {1, 1, score, shuttles, shuttles * 20, speed, vo2max}};
}

// The class and start time here are repeated as literal text in the CSV and PDF checks; change
// them together.
TestSheet sheetOf(const QList<SheetRow>& rows) {
    return {QStringLiteral("7b"), QDateTime(QDate(2026, 12, 15), QTime(10, 30)), Verdict, rows};
}

TEST(ResultsCsv, WholeFileAsASpreadsheetReadsItInAnyLocale) {
    // A locale with ',' decimals must not reach the numbers.
    const QLocale before;
    // German would write 11.5 as 11,5, and the comma would split the field in two. The default
    // locale is shared by the whole process, so it is put back right after the call, before it can
    // reach other tests.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QByteArray csv = resultsCsv(sheetOf({
        rowOf(QStringLiteral("Anna Müller"), QStringLiteral("7.4"), 51, 11.5, 46.08,
              QStringLiteral("S-17")),
        rowOf(QStringLiteral("Ben Okafor"), QStringLiteral("3.10"), 25, 9.5, std::nullopt),
    }));
    QLocale::setDefault(before);
    // The score stays text: 3.10 is stage 3, shuttle 10, and as a number it would shrink to 3.1.
    // The VO2max 46.08 is rounded to 46.1, and a missing ID or VO2max leaves an empty field, so
    // the columns do not shift.
    EXPECT_EQ(csv.toStdString(),
              "Class,Test started,Name,ID,Score,Stage,Shuttle,Shuttles,Distance (m),Speed (km/h),"
              "VO2max (ml/kg/min)\r\n"
              "7b,2026-12-15 10:30,Anna M\xc3\xbcller,S-17,7.4,7,4,51,1020,11.5,46.1\r\n"
              "7b,2026-12-15 10:30,Ben Okafor,,3.10,3,10,25,500,9.5,\r\n");
}

struct NameCase {
    const char* name;
    QString pupil;
    // Written as UTF-8 escapes. A \x escape swallows every hex digit after it, so a name with a
    // letter from a to f right after an umlaut needs its literal split in two.
    QByteArray field; // as it must appear in the file
};

void PrintTo(const NameCase& nameCase, std::ostream* out) {
    *out << nameCase.name;
}

class CsvName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CsvName, IsQuotedOnlyWhenItMustBe) {
    const NameCase& nameCase = GetParam();
    const QByteArray csv =
        resultsCsv(sheetOf({rowOf(nameCase.pupil, QStringLiteral("7.4"), 51, 11.5, 46.08)}));
    // Cuts off the header at the first CR LF. The rest is compared whole, so an extra row or a
    // missing line end would fail too.
    const QByteArray row = csv.mid(csv.indexOf("\r\n") + 2);
    EXPECT_EQ(row.toStdString(),
              ("7b,2026-12-15 10:30," + nameCase.field + ",,7.4,7,4,51,1020,11.5,46.1\r\n")
                  .toStdString());
}

// A comma, a quote or a line break calls for quotes round the field, and quotes inside are
// doubled: Jo "JJ" Jones becomes "Jo ""JJ"" Jones". Umlauts, a hyphen and a leading space do not,
// and the space must be kept.
INSTANTIATE_TEST_SUITE_P(
    History, CsvName,
    ::testing::Values(
        NameCase{"Plain", QStringLiteral("Ben Okafor"), "Ben Okafor"},
        NameCase{"Comma", QStringLiteral("Smith, John"), "\"Smith, John\""},
        NameCase{"Quotes", QStringLiteral("Jo \"JJ\" Jones"), "\"Jo \"\"JJ\"\" Jones\""},
        NameCase{"CommaAndQuotes", QStringLiteral("O'Neil, \"Red\""), "\"O'Neil, \"\"Red\"\"\""},
        NameCase{"Umlauts", QStringLiteral("Jürgen Weiß-Öztürk"),
                 "J\xc3\xbcrgen Wei\xc3\x9f-\xc3\x96zt\xc3\xbcrk"},
        NameCase{"UmlautsAndComma", QStringLiteral("Müller, Zoë"), "\"M\xc3\xbcller, Zo\xc3\xab\""},
        NameCase{"LineBreak", QStringLiteral("Ann\nLee"), "\"Ann\nLee\""},
        NameCase{"LeadingSpace", QStringLiteral(" Mia"), " Mia"}),
    [](const auto& row) { return std::string(row.param.name); });

struct PdfCase {
    const char* name;
    QList<SheetRow> rows;
    // A lower bound only, so a change in row height or margins need not break the test.
    int minimumPages;
};

void PrintTo(const PdfCase& pdfCase, std::ostream* out) {
    *out << pdfCase.name;
}

QList<SheetRow> longClass() {
    QList<SheetRow> rows;
    // Gives 70 rows that differ in name, score and figures, eight scores to a stage. Row 0 is
    // Pupil 00 with score 2.1 and 10 shuttles; row 69 is Pupil 69 with 10.6, 79 shuttles and a
    // VO2max of 64.5.
    for (int i = 0; i < 70; ++i)
        rows << rowOf(QStringLiteral("Pupil %1 Ødegård").arg(i, 2, 10, QLatin1Char('0')),
                      QStringLiteral("%1.%2").arg(2 + i / 8).arg(1 + i % 8), 10 + i, 9.0,
                      30.0 + i / 2.0);
    return rows;
}

class ClassSheet : public ::testing::TestWithParam<PdfCase> {};

TEST_P(ClassSheet, A4PortraitPagesHoldingEveryPupilsFigures) {
    const PdfCase& pdfCase = GetParam();
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("7b.pdf"));
    const TestSheet sheet = sheetOf(pdfCase.rows);
    writeClassSheetPdf(path, sheet);

    // Latin-1 turns each byte into one character, so the binary parts of the PDF pass through
    // without decoding errors and the page entries can be searched as text.
    const QString pdf = QString::fromLatin1(fileBytes(path));
    ASSERT_TRUE(pdf.startsWith(QStringLiteral("%PDF-")));
    // A4 is 210 x 297 mm: 595.28 x 841.89 points, portrait.
    const QRegularExpression mediaBox(
        QStringLiteral(R"(/MediaBox\s*\[\s*0\s+0\s+([0-9.]+)\s+([0-9.]+)\s*\])"));
    int pages = 0;
    // Counts pages by their MediaBox entries. If none were found the loop would check nothing, but
    // pages would stay 0 and fall short of the minimum, which is at least 1.
    for (auto match = mediaBox.globalMatch(pdf); match.hasNext(); ++pages) {
        const auto box = match.next();
        // One point is about 0.35 mm, enough for rounding; a landscape page has the two sides
        // swapped and fails.
        EXPECT_NEAR(box.captured(1).toDouble(), 595.28, 1.0);
        EXPECT_NEAR(box.captured(2).toDouble(), 841.89, 1.0);
    }
    EXPECT_GE(pages, pdfCase.minimumPages);

    QProcess reader;
    // The -layout option keeps a table row on one line, which the row check below relies on, and
    // the final dash sends the text to standard output.
    reader.start(pdftotext, {QStringLiteral("-layout"), QStringLiteral("-enc"),
                             QStringLiteral("UTF-8"), path, QStringLiteral("-")});
    ASSERT_TRUE(reader.waitForFinished(30000));
    ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    const QString text = QString::fromUtf8(reader.readAllStandardOutput());
    // Folds line breaks and runs of spaces into single spaces, so the verdict is found even where
    // the page wraps it. The table check uses the unfolded text, since there the line ends matter.
    const QString flowing = text.simplified();
    EXPECT_TRUE(flowing.contains(QStringLiteral("7b"))) << text.toStdString();
    EXPECT_TRUE(flowing.contains(QStringLiteral("Tuesday 15 December 2026 at 10:30")))
        << text.toStdString();
    EXPECT_TRUE(flowing.contains(Verdict)) << text.toStdString();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const SheetRow& row : sheet.rows) {
        // One line of the table: the name, then score, shuttles, distance, VO2max.
        const QString vo2max =
            row.result.vo2max ? QString::number(*row.result.vo2max, 'f', 1) : QStringLiteral("–");
        // For Anna Müller this asks for a line with the name, 7.4, 51, 1020 m and 46.1, and
        // nothing else. Escaping keeps the dot in 7.4 from matching any character, and the anchors
        // reject a line with extra text.
        const QRegularExpression line(QStringLiteral(R"(^\s*%1\s+%2\s+%3\s+%4 m\s+%5\s*$)")
                                          .arg(QRegularExpression::escape(row.pupilName),
                                               QRegularExpression::escape(row.result.score))
                                          .arg(row.result.shuttles)
                                          .arg(row.result.distanceM)
                                          .arg(QRegularExpression::escape(vo2max)));
        EXPECT_TRUE(lines.indexOf(line) >= 0)
            << "no table line for " << row.pupilName.toStdString() << " in\n"
            << text.toStdString();
    }
}

// The short class brings a score with two-digit parts, a name with a comma, which needs no quotes
// here, and a pupil without a VO2max.
INSTANTIATE_TEST_SUITE_P(
    History, ClassSheet,
    ::testing::Values(
        PdfCase{
            "AClassOfThree",
            {rowOf(QStringLiteral("Anna Müller"), QStringLiteral("7.4"), 51, 11.5, 46.08),
             rowOf(QStringLiteral("Smith, John"), QStringLiteral("10.11"), 105, 13.0, 58.2),
             rowOf(QStringLiteral("Ben Okafor"), QStringLiteral("3.10"), 25, 9.5, std::nullopt)},
            1},
        PdfCase{"ALongClassOverPages", longClass(), 2}),
    [](const auto& row) { return std::string(row.param.name); });

// An export that cannot be written, and the way it fails.
struct ExportFault {
    const char* name;
    std::function<void(const QString& path, const TestSheet& sheet)> write;
    bool sizeLimit; // true: a file size limit cuts the write; false: the folder is missing
};

void PrintTo(const ExportFault& fault, std::ostream* out) {
    *out << fault.name;
}

class ExportRefused : public ::testing::TestWithParam<ExportFault> {};

// Both writers must throw HistoryError with the path in the message. Where an old export exists it
// must survive unchanged, and where the folder is missing it must not be created.
TEST_P(ExportRefused, LeavesTheFileThereBeforeAndSaysWhy) {
    const ExportFault& fault = GetParam();
    QTemporaryDir dir;
    const TestSheet sheet = sheetOf(longClass());
    QString path = dir.filePath(QStringLiteral("7b.out"));
    const QByteArray old = "the export of last term\n";
    if (fault.sizeLimit) {
        // The 24 old bytes are written and the file closed before the limit is set, so the limit
        // meets only the new export, which is far longer with its 70 rows.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
    } else {
        path = dir.filePath(QStringLiteral("no such folder/7b.out"));
    }

    std::optional<HistoryError> error;
    {
        // Lives only in this block, round the write, so the checks and gtest's own output come
        // after it is gone. It stays empty for the missing folder.
        std::optional<FileSizeLimit> limit;
        if (fault.sizeLimit)
            limit.emplace(200);
        try {
            fault.write(path, sheet);
        } catch (const HistoryError& e) {
            error = e;
        }
    }
    ASSERT_TRUE(error) << "written without complaint";
    const QString message = error->message();
    EXPECT_TRUE(message.contains(path)) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Nothing was exported"))) << message.toStdString();
    if (fault.sizeLimit) {
        EXPECT_TRUE(message.contains(QStringLiteral("too large"))) << message.toStdString();
        EXPECT_EQ(fileBytes(path), old);
        // Hidden files are listed as well, so a temporary file left behind by the writer would
        // show up here.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("7b.out")});
    } else {
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(path).absolutePath()));
    }
}

// The two wrappers give both writers the one signature that ExportFault::write expects.
const auto WriteCsv = [](const QString& path, const TestSheet& sheet) {
    writeResultsCsv(path, sheet);
};
const auto WritePdf = [](const QString& path, const TestSheet& sheet) {
    writeClassSheetPdf(path, sheet);
};

INSTANTIATE_TEST_SUITE_P(History, ExportRefused,
                         ::testing::Values(ExportFault{"CsvCutShort", WriteCsv, true},
                                           ExportFault{"CsvIntoAMissingFolder", WriteCsv, false},
                                           ExportFault{"PdfCutShort", WritePdf, true},
                                           ExportFault{"PdfIntoAMissingFolder", WritePdf, false}),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
