// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultsController.h"

#include "ResultsDatabase.h"
#include "ResultsExport.h"
#include "RunLogVerdict.h"
#include "TestFollower.h"
#include "Vo2Max.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <iterator>

namespace {

// A test left unfinished is the one the program still runs only if it began
// no longer ago than that test has been running, give or take this much.
constexpr qint64 ReopenSlackSeconds = 5 * 60;

// A value outside the three cases drops out of the switch and is stored as Unstated.
Sex storedSex(ListedSex sex) {
    switch (sex) {
    case ListedSex::Female:
        return Sex::Female;
    case ListedSex::Male:
        return Sex::Male;
    case ListedSex::Diverse:
        return Sex::Other;
    }
    return Sex::Unstated;
}

// Null counts as not on, so callers need no test of their own. A stopped or ended session is not
// on either, and that is how tap(), undo() and correct() know that results have to be written
// again.
bool isOn(const TestSession* session) {
    return session &&
           (session->phase() == SessionPhase::Running || session->phase() == SessionPhase::Paused);
}

} // namespace

// The order in which the follower emits matters to these connections. It emits testStarted or
// testJoined before the first moment of that test, so recordTest() has set m_testId by the time
// keep() wants to store the event; the other way round keep() would drop the Started or Joined
// event, and replayStoredTest() could not rebuild the test without it.
ResultsController::ResultsController(ResultsDatabase& database, TestFollower& follower,
                                     QObject* parent)
    : QObject(parent), m_database(database), m_follower(follower) {
    connect(&m_follower, &TestFollower::testStarted, this, [this] { recordTest(); });
    connect(&m_follower, &TestFollower::testJoined, this, [this] { recordTest(); });
    connect(&m_follower, &TestFollower::changed, this, &ResultsController::changed);
    connect(&m_follower, &TestFollower::testOver, this, [this] { finishTest(); });
    connect(&m_follower, &TestFollower::programAppeared, this, &ResultsController::changed);
    connect(&m_follower, &TestFollower::programVanished, this, &ResultsController::changed);
    connect(&m_follower, &TestFollower::moment, this,
            [this](const TestEventRecord& event) { keep(event); });
}

void ResultsController::report(const HistoryError& error) {
    emit failed(error.message());
}

QList<ClassRecord> ResultsController::classes() {
    try {
        return m_database.classes();
    } catch (const HistoryError& error) {
        report(error);
        return {};
    }
}

std::optional<qint64> ResultsController::addClass(const QString& name) {
    try {
        return m_database.addClass(name);
    } catch (const HistoryError& error) {
        report(error);
        return std::nullopt;
    }
}

// The classId the caller filled in is overwritten with the chosen class. With no class chosen the
// method returns false without emitting failed().
bool ResultsController::addPupil(PupilRecord pupil) {
    if (m_classId == 0)
        return false;
    pupil.classId = m_classId;
    try {
        m_database.addPupils({pupil});
    } catch (const HistoryError& error) {
        report(error);
        return false;
    }
    // Reads the pupils again so that the new one is listed. While a test is shown this takes the
    // short way through chooseClass() and leaves the test and its marks alone.
    chooseClass(m_classId);
    return true;
}

// The file is read before the class is looked at, so a bad file reports its own error even when no
// class is chosen. The parsed list is returned in every case; only a database failure goes through
// failed().
ImportOutcome ResultsController::importClassList(const QString& path, QDate today) {
    ImportOutcome outcome;
    outcome.list = importClassListFile(path, today);
    const QString fileName = QFileInfo(path).fileName();
    if (!outcome.list.ok() || m_classId == 0) {
        outcome.summary = outcome.list.ok() ? QStringLiteral("Choose a class to import into.")
                                            : outcome.list.error;
        return outcome;
    }
    QList<PupilRecord> records;
    for (const ImportedPupil& pupil : outcome.list.pupils)
        records << PupilRecord{
            0, m_classId, pupil.name, storedSex(pupil.sex), pupil.birthDate, pupil.age, pupil.id};
    try {
        m_database.addPupils(records);
    } catch (const HistoryError& error) {
        outcome.summary = error.message();
        report(error);
        return outcome;
    }
    outcome.stored = true;
    outcome.summary = importSummary(fileName, outcome.list);
    chooseClass(m_classId);
    return outcome;
}

