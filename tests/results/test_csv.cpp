// SPDX-License-Identifier: GPL-3.0-or-later
#include "CsvReader.h"
#include "CsvWriter.h"
#include "ResultsExport.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

// Checks the CSV code from both ends: reading text into records, guessing the delimiter, decoding
// bytes, and writing fields and whole result tables. The reading cases sit in one table that a
// parameterised test walks row by row; the other tests carry their own data. The last test reads
// the written results back, so writer and reader must agree on quoting.
struct ReadRow {
    const char* name;
    const char* text;
    char16_t delimiter;
    std::vector<std::pair<int, QStringList>> records; // line, fields
    // Sparse: a record whose line is not listed must have no error. A faulty record still appears
    // in `records` with the fields that could be read.
    std::vector<std::pair<int, QString>> errors;      // line of a record with an error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// ReadRow.
void PrintTo(const ReadRow& row, std::ostream* os) {
    *os << row.name;
}

// clang-format off
const ReadRow ReadRows[] = {
    {"Plain", "a,b,c\n1,2,3\n", u',',
     {{1, {"a", "b", "c"}}, {2, {"1", "2", "3"}}}, {}},
    {"CrLfAndNoFinalBreak", "a;b\r\n1;2", u';',
     {{1, {"a", "b"}}, {2, {"1", "2"}}}, {}},
    {"OldMacBreaks", "a,b\r1,2\r", u',',
     {{1, {"a", "b"}}, {2, {"1", "2"}}}, {}},
    {"QuotedDelimiterAndEscapedQuotes", "name,x\n\"Smith, John\",\"say \"\"hi\"\"\"\n", u',',
     {{1, {"name", "x"}}, {2, {"Smith, John", "say \"hi\""}}}, {}},
    {"LineBreakInsideQuotes", "a,b\n\"two\nlines\",x\nc,d\n", u',',
     {{1, {"a", "b"}}, {2, {"two\nlines", "x"}}, {4, {"c", "d"}}}, {}},
    {"BlankAndDelimiterOnlyLinesSkipped", "a;b\n\n;;\n   \n1;2\n", u';',
     {{1, {"a", "b"}}, {5, {"1", "2"}}}, {}},
    {"TabsKeepCommas", "a\tb\nx, y\tz\n", u'\t',
     {{1, {"a", "b"}}, {2, {"x, y", "z"}}}, {}},
    {"EmptyFieldsKept", "a,,c,\n", u',',
     {{1, {"a", "", "c", ""}}}, {}},
    {"SpacesAroundQuotes", "  \"a,b\"  ,c\n", u',',
     {{1, {"a,b", "c"}}}, {}},
    {"TextAfterClosingQuote", "a,b\n\"x\"y,z\n1,2\n", u',',
     {{1, {"a", "b"}}, {2, {"x", "z"}}, {3, {"1", "2"}}},
     {{2, "text follows the closing quote of field 1"}}},
    {"UnclosedQuote", "a,b\n1,2\n\"open,3\n4,5\n", u',',
     {{1, {"a", "b"}}, {2, {"1", "2"}}, {3, {"open,3\n4,5\n"}}},
     {{3, "never closed"}}},
};
// clang-format on

class ReadCsv : public ::testing::TestWithParam<ReadRow> {};

TEST_P(ReadCsv, GivesRecordsWithTheirLines) {
    const ReadRow& row = GetParam();
    const QString text = QString::fromUtf8(row.text);
    const auto records = readCsv(text, QChar(row.delimiter));
    // Has to be fatal, because the loop indexes row.records with positions from records.
    ASSERT_EQ(records.size(), row.records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].line, row.records[i].first);
        EXPECT_EQ(records[i].fields, row.records[i].second);
        // Matched by line, not by position, since `errors` skips the good records.
        const auto error = std::find_if(row.errors.begin(), row.errors.end(),
                                        [&](const auto& e) { return e.first == records[i].line; });
        if (error == row.errors.end()) {
            EXPECT_TRUE(records[i].error.isEmpty()) << records[i].error.toStdString();
        } else {
            // Only a fragment of the message is compared, so the wording around it may change.
            EXPECT_TRUE(records[i].error.contains(error->second)) << records[i].error.toStdString();
        }
    }
}

// The row name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Files, ReadCsv, ::testing::ValuesIn(ReadRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DetectDelimiter, CountsOutsideQuotes) {
    EXPECT_EQ(detectDelimiter(u"Name,Sex,Birth date"), u',');
    EXPECT_EQ(detectDelimiter(u"Nachname;Vorname;Geschlecht"), u';');
    EXPECT_EQ(detectDelimiter(u"name\tsex\tage"), u'\t');
    // Counting inside the quotes as well would give two commas against two semicolons; outside
    // them there are no commas.
    EXPECT_EQ(detectDelimiter(u"\"Name, full\";\"Sex, m/f\";Age"), u';');
    // With no delimiter at all, the comma is the fallback.
    EXPECT_EQ(detectDelimiter(u"name"), u',');
}

