// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HistoryRecords.h"

#include <QList>
#include <QString>
#include <QVariantList>

class QSqlError;
class QSqlQuery;

// The results history: an SQLite file (Qt SQL, write-ahead journal) holding
// classes, pupils, tests with their run logs, the marks made during each test
// and the pupils' results. Every call that changes it is one transaction,
// committed and synced before the call returns; every failure throws a
// HistoryError whose message is ready for the user, and leaves the file as it
// was before the call. Used from one thread.
class ResultsDatabase {
public:
    // $XDG_DATA_HOME/Beep Test/results.sqlite
    static QString defaultPath();

    // Opens the database at path, making it (and its folder) when there is no
    // file there, and brings its schema up to date. A file that is not a
    // database, is damaged, is from a newer program or cannot be written is
    // refused and left as it is; nothing new is ever made in its place.
    // busyTimeoutMs: how long to wait for another program's write to end.
    explicit ResultsDatabase(const QString& path, int busyTimeoutMs = 2000);
    ~ResultsDatabase();
    ResultsDatabase(const ResultsDatabase&) = delete;
    ResultsDatabase& operator=(const ResultsDatabase&) = delete;

    const QString& path() const { return m_path; }
    int schemaVersion() const;

    qint64 addClass(const QString& name);
    // All or none, so an import is never kept in part. Returns the new ids in
    // the list's order.
    QList<qint64> addPupils(const QList<PupilRecord>& pupils);
    qint64 addTest(const TestRecord& test);
    // The run log and its verdict, kept once the test is over.
    void setRunLog(qint64 testId, const QByteArray& runLog, const QString& timingVerdict);
    // Once this returns the mark is on the disk: a crash, even kill -9, cannot
    // lose it. Only then may the screen say "marked".
    qint64 addMark(const MarkRecord& mark);
    // A moment of the test, committed like a mark.
    qint64 addEvent(const TestEventRecord& event);
    // Replaces whatever results the test had, all in one.
    void saveResults(qint64 testId, const QList<ResultRecord>& results);

    QList<ClassRecord> classes() const;
    QList<PupilRecord> pupilsOf(qint64 classId) const; // by name
    QList<TestRecord> testsOf(qint64 classId) const;   // oldest first, without run logs
    QByteArray runLogOf(qint64 testId) const;
    QList<MarkRecord> marksOf(qint64 testId) const;       // in the order they were made
    QList<TestEventRecord> eventsOf(qint64 testId) const; // in the order they came
    QList<ResultRecord> resultsOf(qint64 testId) const;
    QList<HistoryEntry> historyOf(qint64 pupilId) const; // oldest first
    TestSheet sheetOf(qint64 testId) const;

private:
    // Removes the connection when the database goes, or when opening fails.
    struct Connection {
        QString name;
        ~Connection();
    };
    class Transaction;

    void open(int busyTimeoutMs);
    void migrate();
    // Runs sql with the values bound in order; what names what a failure loses
    // ("This mark"), or is empty while opening and for reads.
    QSqlQuery run(const QString& sql, const QVariantList& values, const QString& what) const;
    // The new row's id; the statement is finished before the commit.
    qint64 insert(const QString& sql, const QVariantList& values, const QString& what);
    [[noreturn]] void fail(const QSqlError& error, const QString& what) const;

    QString m_path;
    Connection m_connection;
    bool m_opening = true;
};
