// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSession.h"

#include "StageSpeed.h"

#include <algorithm>

TestSession::TestSession(const StageIntervalTable& schedule) : m_schedule(schedule) {}

void TestSession::started(int stage, MonotonicNs ns) {
    // A session is one test; the next test gets a session of its own.
    if (m_startNs)
        return;
    m_startNs = ns;
    m_minuteStartNs = ns;
    m_startStage = std::clamp(stage, StageIntervalTable::FirstStage, StageIntervalTable::LastStage);
}

void TestSession::joined(int stage, int shuttleInStage, int shuttlesInTest,
                         MonotonicNs shuttleStartNs, bool isPaused, MonotonicNs nowNs) {
    if (m_startNs)
        return;
    started(stage, shuttleStartNs);
    if (shuttlesInTest > 0 && shuttleInStage > 0) {
        m_beeps.push_back({shuttleStartNs, m_startStage, shuttleInStage, shuttlesInTest, false});
        m_lowestCredit = shuttlesInTest - shuttleInStage + 1;
    } else if (shuttlesInTest > 0) {
        // The beep that ended the stage before; its number in that stage is unknown.
        m_beeps.push_back({shuttleStartNs, m_startStage - 1, 0, shuttlesInTest, true});
        m_lowestCredit = shuttlesInTest;
    }
    if (isPaused)
        m_pauses.push_back({nowNs, std::nullopt});
}

void TestSession::shuttleEnded(int stage, int shuttleInStage, int shuttlesInTest,
                               MonotonicNs dueNs) {
    if (!m_startNs || over())
        return;
    if (!m_beeps.empty() && dueNs < m_beeps.back().dueNs)
        return;
    if (!m_beeps.empty() && stage > m_beeps.back().stage)
        m_beeps.back().lastOfStage = true;
    m_beeps.push_back({dueNs, stage, shuttleInStage, shuttlesInTest, m_announcedSinceBeep});
    m_announcedSinceBeep = false;
}

void TestSession::stageAnnounced(int /*nextStage*/, MonotonicNs ns) {
    // The stage moves on at the next beep, so the shuttle now running is its stage's last.
    if (m_startNs && !over()) {
        m_announcedSinceBeep = true;
        m_minuteStartNs = ns;
    }
}

void TestSession::paused(MonotonicNs ns) {
    if (phase() == SessionPhase::Running)
        m_pauses.push_back({ns, std::nullopt});
}

void TestSession::resumed(MonotonicNs ns) {
    if (phase() == SessionPhase::Paused) {
        m_pauses.back().resumedNs = ns;
        m_minuteStartNs = ns; // a resume starts the minute afresh
    }
}

void TestSession::stopped(MonotonicNs ns) {
    if (m_startNs && !over())
        m_endNs = ns;
}

void TestSession::ended(MonotonicNs ns) {
    if (m_startNs && !over()) {
        m_endNs = ns;
        m_endedByTest = true;
    }
}

SessionPhase TestSession::phase() const {
    if (!m_startNs)
        return SessionPhase::Waiting;
    if (m_endNs)
        return m_endedByTest ? SessionPhase::Ended : SessionPhase::Stopped;
    if (!m_pauses.empty() && !m_pauses.back().resumedNs)
        return SessionPhase::Paused;
    return SessionPhase::Running;
}

