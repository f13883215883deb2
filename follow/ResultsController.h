// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BoardFigures.h"
#include "ClassListImport.h"
#include "HistoryError.h"
#include "HistoryRecords.h"
#include "TestSession.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class ResultsDatabase;
class TestFollower;

// How a pupil's tile looks.
enum class TileLook {
    Running,  // no mark
    Warned,   // one mark: missed a line
    Out,      // two marks
    Finished, // still running when the test was stopped or ended
};

struct TileState {
    TileLook look = TileLook::Running;
    // "7.4" for a pupil out or finished; empty while running, and for a pupil
    // marked out before this program was restarted mid-test (the beeps before
    // the restart are not known again).
    QString score;
    int correction = 0;

    bool operator==(const TileState&) const = default;
};

enum class TapResult {
    Warned,
    Out,
    NotKept, // the database refused the mark: failed() told the user, nothing is shown
    NoTest,  // no test of this class is being followed
    Refused, // before the start, after the end, or the pupil is out already
};

struct ImportOutcome {
    bool stored = false;
    QString summary; // what the coach is told: the count, every row left out by line
    ClassListImport list;
};

// One class's test, kept as it happens: the follower's session scores it, the
// database keeps it. A tap is shown as a mark only once its commit returned; a
// mark the database refuses is taken back from the session and reported. At
// the end the results and the run log are stored. Every database failure
// reaches failed() with the message naming the file, the cause and what was
// lost; nothing here opens or makes a database.
class ResultsController : public QObject {
    Q_OBJECT
public:
    ResultsController(ResultsDatabase& database, TestFollower& follower, QObject* parent = nullptr);

    ResultsDatabase& database() { return m_database; }
    TestFollower& follower() { return m_follower; }

    // Classes and pupils. Each returns nothing (or false) when the database
    // refused, after failed().
    QList<ClassRecord> classes();
    std::optional<qint64> addClass(const QString& name);
    bool addPupil(PupilRecord pupil);
    // Into the chosen class; all good rows or none.
    ImportOutcome importClassList(const QString& path, QDate today);

    // Shows the class; a test of it left unfinished (the program was killed
    // mid-test) comes back with every mark it had.
    void chooseClass(qint64 classId);
    // At start-up: the class of the newest test, when that test was left
    // unfinished with marks in it.
    void reopenUnfinished();
    qint64 classId() const { return m_classId; }
    const QList<PupilRecord>& pupils() const { return m_pupils; }
    // The test being shown, 0 when none.
    qint64 testId() const { return m_testId; }
    // The shown test is one reopened after the program was killed during it.
    bool reopened() const { return m_reopened; }

    TileState tile(qint64 pupil) const;
    // ns: CLOCK_MONOTONIC when the finger came down.
    TapResult tap(qint64 pupil, MonotonicNs ns);
    // Takes back the most recent mark of the test, stored as an undo first.
    bool undo();
    // −1, 0 or +1 shuttle on a pupil out or finished; replaces the one before.
    bool correct(qint64 pupil, int shuttles);

    ScoreboardState board() const;
    // What the test view says above the tiles.
    QString phaseText() const;

signals:
    void failed(const QString& message);
    // Tiles, phase or scores may look different now.
    void changed();
    // A class was chosen, or its pupils changed.
    void classShown();
    void resultsSaved(qint64 testId);

private:
    bool sessionIsOurs() const;
    void recordTest();
    void finishTest();
    void saveResults();
    void replayStoredMarks(const QList<MarkRecord>& marks);
    void keep(TestEventRecord event);
    // The test as stored, events and marks, scored again; null when its start
    // was not stored.
    std::unique_ptr<TestSession> replayStoredTest(const TestSession& joined);
    std::optional<int> ageOf(const PupilRecord& pupil) const;
    void report(const HistoryError& error);

    ResultsDatabase& m_database;
    TestFollower& m_follower;
    qint64 m_classId = 0;
    QList<PupilRecord> m_pupils;
    qint64 m_testId = 0;
    QDateTime m_testStartedAt;
    int m_recordedFor = -1; // the follower's test number the shown test is
    bool m_reopened = false;
    // Marks stored before a restart: per pupil the marks still standing (1
    // warned, 2 out) and the correction, in the order they were made.
    struct StoredPupil {
        int marks = 0;
        int correction = 0;
    };
    std::map<qint64, StoredPupil> m_stored;
    std::vector<qint64> m_storedOrder;
};
