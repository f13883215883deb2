// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HistoryRecords.h"

#include <QByteArray>
#include <QString>

// A test's results as CSV for a spreadsheet (RFC 4180): comma separated, '.'
// decimals, numbers unquoted, a field quoted only when it holds a comma, a
// quote or a line break, UTF-8 without a byte-order mark, CRLF line ends. One
// header row, then one row per pupil.
QByteArray resultsCsv(const TestSheet& sheet);

// Written whole or not at all; throws HistoryError.
void writeResultsCsv(const QString& path, const TestSheet& sheet);