// The order matters: the bytes of the Utf8 row would also decode as Windows-1252, but to the wrong
// text. A lone FC byte is not valid UTF-8, which leads to the last choice.
TEST(DecodeText, FollowsTheMarkElseUtf8ElseWindows1252) {
    struct Row {
        const char* name;
        QByteArray bytes;
        QString text;
        QString encoding;
    };
    // The UTF-16 row passes its length, 6, because its zero bytes would otherwise end the array
    // early.
    const Row rows[] = {
        {"Utf8Bom", QByteArray("\xEF\xBB\xBFM\xC3\xBCller"), QStringLiteral("Müller"),
         QStringLiteral("UTF-8 with BOM")},
        {"Utf8", QByteArray("M\xC3\xBCller \xE2\x82\xAC"), QStringLiteral("Müller €"),
         QStringLiteral("UTF-8")},
        {"Windows1252",
         QByteArray("M\xFCller \x80 Stra\xDF"
                    "e \x84quoted\x93"),
         QStringLiteral("Müller € Straße „quoted“"), QStringLiteral("Windows-1252")},
        {"Utf16LeBom", QByteArray("\xFF\xFEM\0\xFC\0", 6), QStringLiteral("Mü"),
         QStringLiteral("UTF-16LE")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DecodedText decoded = decodeText(row.bytes);
        EXPECT_EQ(decoded.text, row.text);
        EXPECT_EQ(decoded.encoding, row.encoding);
    }
}

TEST(CsvWriter, QuotesOnlyWhatNeedsItAndWritesNumbersPlainly) {
    // A locale with a decimal comma must not reach the file.
    const QLocale saved;
    // The default locale is process-wide, so it must be put back before the test ends.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    CsvWriter csv;
    csv.addText(QStringLiteral("plain"));
    csv.addText(QStringLiteral("Smith, John"));
    csv.addText(QStringLiteral("say \"hi\""));
    csv.addText(QStringLiteral("two\nlines"));
    csv.addText(QStringLiteral("Jürgen"));
    csv.endRecord();
    csv.addNumber(47.6, 2);
    csv.addInteger(-3);
    // An explicit empty field and an optional without a value look the same in the file: two empty
    // fields between -3 and 1234567.0.
    csv.addEmpty();
    csv.addOptionalNumber(std::optional<double>(), 1);
    csv.addNumber(1234567.04, 1); // no thousands separator either
    csv.endRecord();
    QLocale::setDefault(saved);
    EXPECT_EQ(csv.data().toStdString(),
              QByteArray("plain,\"Smith, John\",\"say \"\"hi\"\"\",\"two\nlines\","
                         "J\xC3\xBCrgen\r\n"
                         "47.60,-3,,,1234567.0\r\n")
                  .toStdString());
}

TEST(ResultsCsv, OneHeaderAndOneRecordPerPupilThatReadBack) {
    PupilResult out;
    out.status = PupilStatus::Out;
    out.warned = true;
    out.shuttles = 47;
    out.stage = 7;
    out.shuttleInStage = 10;
    out.distanceMetres = 940;
    out.lastCompletedStage = 6;
    // The speed_kmh column takes this value, 10.43; the faster reached speed, 10.91, goes into the
    // VO2max estimate instead.
    out.lastCompletedSpeedKmh = 72.0 / 6.9;
    out.stageReachedSpeedKmh = 72.0 / 6.6;
    // No completed stage, id or age here: those columns, the speed and the VO2max must come out
    // empty, while the zero counts are written as 0.
    PupilResult finished;
    finished.status = PupilStatus::Finished;
    finished.correction = -1;
    finished.stage = 1;
    finished.stageReachedSpeedKmh = 8.0;
    const std::vector<ResultRow> rows{
        {QStringLiteral("O'Brien, \"Jo\""), QStringLiteral("A-17"), 12, out},
        {QStringLiteral("Zoë"), QString(), std::nullopt, finished},
    };
    const QByteArray csv = resultsCsv(rows);
    // VO2max for 12 years at 72/6.6 km/h: 31.025 + 3.238·S − 38.976 + 1.8432·S = 47.4…
    EXPECT_EQ(csv,
              QByteArray("name,id,age,score,stage,shuttle,shuttles,distance_m,"
                         "last_stage_completed,speed_kmh,vo2max,status,warned,correction\r\n"
                         "\"O'Brien, \"\"Jo\"\"\",A-17,12,7.10,7,10,47,940,6,10.43,47.5,out,1,0\r\n"
                         "Zo\xC3\xAB,,,1.0,1,0,0,0,,,,finished,0,-1\r\n"));
    const auto back = readCsv(QString::fromUtf8(csv), u',');
    // Header plus two pupils; fatal because back[1] is read next.
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].fields.front(), rows[0].name);
    // The score is text: 7.10 means stage 7, shuttle 10, and as a number it would shrink to 7.1, a
    // different score.
    EXPECT_EQ(back[1].fields[3], QStringLiteral("7.10"));
}

} // namespace
