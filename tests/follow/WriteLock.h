// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// Another program's connection to the results file, holding its write lock
// for as long as this lives.
class WriteLock {
public:
    explicit WriteLock(const QString& path) {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Name);
        database.setDatabaseName(path);
        EXPECT_TRUE(database.open());
        EXPECT_TRUE(QSqlQuery(database).exec(QStringLiteral("BEGIN EXCLUSIVE")));
    }
    ~WriteLock() {
        {
            QSqlDatabase database = QSqlDatabase::database(Name, false);
            QSqlQuery(database).exec(QStringLiteral("ROLLBACK"));
            database.close();
        }
        QSqlDatabase::removeDatabase(Name);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

private:
    static inline const QString Name = QStringLiteral("another program");
};