// Loads the pupils, then either keeps the test already on show or looks for an unfinished one to
// bring back. m_classId changes before the read, so after a failed read the class is still the
// chosen one, with an empty pupil list.
void ResultsController::chooseClass(qint64 classId) {
    const bool sameClass = classId == m_classId;
    m_classId = classId;
    try {
        m_pupils = m_database.pupilsOf(classId);
    } catch (const HistoryError& error) {
        m_pupils.clear();
        report(error);
    }
    // The same class with a test on show means only the pupils may have changed; going on would
    // clear the test's id and stored marks. With test 12 shown, choosing its class again keeps 12,
    // while choosing another class goes on to the reset.
    if (sameClass && m_testId != 0) {
        emit classShown();
        emit changed();
        return;
    }
    m_testId = 0;
    // Cuts the tie to the followed test. If the old number stayed, recordTest() below would take
    // the test as already recorded and return without giving the new class one.
    m_recordedFor = -1;
    m_reopened = false;
    m_stored.clear();
    m_storedOrder.clear();
    try {
        // Only the last entry is examined, so this relies on testsOf() listing the newest test
        // last.
        const QList<TestRecord> tests = m_database.testsOf(classId);
        // A test whose results were never saved was cut short by a crash:
        // show it with its marks rather than lose sight of them.
        if (!tests.isEmpty() && m_database.resultsOf(tests.last().id).isEmpty()) {
            const QList<MarkRecord> marks = m_database.marksOf(tests.last().id);
            if (!marks.isEmpty()) {
                m_testId = tests.last().id;
                m_testStartedAt = tests.last().startedAt;
                // recordTest() reads this flag and m_testStartedAt to decide whether a test it
                // joins is this one, so both have to be set before the call below.
                m_reopened = true;
                replayStoredMarks(marks);
            }
        }
    } catch (const HistoryError& error) {
        report(error);
    }
    // A test that is running or paused is taken on at once for this class. If a stored test was
    // reopened above, recordTest() either continues it or replaces it with a new one.
    if (isOn(m_follower.session()))
        recordTest();
    emit classShown();
    emit changed();
}

// Finds the newest start over all classes and leaves the actual reopening to chooseClass(). Only
// that one test is considered: when it has results or holds no marks, an older unfinished test is
// not looked for. On equal start times the class listed first wins.
void ResultsController::reopenUnfinished() {
    try {
        std::optional<TestRecord> newest;
        for (const ClassRecord& record : m_database.classes()) {
            const QList<TestRecord> tests = m_database.testsOf(record.id);
            if (!tests.isEmpty() && (!newest || tests.last().startedAt > newest->startedAt))
                newest = tests.last();
        }
        if (newest && m_database.resultsOf(newest->id).isEmpty() &&
            !m_database.marksOf(newest->id).isEmpty())
            chooseClass(newest->classId);
    } catch (const HistoryError& error) {
        report(error);
    }
}

// Works out which marks still stand from rows in which an undo is an entry of its own. Warning A,
// Warning B, Out A, Undo A leaves A with one mark, B with one, and the order A, B. Counts are
// added to what m_stored holds, so the caller clears it first.
void ResultsController::replayStoredMarks(const QList<MarkRecord>& marks) {
    std::vector<qint64> standing; // pupils, one entry per standing mark, oldest first
    for (const MarkRecord& mark : marks) {
        StoredPupil& pupil = m_stored[mark.pupilId];
        switch (mark.kind) {
        case MarkKind::Warning:
        case MarkKind::Out:
            ++pupil.marks;
            standing.push_back(mark.pupilId);
            break;
        case MarkKind::Undo: {
            // Searched from the back, because an undo cancels the pupil's latest mark and the
            // earlier one has to keep its place in the order.
            const auto last = std::find(standing.rbegin(), standing.rend(), mark.pupilId);
            // An undo with no standing mark is skipped, which keeps the count from falling below
            // zero.
            if (last == standing.rend())
                break;
            // A reverse iterator's base() lies one element further on than the one it refers to;
            // stepping once more before base() gives the forward iterator of the mark itself.
            standing.erase(std::next(last).base());
            // The comparison sees the count before it is lowered. Going from 2 to 1 puts the pupil
            // back in the run, and a correction belongs to a pupil who is out, so it goes too.
            if (pupil.marks-- == 2)
                pupil.correction = 0;
            break;
        }
        case MarkKind::Correction:
            // The row holds the whole correction, not a step: rows of −1 and then +1 leave +1, not
            // 0.
            pupil.correction = mark.shuttleDelta;
            break;
        }
    }
    m_storedOrder = standing;
}

