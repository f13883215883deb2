// SPDX-License-Identifier: GPL-3.0-or-later
#include "CsvWriter.h"

// Builds CSV by appending to one buffer. Each field passes through separate, which writes a comma
// unless the field opens its record; endRecord resets that flag, so every row must finish with it.
void CsvWriter::separate() {
    if (m_recordStarted)
        m_data += ',';
    m_recordStarted = true;
}

void CsvWriter::addText(const QString& text) {
    separate();
    const QByteArray utf8 = text.toUtf8();
    // Searching bytes is enough, as UTF-8 never uses ASCII values inside a longer character.
    const bool quote =
        utf8.contains(',') || utf8.contains('"') || utf8.contains('\n') || utf8.contains('\r');
    if (!quote) {
        m_data += utf8;
        return;
    }
    m_data += '"';
    for (const char c : utf8) {
        if (c == '"')
            m_data += '"';
        m_data += c;
    }
    m_data += '"';
}

void CsvWriter::addInteger(long long value) {
    separate();
    m_data += QByteArray::number(value);
}

void CsvWriter::addNumber(double value, int decimals) {
    separate();
    m_data += QByteArray::number(value, 'f', decimals);
}

// Writes no bytes of its own, yet marks the record as started, so the next field gets its comma.
void CsvWriter::addEmpty() {
    separate();
}

void CsvWriter::endRecord() {
    m_data += "\r\n";
    m_recordStarted = false;
}
