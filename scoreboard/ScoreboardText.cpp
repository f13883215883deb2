// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScoreboardText.h"

#include "ScoreboardState.h"

#include <algorithm>

// Turns the state of a test into the scoreboard's words, without keeping anything between calls.
// The phase decides which words apply: headline() joins stageWords() and shuttleWords() while a
// test runs or is paused, and gives fixed words otherwise. An empty string means that the line
// stays blank.
QString mainLine(const StageProgress& progress) {
    return stageWords(progress) + QStringLiteral(" \u00B7 ") + shuttleWords(progress);
}

QString stageWords(const StageProgress& progress) {
    return QStringLiteral("Stage %1").arg(progress.stage);
}

QString shuttleWords(const StageProgress& progress) {
    return QStringLiteral("Shuttle %1 of %2").arg(progress.shuttle).arg(progress.shuttles);
}

QString timeIntoTest(std::int64_t seconds) {
    // Raised to zero before the division, since the remainder of a negative number is negative
    // too.
    seconds = std::max<std::int64_t>(0, seconds);
    // Only the seconds are padded to two digits: 65 gives "1:05" and 3725 gives "62:05".
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString pupilsLine(const ScoreboardState& state) {
    // Checked before the phase, so no phase can show "0 of 0".
    if (state.pupils <= 0)
        return {};
    switch (state.phase) {
    case SessionPhase::Waiting:
        return state.pupils == 1 ? QStringLiteral("1 pupil")
                                 : QStringLiteral("%1 pupils").arg(state.pupils);
    case SessionPhase::Running:
    case SessionPhase::Paused:
        return QStringLiteral("%1 of %2 running").arg(state.stillRunning).arg(state.pupils);
    case SessionPhase::Stopped:
    case SessionPhase::Ended:
        return QStringLiteral("%1 of %2 finished").arg(state.stillRunning).arg(state.pupils);
    }
    return {};
}

QString statusWord(SessionPhase phase) {
    return phase == SessionPhase::Paused ? QStringLiteral("PAUSED") : QString();
}

Headline headline(const ScoreboardState& state) {
    switch (state.phase) {
    case SessionPhase::Waiting:
        return {QStringLiteral("Waiting for"), QStringLiteral("Beep Test")};
    case SessionPhase::Running:
    case SessionPhase::Paused:
        // The phase alone does not prove that there is progress to read; without it both lines
        // stay blank.
        if (!state.progress)
            return {};
        return {stageWords(*state.progress), shuttleWords(*state.progress)};
    case SessionPhase::Stopped:
        return {QStringLiteral("Stopped"), QStringLiteral("Test over")};
    case SessionPhase::Ended:
        // The test window's own word when the last stage runs out.
        return {QStringLiteral("STOP!"), QStringLiteral("Test over")};
    }
    return {};
}