// The follower does not know the database's id for the test, so it is filled in here on the
// method's own copy. Events of a test that was not recorded for this class are dropped.
void ResultsController::keep(TestEventRecord event) {
    if (!sessionIsOurs())
        return;
    event.testId = m_testId;
    try {
        m_database.addEvent(event);
    } catch (const HistoryError& error) {
        // The marks are still kept; only a restart mid-test would lose the scores.
        report(error);
    }
}

// Builds a new session in two passes, all events first and then all marks, each mark with the time
// stored for it. Returns null when the rows cannot be read, when the first event is neither
// Started nor Joined, or when an end is stored; recordTest() then stays with the session the
// follower made.
std::unique_ptr<TestSession> ResultsController::replayStoredTest(const TestSession& joined) {
    QList<TestEventRecord> events;
    QList<MarkRecord> marks;
    try {
        events = m_database.eventsOf(m_testId);
        marks = m_database.marksOf(m_testId);
    } catch (const HistoryError& error) {
        report(error);
        return nullptr;
    }
    if (events.isEmpty() || (events.front().kind != TestEventKind::Started &&
                             events.front().kind != TestEventKind::Joined))
        return nullptr;
    auto session = std::make_unique<TestSession>(m_follower.schedule());
    // Lets a beep through only if its number in the test is beyond the session's count: at 12
    // shuttles, number 12 is dropped and 13 goes in. The same beep can be stored as ShuttleEnded
    // and come again with a later Joined, and would otherwise be counted twice.
    const auto beep = [&session](int stage, int inStage, int inTest, MonotonicNs due) {
        if (inTest > session->shuttlesSoFar())
            session->shuttleEnded(stage, inStage, inTest, due);
    };
    for (const TestEventRecord& event : events) {
        const MonotonicNs ns = event.monotonicNs;
        switch (event.kind) {
        case TestEventKind::Started:
            session->started(event.stage, ns);
            break;
        case TestEventKind::Joined:
            // Only a session still waiting is joined; a Joined stored after a Started or an
            // earlier Joined just adds its beep. The paused argument is false because the follower
            // stores a pause found on joining as a Paused event of its own, which comes next in
            // this loop.
            if (session->phase() == SessionPhase::Waiting)
                session->joined(event.stage, event.shuttleInStage, event.shuttlesInTest, ns, false,
                                ns);
            else
                beep(event.stage, event.shuttleInStage, event.shuttlesInTest, ns);
            break;
        case TestEventKind::ShuttleEnded:
            beep(event.stage, event.shuttleInStage, event.shuttlesInTest, ns);
            break;
        case TestEventKind::StageAnnounced:
            session->stageAnnounced(event.stage, ns);
            break;
        case TestEventKind::Paused:
            session->paused(ns);
            break;
        case TestEventKind::Resumed:
            session->resumed(ns);
            break;
        case TestEventKind::Stopped:
        case TestEventKind::Ended:
            // Over while this program was away is not this test going on.
            return nullptr;
        }
    }
    // The rows have to be taken in stored order: undoLastMark() names no pupil, so it hits the
    // right mark only if the marks before it, and no later ones, are in place.
    for (const MarkRecord& mark : marks) {
        switch (mark.kind) {
        case MarkKind::Warning:
        case MarkKind::Out:
            session->mark(mark.pupilId, mark.monotonicNs);
            break;
        case MarkKind::Undo:
            session->undoLastMark();
            break;
        case MarkKind::Correction:
            session->setCorrection(mark.pupilId, mark.shuttleDelta);
            break;
        }
    }
    // Where the test stands now: the beep the join began from, and a pause.
    if (!joined.beeps().empty()) {
        const ShuttleBeep& now = joined.beeps().front();
        beep(now.stage, now.shuttleInStage, now.shuttlesInTest, now.dueNs);
    }
    // Adds a pause only if the stored events did not already leave the session paused. Such a
    // pause began unseen, so it is entered with the present time.
    if (joined.phase() == SessionPhase::Paused && session->phase() == SessionPhase::Running)
        session->paused(m_follower.now());
    return session;
}

