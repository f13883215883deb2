// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A class list as a school office exports it: CSV with a header row naming the
// columns in any order. Needed: a name (or first name and last name), sex, and
// a birth date (yyyy-mm-dd, dd.mm.yyyy or dd/mm/yyyy) or an age; an ID is
// optional; other columns are ignored. Every row is either imported or reported
// by its line number with the reason; a file that cannot be read as a class list
// imports nothing.

enum class ListedSex { Female, Male, Diverse };

struct ImportedPupil {
    int line = 0;
    QString name; // "First Last" when the file gives the two apart
    QString firstName;
    QString lastName;
    ListedSex sex = ListedSex::Female;
    std::optional<QDate> birthDate;
    std::optional<int> age; // only where the file gives no birth date
    QString id;
};

struct RejectedRow {
    int line = 0;
    QString reason;
};

struct ClassListImport {
    // Set when nothing could be imported: names the file, the cause and that
    // nothing was imported.
    QString error;
    std::vector<ImportedPupil> pupils;
    std::vector<RejectedRow> rejected;
    QString encoding;
    QChar delimiter;
    QStringList ignoredColumns;

    bool ok() const { return error.isEmpty(); }
};

// Pupils between 3 and 100 years old on `today`; a birth date after it is refused.
inline constexpr int ClassListMinAge = 3;
inline constexpr int ClassListMaxAge = 100;

ClassListImport importClassList(const QByteArray& bytes, const QString& fileName, QDate today);
ClassListImport importClassListFile(const QString& path, QDate today);

// What the coach is told after an import: how many pupils came in, from which
// file, and every row left out with its line and reason.
QString importSummary(const QString& fileName, const ClassListImport& result);

QString sexName(ListedSex sex);
