// SPDX-License-Identifier: GPL-3.0-or-later
// Class lists as school offices and spreadsheets write them. Each fixture is the
// smallest file that shows its case; the bytes are given as they lie on disk.
#include "ClassListImport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A fixed date handed to each import as the current day, so the age and future-date checks give
// the same answer whenever the tests run. Against it a birth on 2027-01-01 lies in the future, and
// one on 2025-01-01 gives an age of 1, below the limit of 3.
const QDate Today(2026, 12, 15);

// What one accepted row must become. An empty birth or age is an expectation too: the import has
// to leave that value unset, not work it out from the other.
struct Pupil {
    int line;
    QString name;
    ListedSex sex;
    std::optional<QDate> birth;
    std::optional<int> age;
    QString id;
};

struct ImportRow {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // A QByteArray made from a plain literal ends at the first zero byte, so the UTF-16 row passes
    // its length: 2 bytes of byte order mark and 22 characters of 2 bytes make 46.
    QByteArray bytes;
    QString encoding;
    char16_t delimiter;
    std::vector<Pupil> pupils;
    std::vector<std::pair<int, QString>> rejected; // line, part of the reason
};

// The table is built on the first call and kept, so an index means the same row to the range, the
// name generator and the test body, and references into it stay valid.
const std::vector<ImportRow>& importRows() {
    using D = QDate;
    static const std::vector<ImportRow> rows{
        {"Utf8BomCommaIso",
         "\xEF\xBB\xBFName,Sex,Birth date\r\n"
         "J\xC3\xBCrgen M\xC3\xBCller,m,2012-05-14\r\n"
         "Zo\xC3\xAB Bront\xC3\xAB,f,2013-01-02\r\n",
         "UTF-8 with BOM",
         u',',
         {{2, "Jürgen Müller", ListedSex::Male, D(2012, 5, 14), {}, {}},
          {3, "Zoë Brontë", ListedSex::Female, D(2013, 1, 2), {}, {}}},
         {}},
        {"Windows1252SemicolonGermanHeaders",
         "Nachname;Vorname;Geschlecht;Geburtsdatum;Klasse\r\n"
         "M\xFCller;J\xFCrgen;m;14.05.2012;7b\r\n"
         "Gro\xDF;\xC4nne;w;2.1.2013;7b\r\n",
         "Windows-1252",
         u';',
         {{2, "Jürgen Müller", ListedSex::Male, D(2012, 5, 14), {}, {}},
          {3, "Änne Groß", ListedSex::Female, D(2013, 1, 2), {}, {}}},
         {}},
        {"QuotedNamesHoldingCommasAndQuotes",
         "ID,Name,Sex,DOB\n"
         "17,\"Smith, John\",M,14/05/2012\n"
         "18,\"O'Neil \"\"Jo\"\", Anne\",F,02/01/2013\n",
         "UTF-8",
         u',',
         {{2, "Smith, John", ListedSex::Male, D(2012, 5, 14), {}, "17"},
          {3, "O'Neil \"Jo\", Anne", ListedSex::Female, D(2013, 1, 2), {}, "18"}},
         {}},
        {"TabsAgeOnlyAnyOrder",
         "age\tgender\tlast name\tfirst name\n"
         "12\tfemale\tLee\tAmy\n"
         "\n"
         "13\tD\tKim\tSam\n",
         "UTF-8",
         u'\t',
         {{2, "Amy Lee", ListedSex::Female, {}, 12, {}},
          {4, "Sam Kim", ListedSex::Diverse, {}, 13, {}}},
         {}},
        {"BlankLinesAndSpreadsheetBlankRows",
         "\n\nName;Sex;Age\n;;\n\nAnna;f;11\n;;\n",
         "UTF-8",
         u';',
         {{6, "Anna", ListedSex::Female, {}, 11, {}}},
         {}},
        {"BadRowsByLineGoodRowsIn",
         "Name,Sex,Birth date,ID\n"
         "Good One,m,2012-05-14,1\n"
         "Bad Date,f,31.02.2012,2\n"
         "Bad Sex,q,2012-05-14,3\n"
         ",m,2012-05-14,4\n"
         "Comma, Unquoted,m,2012-05-14,5\n"
         "Twin,f,2012-05-14,1\n"
         "Unborn,f,2027-01-01,7\n"
         "Short,m\n"
         "No Date,m,,9\n"
         "\"Good\nTwo\",f,1.1.2012,10\n"
         "Broken \"quote\" ok,m,2012-05-14,11\n"
         "Toddler,m,2025-01-01,12\n",
         "UTF-8",
         u',',
         {{2, "Good One", ListedSex::Male, D(2012, 5, 14), {}, "1"},
          {11, "Good Two", ListedSex::Female, D(2012, 1, 1), {}, "10"},
          {13, "Broken \"quote\" ok", ListedSex::Male, D(2012, 5, 14), {}, "11"}},
         {{3, "birth date \u201C31.02.2012\u201D is not a date"},
          {4, "sex \u201Cq\u201D is not m, f or d"},
          {5, "no name"},
          {6, "5 fields where the header has 4; a name holding \u201C,\u201D needs double quotes"},
          {7, "ID \u201C1\u201D is already on line 2"},
          {8, "is after today"},
          {9, "2 fields where the header has 4"},
          {10, "neither a birth date nor an age"},
          {14, "an age of 1 years is outside 3 to 100"}}},
        {"Utf16TabsAsExcelUnicodeText",
         QByteArray("\xFF\xFEN\0a\0m\0e\0\t\0S\0e\0x\0\t\0A\0g\0e\0\r\0\n\0"
                    "\xD6\0z\0\t\0m\0\t\0"
                    "9\0\r\0\n\0",
                    46),
         "UTF-16LE",
         u'\t',
         {{2, "Öz", ListedSex::Male, {}, 9, {}}},
         {}},
    };
    return rows;
}

