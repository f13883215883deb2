// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// What the results history keeps, as plain values. Ids are the database's own
// row ids; 0 means "not stored yet".

enum class Sex {
    Unstated,
    Female,
    Male,
    Other,
};

struct ClassRecord {
    qint64 id = 0;
    QString name;
};

struct PupilRecord {
    qint64 id = 0;
    qint64 classId = 0;
    QString name;
    Sex sex = Sex::Unstated;
    // A school's list gives one or the other; the age counts when there is no
    // birth date.
    std::optional<QDate> birthDate;
    std::optional<int> age;
    QString schoolId; // the school's own ID for the pupil, empty if none
};

struct TestRecord {
    qint64 id = 0;
    qint64 classId = 0;
    QDateTime startedAt;
    QByteArray runLog;     // the kept run log (test.txt) as it was written
    QString timingVerdict; // the run log's timing in plain words
};

enum class MarkKind {
    Warning,    // missed a line
    Out,        // dropped out
    Undo,       // takes back the pupil's last mark
    Correction, // moves the pupil's score by shuttleDelta shuttles
};

struct MarkRecord {
    qint64 id = 0;
    qint64 testId = 0;
    qint64 pupilId = 0;
    MarkKind kind = MarkKind::Warning;
    qint64 monotonicNs = 0; // CLOCK_MONOTONIC when the mark was made
    QDateTime wallTime;
    int shuttleDelta = 0; // corrections only: +1 or -1
};

// A moment of the test itself, as its program announced it on the bus.
enum class TestEventKind {
    Started,      // stage: the first shuttle's pace
    Joined,       // a test already running: stage, shuttles and the shuttle's start
    ShuttleEnded, // monotonicNs: the beep's due time
    StageAnnounced,
    Paused,
    Resumed, // monotonicNs: the program's own reading of the resume
    Stopped,
    Ended,
};

struct TestEventRecord {
    qint64 id = 0;
    qint64 testId = 0;
    TestEventKind kind = TestEventKind::Started;
    qint64 monotonicNs = 0; // CLOCK_MONOTONIC
    int stage = 0;
    int shuttleInStage = 0;
    int shuttlesInTest = 0;
};

struct ResultRecord {
    qint64 testId = 0;
    qint64 pupilId = 0;
    QString score; // "stage.shuttle", e.g. "7.4"
    int shuttles = 0;
    int distanceM = 0;
    double speedKmh = 0.0; // of the last stage completed
    std::optional<double> vo2max;
};

// One test of a pupil's history: when, and what they reached.
struct HistoryEntry {
    TestRecord test; // without its run log
    ResultRecord result;
};

// A test's results with what a sheet or a spreadsheet shows beside them.
struct SheetRow {
    QString pupilName;
    QString schoolId;
    ResultRecord result;
};

struct TestSheet {
    QString className;
    QDateTime startedAt;
    QString timingVerdict;
    QList<SheetRow> rows; // in the order of the pupils' names
};