std::optional<StageProgress> TestSession::stageProgress() const {
    const SessionPhase now = phase();
    if (now != SessionPhase::Running && now != SessionPhase::Paused)
        return std::nullopt;
    const ShuttleBeep* last = m_beeps.empty() ? nullptr : &m_beeps.back();
    StageProgress progress;
    progress.stage = m_startStage;
    MonotonicNs shuttleStart = *m_startNs;
    int done = 0;
    if (last) {
        progress.stage = last->lastOfStage ? last->stage + 1 : last->stage;
        done = progress.stage == last->stage ? last->shuttleInStage : 0;
        shuttleStart = last->dueNs;
    }
    for (const Pause& pause : m_pauses)
        if (pause.resumedNs && *pause.resumedNs > shuttleStart)
            shuttleStart = *pause.resumedNs;
    progress.shuttle = done + 1;
    if (m_announcedSinceBeep) {
        progress.shuttles = progress.shuttle;
        return progress;
    }
    // The stage ends at the first beep after its minute runs out (a beep due at the
    // very tick is taken to come first); the last stage ends with the minute itself.
    const MonotonicNs minuteEnd = m_minuteStartNs + 60'000'000'000;
    const MonotonicNs interval = shuttleNs(m_schedule, progress.stage);
    const bool lastStage = progress.stage >= StageIntervalTable::LastStage;
    const auto beepsLeft =
        std::max<MonotonicNs>(0, minuteEnd - shuttleStart) / interval + (lastStage ? 0 : 1);
    // After stage 20's last beep the shuttle running is cut by the end, never counted.
    progress.shuttles = std::max(progress.shuttle, done + static_cast<int>(beepsLeft));
    return progress;
}

int TestSession::shuttlesSoFar() const {
    return m_beeps.empty() ? 0 : m_beeps.back().shuttlesInTest;
}

MarkOutcome TestSession::mark(PupilId pupil, MonotonicNs ns) {
    if (!m_startNs)
        return MarkOutcome::NoTest;
    if (ns < *m_startNs)
        return MarkOutcome::BeforeStart;
    if (m_endNs && ns >= *m_endNs)
        return MarkOutcome::AfterEnd;
    const auto earlier = std::count_if(m_marks.begin(), m_marks.end(),
                                       [pupil](const Mark& m) { return m.pupil == pupil; });
    if (earlier >= 2)
        return MarkOutcome::AlreadyOut;
    const TapKind kind = earlier == 0 ? TapKind::Warning : TapKind::Out;
    m_marks.push_back({pupil, ns, kind});
    return kind == TapKind::Warning ? MarkOutcome::Warning : MarkOutcome::Out;
}

std::optional<Mark> TestSession::undoLastMark() {
    if (m_marks.empty())
        return std::nullopt;
    const Mark last = m_marks.back();
    m_marks.pop_back();
    if (last.kind == TapKind::Out)
        m_corrections.erase(last.pupil);
    return last;
}

std::optional<Mark> TestSession::outMark(PupilId pupil) const {
    for (const Mark& m : m_marks)
        if (m.pupil == pupil && m.kind == TapKind::Out)
            return m;
    return std::nullopt;
}

int TestSession::outCount() const {
    return static_cast<int>(std::count_if(m_marks.begin(), m_marks.end(), [this](const Mark& m) {
        return m.kind == TapKind::Out && (!m_endNs || m.ns < *m_endNs);
    }));
}

int TestSession::beepsUpTo(MonotonicNs ns) const {
    const auto after =
        std::upper_bound(m_beeps.begin(), m_beeps.end(), ns,
                         [](MonotonicNs t, const ShuttleBeep& b) { return t < b.dueNs; });
    return static_cast<int>(after - m_beeps.begin());
}

const ShuttleBeep* TestSession::beepNumber(int shuttlesInTest) const {
    const auto it =
        std::lower_bound(m_beeps.begin(), m_beeps.end(), shuttlesInTest,
                         [](const ShuttleBeep& b, int n) { return b.shuttlesInTest < n; });
    return it != m_beeps.end() && it->shuttlesInTest == shuttlesInTest ? &*it : nullptr;
}

