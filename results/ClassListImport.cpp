// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClassListImport.h"

#include "CsvReader.h"
#include "Vo2Max.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <array>
#include <map>

namespace {

// Turns the bytes of a CSV class list into checked pupils and a list of refused rows, and words
// the outcome for the user. The text is decoded, the delimiter is judged from the header line, and
// the header's titles are mapped to the columns below, which then say where each row's values are
// found. Trouble with the file or its header ends the import with an error and no pupils; trouble
// in a row costs that row alone. The file variant reads the bytes and hands them on, and the
// summary is built from the finished result.
enum class Column { Name, FirstName, LastName, Sex, BirthDate, Age, Id };

// Header words as spreadsheets and school systems spell them, in English and
// German, compared without case, spaces, dots, dashes or underscores.
const std::map<QString, Column>& headerWords() {
    // Built once, on first use. A new key must be in the reduced form that columnFor produces,
    // lower-case letters and digits only: "date of birth" with its spaces would never be found.
    static const std::map<QString, Column> words{
        {QStringLiteral("name"), Column::Name},
        {QStringLiteral("fullname"), Column::Name},
        {QStringLiteral("pupil"), Column::Name},
        {QStringLiteral("pupilname"), Column::Name},
        {QStringLiteral("student"), Column::Name},
        {QStringLiteral("studentname"), Column::Name},
        {QStringLiteral("firstname"), Column::FirstName},
        {QStringLiteral("givenname"), Column::FirstName},
        {QStringLiteral("forename"), Column::FirstName},
        {QStringLiteral("vorname"), Column::FirstName},
        {QStringLiteral("lastname"), Column::LastName},
        {QStringLiteral("surname"), Column::LastName},
        {QStringLiteral("familyname"), Column::LastName},
        {QStringLiteral("nachname"), Column::LastName},
        {QStringLiteral("familienname"), Column::LastName},
        {QStringLiteral("sex"), Column::Sex},
        {QStringLiteral("gender"), Column::Sex},
        {QStringLiteral("geschlecht"), Column::Sex},
        {QStringLiteral("birthdate"), Column::BirthDate},
        {QStringLiteral("dateofbirth"), Column::BirthDate},
        {QStringLiteral("dob"), Column::BirthDate},
        {QStringLiteral("born"), Column::BirthDate},
        {QStringLiteral("birthday"), Column::BirthDate},
        {QStringLiteral("geburtsdatum"), Column::BirthDate},
        {QStringLiteral("geburtstag"), Column::BirthDate},
        {QStringLiteral("geb"), Column::BirthDate},
        {QStringLiteral("age"), Column::Age},
        {QStringLiteral("alter"), Column::Age},
        {QStringLiteral("id"), Column::Id},
        {QStringLiteral("pupilid"), Column::Id},
        {QStringLiteral("studentid"), Column::Id},
        {QStringLiteral("number"), Column::Id},
        {QStringLiteral("no"), Column::Id},
        {QStringLiteral("nr"), Column::Id},
        {QStringLiteral("schülernummer"), Column::Id},
        {QStringLiteral("schülerid"), Column::Id},
    };
    return words;
}

QString columnName(Column column) {
    switch (column) {
    case Column::Name:
        return QStringLiteral("name");
    case Column::FirstName:
        return QStringLiteral("first name");
    case Column::LastName:
        return QStringLiteral("last name");
    case Column::Sex:
        return QStringLiteral("sex");
    case Column::BirthDate:
        return QStringLiteral("birth date");
    case Column::Age:
        return QStringLiteral("age");
    case Column::Id:
        return QStringLiteral("ID");
    }
    // A column added to the enum without a case above would appear in messages as an empty name.
    return {};
}

// Reduces the title to its letters and digits before the lookup: "Date of Birth" becomes
// "dateofbirth" and is found. Umlauts count as letters and stay. The whole key must match, so a
// title with an extra word is unknown, and so is an empty one.
std::optional<Column> columnFor(const QString& header) {
    QString key;
    for (const QChar c : header.toLower())
        if (c.isLetterOrNumber())
            key += c;
    const auto it = headerWords().find(key);
    return it == headerWords().end() ? std::nullopt : std::optional<Column>(it->second);
}

// Accepts whole words in any case, so " W " is female, while "m/f" gives nothing and leaves the
// refusal to the caller.
std::optional<ListedSex> parseSex(const QString& text) {
    static const std::map<QString, ListedSex> words{
        {QStringLiteral("f"), ListedSex::Female},
        {QStringLiteral("female"), ListedSex::Female},
        {QStringLiteral("girl"), ListedSex::Female},
        {QStringLiteral("w"), ListedSex::Female},
        {QStringLiteral("weiblich"), ListedSex::Female},
        {QStringLiteral("mädchen"), ListedSex::Female},
        {QStringLiteral("m"), ListedSex::Male},
        {QStringLiteral("male"), ListedSex::Male},
        {QStringLiteral("boy"), ListedSex::Male},
        {QStringLiteral("männlich"), ListedSex::Male},
        {QStringLiteral("j"), ListedSex::Male},
        {QStringLiteral("junge"), ListedSex::Male},
        {QStringLiteral("d"), ListedSex::Diverse},
        {QStringLiteral("divers"), ListedSex::Diverse},
        {QStringLiteral("diverse"), ListedSex::Diverse},
        {QStringLiteral("x"), ListedSex::Diverse},
    };
    const auto it = words.find(text.trimmed().toLower());
    return it == words.end() ? std::nullopt : std::optional<ListedSex>(it->second);
}

// yyyy-mm-dd, or dd.mm.yyyy and dd/mm/yyyy with one separator throughout; days
// and months may drop their leading zero. (QDate::fromString with a format
// builds a parser per call, which dominated a 5,000-row import.)
std::optional<QDate> parseBirthDate(const QString& text) {
    static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})$"));
    // The \2 demands the first separator again: 3.4.2012 is read as 3 April, 3.4/2012 is refused.
    // No text fits both patterns, as the other one takes dashes alone.
    static const QRegularExpression dayFirst(
        QStringLiteral("^(\\d{1,2})([./])(\\d{1,2})\\2(\\d{4})$"));
    // Starts out invalid, so text that fits neither pattern and a day that does not exist, such as
    // 31.02.2012, both end as no date.
    QDate date;
    if (const auto m = iso.match(text); m.hasMatch())
        date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    else if (const auto d = dayFirst.match(text); d.hasMatch())
        date = QDate(d.captured(4).toInt(), d.captured(3).toInt(), d.captured(1).toInt());
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