// The number check keeps marks out of the wrong test: with m_recordedFor at 3 and the follower at
// 4, the session belongs to a test that has no row here yet. The phase is not asked, so this stays
// true after the end and late corrections remain possible.
bool ResultsController::sessionIsOurs() const {
    return m_follower.session() && m_testId != 0 && m_recordedFor == m_follower.testNumber();
}

// Ties the followed session to a stored test in one of three ways: the reopened test replayed in
// full, the reopened test with only its warnings put back, or a new test. A second call for the
// same test number does nothing. Without a class nothing is recorded until chooseClass() calls
// again.
void ResultsController::recordTest() {
    TestSession* session = m_follower.session();
    if (m_classId == 0 || !session || m_recordedFor == m_follower.testNumber())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    // Compared below with the time since the stored start. At 600 s running, a test stored up to
    // 900 s ago is taken as the same one, and one stored 901 s ago is not. Pauses are not part of
    // this figure, so they count against the slack.
    const qint64 running = m_follower.activeNs(m_follower.now()) / 1'000'000'000;
    // Only a join can be the test this program was following; a start is a new one.
    const bool stillThatTest = m_reopened && m_follower.joinedLate() && m_testStartedAt.isValid() &&
                               m_testStartedAt.secsTo(now) <= running + ReopenSlackSeconds;
    std::unique_ptr<TestSession> replayed;
    if (stillThatTest) {
        // Set before adoptSession(), which emits changed(): a tile drawn from that signal needs
        // sessionIsOurs() to hold already.
        m_recordedFor = m_follower.testNumber();
        replayed = replayStoredTest(*session);
    }
    // Adopting frees the session that the local pointer refers to, so that pointer must not be
    // used on this path afterwards.
    if (replayed) {
        // Its stored beeps and marks score it again, as if never away.
        m_follower.adoptSession(std::move(replayed));
        // The adopted session holds these marks itself. If they stayed here, a pupil with two
        // would be shown without a score by tile() and left out by saveResults().
        m_stored.clear();
        m_storedOrder.clear();
    } else if (stillThatTest) {
        // Its start was not stored: the warnings stand again in the session,
        // so that a second tap puts the pupil out; the outs stay as stored,
        // without a score.
        const MonotonicNs joinedAt =
            session->beeps().empty() ? m_follower.now() : session->beeps().front().dueNs;
        // Oldest first, so that undo() later takes back the newest warning first. A pupil with two
        // marks is listed twice and skipped both times. Nothing is written, since the rows for
        // these marks already exist.
        for (const qint64 pupil : m_storedOrder)
            if (m_stored[pupil].marks == 1)
                session->mark(pupil, joinedAt);
    } else {
        try {
            m_testId = m_database.addTest({0, m_classId, now, {}, {}});
        } catch (const HistoryError& error) {
            // Without an id sessionIsOurs() is false, so taps answer NoTest instead of marking
            // something that cannot be stored. m_recordedFor is left alone, so a later call can
            // try again.
            m_testId = 0;
            report(error);
            return;
        }
        m_testStartedAt = now;
        m_reopened = false;
        m_stored.clear();
        m_storedOrder.clear();
    }
    m_recordedFor = m_follower.testNumber();
    emit changed();
}

// Asks a stored out first, then the session, then a stored warning. The stored out has to come
// first because the session knows nothing of it and would show the pupil as still running.
TileState ResultsController::tile(qint64 pupil) const {
    TileState state;
    const auto stored = m_stored.find(pupil);
    const bool outBefore = stored != m_stored.end() && stored->second.marks >= 2;
    if (outBefore) {
        state.look = TileLook::Out;
        state.correction = stored->second.correction;
        return state;
    }
    if (sessionIsOurs()) {
        const PupilResult result = m_follower.session()->result(pupil);
        state.correction = result.correction;
        // An end state wins over a warning: a pupil with one mark when the test stops shows as
        // Finished with a score, not as Warned.
        if (result.status == PupilStatus::Out || result.status == PupilStatus::Finished) {
            state.look = result.status == PupilStatus::Out ? TileLook::Out : TileLook::Finished;
            state.score = result.score();
        } else if (result.warned) {
            state.look = TileLook::Warned;
        }
        return state;
    }
    // Reached when the shown test is not the one being followed, such as a reopened test while no
    // program runs.
    if (stored != m_stored.end() && stored->second.marks == 1)
        state.look = TileLook::Warned;
    return state;
}