int TestSession::creditAt(MonotonicNs ns) const {
    if (m_endNs && ns >= *m_endNs)
        return shuttlesSoFar();
    // Nobody runs during a pause: a tap then is judged where the pause caught the shuttle.
    MonotonicNs t = ns;
    for (const Pause& pause : m_pauses)
        if (ns >= pause.pausedNs && (!pause.resumedNs || ns < *pause.resumedNs))
            t = pause.pausedNs;

    const int passed = beepsUpTo(t);
    const ShuttleBeep* last = passed > 0 ? &m_beeps[passed - 1] : nullptr;
    const int reached = last ? last->shuttlesInTest : 0;
    const MonotonicNs shuttleStart = last ? last->dueNs : *m_startNs;

    bool cut = false;
    const ShuttleBeep* next =
        passed < static_cast<int>(m_beeps.size()) ? &m_beeps[passed] : nullptr;
    for (const Pause& pause : m_pauses) {
        // A shuttle restarted by a resume began with no beep the pupil could miss.
        if (pause.resumedNs && *pause.resumedNs > shuttleStart && *pause.resumedNs <= t)
            return reached;
        if (pause.pausedNs >= shuttleStart && (!next || pause.pausedNs < next->dueNs))
            cut = true;
    }

    // The half of the shuttle as it was run: from its two beeps when both are known
    // and no pause cut it, else from the pace it runs at.
    MonotonicNs half = 0;
    if (next && !cut) {
        half = (next->dueNs - shuttleStart) / 2;
    } else {
        int pace = m_startStage;
        if (next)
            pace = next->stage;
        else if (last)
            pace = last->lastOfStage ? last->stage + 1 : last->stage;
        half = shuttleNs(m_schedule, pace) / 2;
    }
    const bool firstHalf = t - shuttleStart < half;
    return std::max(m_lowestCredit, firstHalf ? reached - 1 : reached);
}

PupilResult TestSession::result(PupilId pupil) const {
    PupilResult result;
    result.warned = std::any_of(m_marks.begin(), m_marks.end(),
                                [pupil](const Mark& m) { return m.pupil == pupil; });
    const int total = shuttlesSoFar();
    int credited = total;
    const auto out = outMark(pupil);
    if (out && (!m_endNs || out->ns < *m_endNs)) {
        result.status = PupilStatus::Out;
        credited = creditAt(out->ns);
    } else {
        // An out mark that turns out to lie after the end counts as the end.
        result.status = over() ? PupilStatus::Finished : PupilStatus::Running;
    }
    if (result.status != PupilStatus::Running) {
        const auto correction = m_corrections.find(pupil);
        if (correction != m_corrections.end())
            result.correction = correction->second;
    }
    result.shuttles = std::clamp(credited + result.correction, m_lowestCredit, total);
    fillStages(result);
    return result;
}

void TestSession::fillStages(PupilResult& result) const {
    const int n = result.shuttles;
    result.distanceMetres = n * ShuttleMetres;
    result.stage = m_startStage;
    result.shuttleInStage = 0;
    bool stageDone = false;
    if (const ShuttleBeep* beep = n > 0 ? beepNumber(n) : nullptr) {
        result.stage = beep->stage;
        result.shuttleInStage = beep->shuttleInStage;
        const ShuttleBeep* next = beepNumber(n + 1);
        // A test that ran out its last minute completed its last stage for whoever
        // was still running; a stop did not.
        stageDone =
            beep->lastOfStage || (next && next->stage > beep->stage) ||
            (result.status == PupilStatus::Finished && m_endedByTest && n == shuttlesSoFar());
    } else if (n > 0 && !m_beeps.empty() && n < m_beeps.front().shuttlesInTest) {
        // Joined late: a beep before the first one seen, in the same stage.
        const ShuttleBeep& first = m_beeps.front();
        result.stage = first.stage;
        result.shuttleInStage = first.shuttleInStage - (first.shuttlesInTest - n);
    }
    const int completed = stageDone ? result.stage : result.stage - 1;
    if (completed >= StageIntervalTable::FirstStage) {
        result.lastCompletedStage = completed;
        result.lastCompletedSpeedKmh = stageSpeedKmh(m_schedule, completed);
    }
    result.stageReachedSpeedKmh = stageSpeedKmh(m_schedule, result.stage);
}

bool TestSession::setCorrection(PupilId pupil, int shuttles) {
    if (shuttles < -1 || shuttles > 1)
        return false;
    const PupilResult current = result(pupil);
    if (current.status == PupilStatus::Running)
        return false;
    const int corrected = current.shuttles - current.correction + shuttles;
    if (corrected < m_lowestCredit || corrected > shuttlesSoFar())
        return false;
    if (shuttles != 0)
        m_corrections[pupil] = shuttles;
    else
        m_corrections.erase(pupil);
    return true;
}