// The parameter is an index into importRows(), not the row itself.
class ImportClassList : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ImportClassList, ImportsGoodRowsAndReportsBadOnesByLine) {
    const ImportRow& row = importRows()[GetParam()];
    const ClassListImport result = importClassList(row.bytes, QStringLiteral("7b.csv"), Today);
    // Rejected rows do not make an import fail: ok() must hold even for the file with nine bad
    // rows.
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(result.encoding, row.encoding);
    EXPECT_EQ(result.delimiter, QChar(row.delimiter));
    // The sizes must stop the test when they differ, since the loop below indexes both lists in
    // step.
    ASSERT_EQ(result.pupils.size(), row.pupils.size());
    for (std::size_t i = 0; i < row.pupils.size(); ++i) {
        const ImportedPupil& got = result.pupils[i];
        const Pupil& want = row.pupils[i];
        SCOPED_TRACE(want.line);
        EXPECT_EQ(got.line, want.line);
        // Separate name columns are joined with the first name in front, whatever their order in
        // the file: "Müller;Jürgen" gives "Jürgen Müller". A line break inside a quoted name comes
        // out as a space.
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.sex, want.sex);
        EXPECT_EQ(got.birthDate, want.birth);
        EXPECT_EQ(got.age, want.age);
        EXPECT_EQ(got.id, want.id);
    }
    ASSERT_EQ(result.rejected.size(), row.rejected.size());
    for (std::size_t i = 0; i < row.rejected.size(); ++i) {
        EXPECT_EQ(result.rejected[i].line, row.rejected[i].first);
        // Only a part of the reason is compared, so the wording around it may change without
        // touching the table.
        EXPECT_TRUE(result.rejected[i].reason.contains(row.rejected[i].second))
            << result.rejected[i].line << ": " << result.rejected[i].reason.toStdString();
    }
    // Every row is accounted for in what the coach is told.
    const QString summary = importSummary(QStringLiteral("7b.csv"), result);
    // Stopping at "pupil" lets the check fit both one pupil and several.
    EXPECT_TRUE(summary.startsWith(QStringLiteral("Imported %1 pupil").arg(row.pupils.size())))
        << summary.toStdString();
    for (const RejectedRow& rejected : result.rejected)
        EXPECT_TRUE(summary.contains(QStringLiteral("line %1: ").arg(rejected.line)));
}