// The session is marked before the database, because only its answer tells whether the row is a
// Warning or an Out. Pupils out in m_stored are refused before that, as the session would accept a
// first mark for them.
TapResult ResultsController::tap(qint64 pupil, MonotonicNs ns) {
    if (!sessionIsOurs())
        return TapResult::NoTest;
    if (const auto stored = m_stored.find(pupil);
        stored != m_stored.end() && stored->second.marks >= 2)
        return TapResult::Refused;
    TestSession& session = *m_follower.session();
    const MarkOutcome outcome = session.mark(pupil, ns);
    if (outcome != MarkOutcome::Warning && outcome != MarkOutcome::Out)
        return outcome == MarkOutcome::NoTest ? TapResult::NoTest : TapResult::Refused;
    const bool out = outcome == MarkOutcome::Out;
    try {
        // The row carries the time of the tap, not of the write; replayStoredTest() hands it back
        // to mark() when the test is scored again.
        m_database.addMark({0, m_testId, pupil, out ? MarkKind::Out : MarkKind::Warning, ns,
                            QDateTime::currentDateTime(), 0});
    } catch (const HistoryError& error) {
        // Not on the disk, so not on the screen either.
        session.undoLastMark();
        report(error);
        return TapResult::NotKept;
    }
    // While the test is on, finishTest() will save the results at its end. A mark that comes later
    // changes results already saved, so they are written again.
    if (!isOn(&session))
        saveResults();
    emit changed();
    return out ? TapResult::Out : TapResult::Warned;
}

// Works from the session's marks, so an out that exists only in m_stored cannot be taken back
// here.
bool ResultsController::undo() {
    if (!sessionIsOurs())
        return false;
    TestSession& session = *m_follower.session();
    if (session.marks().empty())
        return false;
    // A copy, because the pupil is still needed after undoLastMark() has removed the mark.
    const Mark last = session.marks().back();
    // Stored first: an undo the disk never saw must not show.
    try {
        m_database.addMark({0, m_testId, last.pupil, MarkKind::Undo, m_follower.now(),
                            QDateTime::currentDateTime(), 0});
    } catch (const HistoryError& error) {
        report(error);
        return false;
    }
    session.undoLastMark();
    // A warning put back by recordTest() is counted both in the session and here, so both have to
    // go down. For a pupil warned before the restart and put out after it, two undos give 1, 0 and
    // 0; the lower bound catches the second.
    if (auto stored = m_stored.find(last.pupil); stored != m_stored.end())
        stored->second.marks = std::max(0, stored->second.marks - 1);
    if (!isOn(&session))
        saveResults();
    emit changed();
    return true;
}

// Unlike undo(), this changes the session first, since setCorrection() decides whether the
// correction is allowed and the former value can be put back.
bool ResultsController::correct(qint64 pupil, int shuttles) {
    if (!sessionIsOurs())
        return false;
    TestSession& session = *m_follower.session();
    // Read before the change, for the case that the database refuses: going from 0 to +1 then ends
    // at 0 again.
    const int before = session.result(pupil).correction;
    if (!session.setCorrection(pupil, shuttles))
        return false;
    try {
        m_database.addMark({0, m_testId, pupil, MarkKind::Correction, m_follower.now(),
                            QDateTime::currentDateTime(), shuttles});
    } catch (const HistoryError& error) {
        session.setCorrection(pupil, before);
        report(error);
        return false;
    }
    if (!isOn(&session))
        saveResults();
    emit changed();
    return true;
}

// Runs on testOver, which the follower emits once the session is stopped or ended, so the results
// are final. A run log that cannot be stored is reported and does not keep the results from being
// saved.
void ResultsController::finishTest() {
    if (!sessionIsOurs())
        return;
    // The run log first: saving the results tells the pages to show the test,
    // verdict included.
    const QString logPath = m_follower.logPath();
    if (!logPath.isEmpty()) {
        QFile log(logPath);
        // A log that cannot be opened is stored as empty bytes, together with the text
        // runLogVerdict() gives for it.
        const QByteArray bytes = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        try {
            m_database.setRunLog(m_testId, bytes, runLogVerdict(logPath));
        } catch (const HistoryError& error) {
            report(error);
        }
    }
    saveResults();
}