QString quoted(const QString& text) {
    return QStringLiteral("\u201C%1\u201D").arg(text);
}

// A tab between quotation marks would look like a blank, so it is named in words.
QString delimiterName(QChar delimiter) {
    if (delimiter == u'\t')
        return QStringLiteral("tab");
    return QStringLiteral("\u201C%1\u201D").arg(delimiter);
}

} // namespace

// These letters are all among the words parseSex accepts, so a sex written this way reads back as
// the same value.
QString sexName(ListedSex sex) {
    switch (sex) {
    case ListedSex::Female:
        return QStringLiteral("f");
    case ListedSex::Male:
        return QStringLiteral("m");
    case ListedSex::Diverse:
        return QStringLiteral("d");
    }
    return {};
}

// Works in two stages: checks on the whole file and its header return through `fail`, then each
// row either joins `pupils` or goes through `reject`. The day is passed in rather than taken from
// the clock, so the same input gives the same ages and refusals.
ClassListImport importClassList(const QByteArray& bytes, const QString& fileName, QDate today) {
    ClassListImport result;
    const auto fail = [&](const QString& cause) {
        // Both texts go into one arg() call, so a percent sign and digit in a file name is not
        // taken for a placeholder.
        result.error = QStringLiteral("%1: %2. Nothing was imported.").arg(fileName, cause);
        result.pupils.clear();
        result.rejected.clear();
        return result;
    };
    if (bytes.trimmed().isEmpty())
        return fail(QStringLiteral("the file is empty"));
    // Workbooks in the xlsx and ods formats are ZIP archives, which begin with these bytes. Caught
    // here, the user gets advice that helps instead of a complaint about the header.
    if (bytes.startsWith("PK\x03\x04"))
        return fail(QStringLiteral("this is a spreadsheet workbook, not CSV; save it as CSV "
                                   "(comma- or semicolon-separated) and import that"));

    const DecodedText decoded = decodeText(bytes);
    result.encoding = decoded.encoding;
    if (decoded.text.contains(QChar(0)))
        return fail(QStringLiteral("the file holds NUL characters, so it is not a text file"));

    const QStringView text(decoded.text);
    // Blank lines and other white space before the header are skipped, but just for the delimiter:
    // readCsv below still gets the whole text.
    qsizetype headerStart = 0;
    while (headerStart < text.size() && text[headerStart].isSpace())
        ++headerStart;
    qsizetype headerEnd = headerStart;
    while (headerEnd < text.size() && text[headerEnd] != u'\n' && text[headerEnd] != u'\r')
        ++headerEnd;
    // The header alone decides, so commas or semicolons inside the pupils' rows cannot sway the
    // choice.
    result.delimiter = detectDelimiter(text.sliced(headerStart, headerEnd - headerStart));

    const std::vector<CsvRecord> records = readCsv(text, result.delimiter);
    if (records.empty())
        return fail(QStringLiteral("there is no header row, only empty fields"));
    const CsvRecord& header = records.front();
    // An unreadable header stops everything, since without it no field can be assigned; the same
    // error in a later record costs that row alone.
    if (!header.error.isEmpty())
        return fail(QStringLiteral("the header row (line %1) cannot be read: %2")
                        .arg(header.line)
                        .arg(header.error));

    std::map<Column, qsizetype> columns;
    for (qsizetype i = 0; i < header.fields.size(); ++i) {
        const QString title = header.fields[i].trimmed();
        const auto column = columnFor(title);
        // Unknown titles are kept for the summary, so that a misspelt one can be noticed; columns
        // with a blank title are passed over in silence.
        if (!column) {
            if (!title.isEmpty())
                result.ignoredColumns.append(title);
            continue;
        }
        // Two different titles can mean the same column: "Name" and "Student" both map to the
        // name. The import stops rather than pick one of them.
        if (columns.count(*column))
            return fail(QStringLiteral("the header row (line %1) has two columns for %2: %3 and %4")
                            .arg(header.line)
                            .arg(columnName(*column), quoted(header.fields[columns[*column]]),
                                 quoted(title)));
        columns[*column] = i;
    }
    const auto has = [&](Column c) { return columns.count(c) > 0; };
    QStringList missing;
    // A full name column is enough, otherwise both parts are needed. With a first name alone the
    // message asks for the last name, and the other way round; with neither it offers both ways.
    if (!has(Column::Name) && !(has(Column::FirstName) && has(Column::LastName)))
        missing.append(has(Column::FirstName) ? columnName(Column::LastName)
                       : has(Column::LastName)
                           ? columnName(Column::FirstName)
                           : QStringLiteral("name (or first name and last name)"));
    if (!has(Column::Sex))
        missing.append(columnName(Column::Sex));
    if (!has(Column::BirthDate) && !has(Column::Age))
        missing.append(QStringLiteral("birth date (or age)"));
    // Reported once all needs are checked, so that one message lists everything the header lacks.
    if (!missing.isEmpty())
        return fail(QStringLiteral("the header row (line %1) has no column for %2; it reads %3")
                        .arg(header.line)
                        .arg(missing.join(QStringLiteral(", ")),
                             quoted(header.fields.join(result.delimiter))));
    if (records.size() < 2)
        return fail(QStringLiteral("there are no pupils below the header row"));

    // The line on which each ID was imported. It is filled by the last check of a row, so a row
    // refused for another reason does not reserve its ID.
    std::map<QString, int> idLines;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& record = records[r];
        // Just records the reason; each call must be followed by `continue`, or the row would end
        // up among the pupils as well.
        const auto reject = [&](const QString& reason) {
            result.rejected.push_back({record.line, reason});
        };
        if (!record.error.isEmpty()) {
            reject(record.error);
            continue;
        }
        const qsizetype count = record.fields.size();
        // A short row may have lost a field anywhere, so its values cannot be matched to titles.
        // This also keeps the column indices used below within the record.
        if (count < header.fields.size()) {
            reject(QStringLiteral("%1 fields where the header has %2")
                       .arg(count)
                       .arg(header.fields.size()));
            continue;
        }
        // Surplus fields are allowed while they are blank, as with delimiters trailing at the end
        // of a row. Under the four titles Name,Sex,Age,ID the row "Meier, Anna,f,12,7" splits into
        // five fields, the last of them "7", and is refused.
        bool extra = false;
        for (qsizetype i = header.fields.size(); i < count; ++i)
            extra = extra || !record.fields[i].trimmed().isEmpty();
        if (extra) {
            reject(QStringLiteral("%1 fields where the header has %2; a name holding %3 needs "
                                  "double quotes around it")
                       .arg(count)
                       .arg(header.fields.size())
                       .arg(delimiterName(result.delimiter)));
            continue;
        }
        // A column the file lacks reads as empty, just like a blank cell, so the checks below need
        // not tell the two apart. Runs of white space inside a value shrink to one space.
        const auto field = [&](Column c) {
            return has(c) ? record.fields[columns[c]].simplified() : QString();
        };

        ImportedPupil pupil;
        pupil.line = record.line;
        pupil.firstName = field(Column::FirstName);
        pupil.lastName = field(Column::LastName);
        pupil.name = field(Column::Name);
        // Decided row by row, so a blank cell in the name column falls back on the two parts.
        // Trimming removes the space left over when one of them is missing, and one part is
        // enough.
        if (pupil.name.isEmpty())
            pupil.name = (pupil.firstName + u' ' + pupil.lastName).trimmed();
        if (pupil.name.isEmpty()) {
            reject(QStringLiteral("no name"));
            continue;
        }

        const QString sexText = field(Column::Sex);
        const auto sex = parseSex(sexText);
        if (!sex) {
            reject(sexText.isEmpty()
                       ? QStringLiteral("no sex given (m, f or d)")
                       : QStringLiteral("sex %1 is not m, f or d").arg(quoted(sexText)));
            continue;
        }
        pupil.sex = *sex;

        const QString birthText = field(Column::BirthDate);
        const QString ageText = field(Column::Age);
        int age = 0;
        // The birth date goes first: where it is filled in, the age cell is not looked at. A birth
        // date that cannot be read refuses the row even if an age stands beside it.
        if (!birthText.isEmpty()) {
            const auto birth = parseBirthDate(birthText);
            if (!birth) {
                reject(QStringLiteral("birth date %1 is not a date written yyyy-mm-dd, "
                                      "dd.mm.yyyy or dd/mm/yyyy")
                           .arg(quoted(birthText)));
                continue;
            }
            // Today itself passes here and is left to the age limits below.
            if (*birth > today) {
                reject(QStringLiteral("birth date %1 is after today").arg(quoted(birthText)));
                continue;
            }
            pupil.birthDate = birth;
            age = ageInYears(*birth, today);
        } else if (!ageText.isEmpty()) {
            bool number = false;
            // The flag is needed because toInt also returns 0 on failure; "12.5" and "12 years"
            // are both refused.
            age = ageText.toInt(&number);
            if (!number) {
                reject(
                    QStringLiteral("age %1 is not a whole number of years").arg(quoted(ageText)));
                continue;
            }
            pupil.age = age;
        } else {
            reject(QStringLiteral("neither a birth date nor an age"));
            continue;
        }
        // Applies to ages given and ages worked out alike, and both limits are allowed: 3 and 100
        // pass, 2 and 101 do not.
        if (age < ClassListMinAge || age > ClassListMaxAge) {
            reject(QStringLiteral("an age of %1 years is outside %2 to %3")
                       .arg(age)
                       .arg(ClassListMinAge)
                       .arg(ClassListMaxAge));
            continue;
        }

        pupil.id = field(Column::Id);
        // Rows without an ID are not compared, so any number of pupils may lack one.
        if (!pupil.id.isEmpty()) {
            // A failed emplace leaves the first entry in place, so a third row with the same ID is
            // also pointed to the line that was imported. Upper and lower case count as different.
            const auto [earlier, fresh] = idLines.emplace(pupil.id, pupil.line);
            if (!fresh) {
                reject(QStringLiteral("ID %1 is already on line %2")
                           .arg(quoted(pupil.id))
                           .arg(earlier->second));
                continue;
            }
        }
        result.pupils.push_back(std::move(pupil));
    }
    return result;
}

