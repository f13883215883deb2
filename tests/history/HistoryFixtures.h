// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the history's tests share: SQL run on a file behind the program's back,
// a file's bytes, and a small class with a test to mark.
#include "ResultsDatabase.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <stdexcept>

// A connection of its own to the file, as another program would have.
class RawDatabase {
public:
    explicit RawDatabase(const QString& path) : m_name(QStringLiteral("raw_%1").arg(++s_count)) {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        database.setDatabaseName(path);
        if (!database.open())
            throw std::runtime_error(database.lastError().text().toStdString());
    }
    ~RawDatabase() {
        {
            QSqlDatabase database = QSqlDatabase::database(m_name, false);
            database.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    void exec(const QStringList& statements) {
        for (const QString& statement : statements) {
            QSqlQuery query(QSqlDatabase::database(m_name));
            if (!query.exec(statement))
                throw std::runtime_error(
                    (statement + QStringLiteral(": ") + query.lastError().text()).toStdString());
        }
    }
    // The first column of every row.
    QStringList column(const QString& statement) {
        QSqlQuery query(QSqlDatabase::database(m_name));
        if (!query.exec(statement))
            throw std::runtime_error(query.lastError().text().toStdString());
        QStringList values;
        while (query.next())
            values << query.value(0).toString();
        return values;
    }

private:
    QString m_name;
    static inline std::atomic<int> s_count{0};
};

inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A class of two with one test, stored; the ids to mark with.
struct MarkedTest {
    qint64 classId = 0;
    qint64 testId = 0;
    QList<qint64> pupilIds;
};

inline MarkedTest storeClassWithTest(ResultsDatabase& database) {
    MarkedTest made;
    made.classId = database.addClass(QStringLiteral("7b"));
    PupilRecord anna{0,
                     made.classId,
                     QStringLiteral("Anna Müller"),
                     Sex::Female,
                     QDate(2013, 4, 2),
                     std::nullopt,
                     QStringLiteral("S-17")};
    PupilRecord ben{0, made.classId, QStringLiteral("Ben Okafor"), Sex::Male, std::nullopt, 12, {}};
    made.pupilIds = database.addPupils({anna, ben});
    made.testId =
        database.addTest({0, made.classId, QDateTime(QDate(2026, 12, 15), QTime(10, 30)), {}, {}});
    return made;
}