// The range leaves out its upper end, so size() gives the indexes of all the rows and none past
// them.
INSTANTIATE_TEST_SUITE_P(Files, ImportClassList,
                         ::testing::Range<std::size_t>(0, importRows().size()),
                         [](const auto& row) { return std::string(importRows()[row.param].name); });

// Faults of the file as a whole, unlike a bad row: ok() is false, no pupil comes through, and one
// message carries the file's name, the reason and the outcome.
TEST(ClassListFile, AFileThatIsNoClassListImportsNothingAndSaysWhy) {
    struct Row {
        const char* name;
        QByteArray bytes;
        QString because;
    };
    // The last two rows hold zero bytes and so give their lengths: the header line of 13 bytes and
    // three zeros make 16.
    const Row rows[] = {
        {"NoSexColumn", "Name,Birth date\nAnna,2012-01-01\n", "has no column for sex"},
        {"LastNameWithoutFirst", "Last name,Sex,Age\nLee,f,12\n", "has no column for first name"},
        {"NoNameNoDate", "Klasse;Geschlecht\n7b;m\n",
         "no column for name (or first name and last name), birth date (or age)"},
        {"TwoNameColumns", "Name,Sex,Age,Pupil\nA,f,12,B\n", "two columns for name"},
        {"HeaderOnly", "Name,Sex,Age\n", "no pupils below the header row"},
        {"Empty", "\n  \n", "the file is empty"},
        {"Workbook", QByteArray("PK\x03\x04\x14\0\x06\0", 8), "save it as CSV"},
        {"Binary", QByteArray("Name,Sex,Age\n\0\0\0", 16), "not a text file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ClassListImport result = importClassList(row.bytes, QStringLiteral("7b.csv"), Today);
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.pupils.empty());
        EXPECT_TRUE(result.error.startsWith(QStringLiteral("7b.csv: ")))
            << result.error.toStdString();
        EXPECT_TRUE(result.error.contains(row.because)) << result.error.toStdString();
        EXPECT_TRUE(result.error.endsWith(QStringLiteral("Nothing was imported.")));
        // For a failed import the summary is the error itself, unchanged, so both ways of telling
        // the coach agree.
        EXPECT_EQ(importSummary(QStringLiteral("7b.csv"), result), result.error);
    }
}

TEST(ClassListFile, ReadsAFileAndNamesOneItCannotOpen) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Klasse 7b.csv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The single byte F6 is ö in Windows-1252 and not valid UTF-8 here, so the name below comes
    // out right only if reading from disk goes through the encoding detection too.
    file.write("Name;Geschlecht;Alter\r\nK\xF6nig;m;12\r\n");
    // Closing writes out what QFile still buffers; the import opens the path on its own and could
    // otherwise find the file empty.
    file.close();
    const ClassListImport read = importClassListFile(path, Today);
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    ASSERT_EQ(read.pupils.size(), 1u);
    EXPECT_EQ(read.pupils[0].name, QStringLiteral("König"));

    const ClassListImport missing =
        importClassListFile(dir.filePath(QStringLiteral("gone.csv")), Today);
    EXPECT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error.contains(QStringLiteral("gone.csv: cannot be opened")))
        << missing.error.toStdString();
}