// The age on the day of the test, not today, so results saved again later do not shift. The listed
// age is used only without a birth date, and may be missing as well.
std::optional<int> ResultsController::ageOf(const PupilRecord& pupil) const {
    if (pupil.birthDate)
        return ageInYears(*pupil.birthDate, m_testStartedAt.date());
    return pupil.age;
}

// Callers have checked sessionIsOurs(), so the session is not null here. The whole class is passed
// each time, pupils without a mark included, and resultsSaved() is emitted only once the database
// has accepted the list.
void ResultsController::saveResults() {
    const TestSession& session = *m_follower.session();
    QList<ResultRecord> results;
    for (const PupilRecord& pupil : m_pupils) {
        // Out before a restart: the beeps that scored it are gone with the
        // program that heard them.
        if (const auto stored = m_stored.find(pupil.id);
            stored != m_stored.end() && stored->second.marks >= 2)
            continue;
        const PupilResult result = session.result(pupil.id);
        const ResultRow row{pupil.name, pupil.schoolId, ageOf(pupil), result};
        // Built from the session's result as it stands, correction included by way of the score. A
        // pupil without a completed speed is stored with 0.0.
        results << ResultRecord{m_testId,
                                pupil.id,
                                result.score(),
                                result.shuttles,
                                result.distanceMetres,
                                result.lastCompletedSpeedKmh.value_or(0.0),
                                rowVo2Max(row)};
    }
    try {
        m_database.saveResults(m_testId, results);
    } catch (const HistoryError& error) {
        report(error);
        return;
    }
    emit resultsSaved(m_testId);
}

// Takes the session's count and then subtracts the outs known only from m_stored. With 20 pupils,
// 3 out in the session and 2 others out before the restart, 17 becomes 15. Checking the session's
// status keeps a pupil known to both from being subtracted twice.
ScoreboardState ResultsController::board() const {
    std::vector<PupilId> ids;
    for (const PupilRecord& pupil : m_pupils)
        ids.push_back(pupil.id);
    const TestSession* session = m_follower.session();
    ScoreboardState figures = boardFigures(session, ids, m_follower.activeNs(m_follower.now()));
    // Pupils out before a restart are not in the session.
    if (session)
        for (const auto& [pupil, stored] : m_stored)
            if (stored.marks >= 2 && session->result(pupil).status != PupilStatus::Out)
                figures.stillRunning = std::max(0, figures.stillRunning - 1);
    return figures;
}

// Having no session and a waiting one read the same, so both are dealt with first; the Waiting
// case further down is there to complete the switch.
QString ResultsController::phaseText() const {
    const TestSession* session = m_follower.session();
    if (!session || session->phase() == SessionPhase::Waiting)
        return m_follower.programPresent() ? QStringLiteral("waiting for Beep Test to start a test")
                                           : QStringLiteral("waiting for Beep Test");
    // Without progress the place is left empty, so a running test gives an empty text and a paused
    // one just the word with its separator.
    const std::optional<StageProgress> progress = session->stageProgress();
    const QString where = progress ? QStringLiteral("Stage %1 · Shuttle %2 of %3")
                                         .arg(progress->stage)
                                         .arg(progress->shuttle)
                                         .arg(progress->shuttles)
                                   : QString();
    switch (session->phase()) {
    case SessionPhase::Running:
        return where;
    case SessionPhase::Paused:
        return QStringLiteral("PAUSED · ") + where;
    case SessionPhase::Stopped: {
        const int shuttles = session->shuttlesSoFar();
        const QString after = QStringLiteral("stopped after %1 shuttle%2")
                                  .arg(shuttles)
                                  .arg(shuttles == 1 ? QString() : QStringLiteral("s"));
        // The follower also stops the session when the program leaves the bus in mid-test; its
        // absence is what tells that apart from a test stopped by hand.
        return m_follower.programPresent()
                   ? QStringLiteral("Test ") + after
                   : QStringLiteral("Beep Test closed during the test: ") + after;
    }
    case SessionPhase::Ended:
        return QStringLiteral("Ended: all 20 stages run");
    case SessionPhase::Waiting:
        break;
    }
    return {};
}
