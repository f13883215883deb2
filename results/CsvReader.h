// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// Reading the CSV that office programs write. Qt has no CSV reader, so this is
// the small part of RFC 4180 such files use: a delimiter, fields in double
// quotes that may hold the delimiter, line breaks and "" for a quote.

// Text from a file's bytes: a byte-order mark decides (UTF-8, UTF-16, UTF-32);
// without one, UTF-8 if the bytes are valid UTF-8, else Windows-1252, the
// encoding a spreadsheet on a Western-European Windows saves "CSV" in.
struct DecodedText {
    QString text;
    QString encoding; // "UTF-8", "UTF-8 with BOM", "UTF-16LE", "Windows-1252", ...
};
DecodedText decodeText(const QByteArray& bytes);

// The delimiter the header line uses most outside quotes: ',' ';' or tab; ','
// when it has none (a file of one column).
QChar detectDelimiter(QStringView headerLine);

struct CsvRecord {
    int line = 0; // where the record begins, counting from 1
    QStringList fields;
    QString error; // what is wrong with its quoting; the fields are then unreliable
};

// Records in order; lines holding nothing are skipped. An unterminated quote
// ends the reading with a record carrying the error, so the caller can say
// where the rest of the file was lost.
std::vector<CsvRecord> readCsv(QStringView text, QChar delimiter);