TEST(ClassListFile, BirthDatesInTheThreeWritings) {
    struct Row {
        const char* text;
        QDate date; // invalid: the row is rejected
    };
    // Dots and slashes both mean day first: 05/14/2012 is refused for its month 14, not turned
    // round. Mixed separators, two-digit years and 29 February outside a leap year are refused as
    // well.
    const Row rows[] = {
        {"2012-05-14", {2012, 5, 14}},
        {"14.05.2012", {2012, 5, 14}},
        {"4.5.2012", {2012, 5, 4}},
        {"14/05/2012", {2012, 5, 14}},
        {"29.02.2012", {2012, 2, 29}},
        {"29.02.2013", {}},
        {"14.05/2012", {}},
        {"05/14/2012", {}},
        {"14.05.12", {}},
        {"2012-14-05", {}},
        {"next May", {}},
    };
    // All the dates go into one file under the same name. Without an ID column equal pupils are no
    // duplicates, so the three writings of 14 May 2012 each give a pupil.
    QByteArray bytes = "Name,Sex,Birth date\n";
    for (const Row& row : rows)
        bytes += QByteArray("P,f,") + row.text + '\n';
    const ClassListImport result = importClassList(bytes, QStringLiteral("dates.csv"), Today);
    ASSERT_TRUE(result.ok());
    // Accepted and rejected rows come back in two lists, each in file order, so each needs its own
    // position while the loop walks the table.
    std::size_t good = 0, bad = 0;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const int line = static_cast<int>(i) + 2;
        SCOPED_TRACE(rows[i].text);
        if (rows[i].date.isValid()) {
            ASSERT_LT(good, result.pupils.size());
            EXPECT_EQ(result.pupils[good].line, line);
            EXPECT_EQ(result.pupils[good++].birthDate, rows[i].date);
        } else {
            ASSERT_LT(bad, result.rejected.size());
            EXPECT_EQ(result.rejected[bad].line, line);
            EXPECT_TRUE(result.rejected[bad++].reason.contains(QStringLiteral("is not a date")));
        }
    }
    // Both lists must be used up, or the import has reported a row that the table does not hold.
    EXPECT_EQ(good, result.pupils.size());
    EXPECT_EQ(bad, result.rejected.size());
}

// A whole year group exported at once: 5,000 rows in Windows-1252, every 500th
// one with a date that does not exist.
TEST(ClassListFile, FiveThousandRows) {
    QByteArray bytes = "Nachname;Vorname;Geschlecht;Geburtsdatum;Sch\xFClernummer\r\n";
    for (int i = 1; i <= 5000; ++i) {
        // Days 1 to 28 exist in every month, so the 32 in each 500th row is the only cause for a
        // rejection.
        const int day = i % 500 == 0 ? 32 : 1 + i % 28;
        // The text is turned into Latin-1, where ü and Ä have the same single bytes as in
        // Windows-1252.
        bytes += QStringLiteral("M\u00FCller-%1;\u00C4nne;%2;%3.%4.%5;%6\r\n")
                     .arg(i)
                     .arg(i % 2 ? QStringLiteral("w") : QStringLiteral("m"))
                     .arg(day, 2, 10, QLatin1Char('0'))
                     .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                     .arg(2008 + i % 6)
                     .arg(100000 + i)
                     .toLatin1();
    }
    const ClassListImport result = importClassList(bytes, QStringLiteral("year.csv"), Today);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_EQ(result.encoding, QStringLiteral("Windows-1252"));
    // 5000 / 500 = 10 rows are bad, which leaves 4990.
    ASSERT_EQ(result.pupils.size(), 4990u);
    ASSERT_EQ(result.rejected.size(), 10u);
    for (std::size_t k = 0; k < result.rejected.size(); ++k)
        EXPECT_EQ(result.rejected[k].line, 1 + 500 * static_cast<int>(k + 1));
    EXPECT_EQ(result.pupils.back().name, QStringLiteral("Änne Müller-4999"));
    EXPECT_EQ(result.pupils.back().id, QStringLiteral("104999"));
    EXPECT_EQ(result.pupils.back().line, 5000);
}

} // namespace
