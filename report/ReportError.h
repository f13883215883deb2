// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <stdexcept>

// Bad input: the message names the file and what is wrong with it, ready for
// the user. The report ends with a non-zero exit status.
class ReportError : public std::runtime_error {
public:
    explicit ReportError(const QString& message) : runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};
