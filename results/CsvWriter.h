// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// RFC 4180 output: ',' between fields, CRLF after every record, UTF-8 without a
// byte-order mark. Text is quoted only where it holds ',', '"' or a line break
// (a quote doubled); numbers are never quoted and always use '.' for decimals,
// whatever the locale. Qt has no CSV writer, so this is kept to those rules.
class CsvWriter {
public:
    void addText(const QString& text);
    void addInteger(long long value);
    // Fixed decimals, so a column lines up: 47.60, not 47.6.
    void addNumber(double value, int decimals);
    void addEmpty();
    template <typename T> void addOptionalNumber(const std::optional<T>& value, int decimals) {
        if (value)
            addNumber(static_cast<double>(*value), decimals);
        else
            addEmpty();
    }
    void endRecord();

    const QByteArray& data() const { return m_data; }

private:
    void separate();

    QByteArray m_data;
    bool m_recordStarted = false;
};
