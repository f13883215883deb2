// SPDX-License-Identifier: GPL-3.0-or-later
#include "CsvReader.h"

#include <QStringDecoder>

#include <array>

// Turns the bytes of a CSV file into records in three separate steps: decodeText yields the text,
// detectDelimiter picks the separator from a header line, and readCsv walks the text once, one
// character at a time. A quoting error travels inside its record, so a caller has to look at each
// record's error before relying on its fields.
DecodedText decodeText(const QByteArray& bytes) {
    if (const auto bom = QStringConverter::encodingForData(bytes)) {
        QStringDecoder decoder(*bom); // drops the mark itself
        const QString text = decoder(bytes);
        QString name = QString::fromLatin1(QStringConverter::nameForEncoding(*bom));
        if (*bom == QStringConverter::Utf8)
            name += QStringLiteral(" with BOM");
        return {text, name};
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8(bytes);
    // The flag reports on the decoding just done, so the text has to be decoded before it is
    // asked.
    if (!utf8.hasError())
        return {text, QStringLiteral("UTF-8")};
    QStringDecoder cp1252("windows-1252");
    if (cp1252.isValid())
        return {cp1252(bytes), QStringLiteral("Windows-1252")};
    // Without ICU Qt knows Latin-1 only, which differs from 1252 in 0x80–0x9F alone.
    return {QString::fromLatin1(bytes), QStringLiteral("ISO-8859-1")};
}

QChar detectDelimiter(QStringView headerLine) {
    const std::array<QChar, 3> candidates{u',', u';', u'\t'};
    std::array<int, 3> counts{};
    bool quoted = false;
    for (const QChar c : headerLine) {
        // A doubled quote flips the state twice and so leaves it unchanged: in "a""b;c";d only the
        // last semicolon counts.
        if (c == u'"')
            quoted = !quoted;
        else if (!quoted)
            for (std::size_t i = 0; i < candidates.size(); ++i)
                counts[i] += c == candidates[i];
    }
    std::size_t best = 0;
    // Only a strictly higher count wins, so a tie goes to the earlier candidate: one comma and one
    // semicolon give the comma.
    for (std::size_t i = 1; i < candidates.size(); ++i)
        if (counts[i] > counts[best])
            best = i;
    return candidates[best];
}

std::vector<CsvRecord> readCsv(QStringView text, QChar delimiter) {
    std::vector<CsvRecord> records;
    CsvRecord record;
    QString field;
    bool quoted = false;     // inside a quoted field
    bool wasQuoted = false;  // the current field was quoted (and closed)
    bool anyContent = false; // the record holds text or a quoted field
    int line = 1;
    record.line = 1;

    const auto endField = [&] {
        record.fields.append(field);
        field.clear();
        wasQuoted = false;
    };
    // A record without content is dropped, but its fields are still reset and the line number
    // moves on.
    const auto endRecord = [&](int nextLine) {
        endField();
        if (anyContent)
            records.push_back(std::move(record));
        record = CsvRecord{};
        record.line = nextLine;
        anyContent = false;
    };

    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < size && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                    wasQuoted = true;
                }
            } else {
                // A CRLF inside quotes is counted once, at its \n; a \r counts only when it stands
                // alone. The field keeps both characters.
                if (c == u'\n' || (c == u'\r' && !(i + 1 < size && text[i + 1] == u'\n')))
                    ++line;
                field += c;
            }
            continue;
        }
        if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < size && text[i + 1] == u'\n')
                ++i;
            ++line;
            endRecord(line);
            continue;
        }
        // Tested before wasQuoted, so a delimiter after a closing quote ends the field. A tab
        // delimiter would otherwise be skipped there as a space.
        if (c == delimiter) {
            // A row of bare delimiters is how spreadsheets write a blank line.
            endField();
            continue;
        }
        // record.fields holds finished fields only: with two stored, the message names field 3.
        // The first such error is kept.
        if (wasQuoted) {
            // Spaces after a closing quote are common and harmless; anything else
            // means the quoting is broken.
            if (!c.isSpace() && record.error.isEmpty())
                record.error = QStringLiteral("text follows the closing quote of field %1")
                                   .arg(record.fields.size() + 1);
            continue;
        }
        // Blanks before the opening quote are discarded. After other text a quote is an ordinary
        // character, so 5" stays as it is.
        if (c == u'"' && field.trimmed().isEmpty()) {
            quoted = true;
            anyContent = true;
            field.clear();
            continue;
        }
        if (!c.isSpace())
            anyContent = true;
        field += c;
    }
    if (quoted) {
        record.error = QStringLiteral("a quote opened here is never closed, so the rest of the "
                                      "file (to line %1) could not be read")
                           .arg(line);
        anyContent = true;
    }
    // Stores a last record that has no line break after it; after a final line break there is no
    // content and nothing is added.
    endRecord(line);
    return records;
}