ClassListImport importClassListFile(const QString& path, QDate today) {
    QFile file(path);
    const QString name = QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly)) {
        ClassListImport result;
        // Gives the full path, as the place may be what is wrong; errors found in the contents
        // name the file without its folder.
        result.error = QStringLiteral("%1: cannot be opened (%2). Nothing was imported.")
                           .arg(path, file.errorString());
        return result;
    }
    return importClassList(file.readAll(), name, today);
}

QString importSummary(const QString& fileName, const ClassListImport& result) {
    // A file whose rows were all refused is still ok: the summary then says that 0 pupils were
    // imported and lists the reasons.
    if (!result.ok())
        return result.error;
    // The count and the plural ending are filled in first and the three texts together last, so
    // nothing in the file name is taken for a placeholder.
    QString summary = QStringLiteral("Imported %1 pupil%2 from %3 (%4, separated by %5).")
                          .arg(result.pupils.size())
                          .arg(result.pupils.size() == 1 ? QString() : QStringLiteral("s"))
                          .arg(fileName, result.encoding, delimiterName(result.delimiter));
    if (!result.ignoredColumns.isEmpty())
        summary += QStringLiteral(" Columns not used: %1.")
                       .arg(result.ignoredColumns.join(QStringLiteral(", ")));
    if (!result.rejected.empty()) {
        // The second placeholder carries the ending and the verb together: "1 row was", "2 rows
        // were".
        summary += QStringLiteral("\n%1 row%2 not imported:")
                       .arg(result.rejected.size())
                       .arg(result.rejected.size() == 1 ? QStringLiteral(" was")
                                                        : QStringLiteral("s were"));
        for (const RejectedRow& row : result.rejected)
            summary += QStringLiteral("\nline %1: %2").arg(row.line).arg(row.reason);
    }
    return summary;
}
