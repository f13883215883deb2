// SPDX-License-Identifier: GPL-3.0-or-later
#include "BoardFigures.h"

// Counts a pupil as still running unless the session reports Out, so finished pupils count too;
// without a session everyone counts and the other figures keep their defaults. Seconds are cut,
// not rounded: 61.9 gives 61.
ScoreboardState boardFigures(const TestSession* session, const std::vector<PupilId>& pupils,
                             std::int64_t activeNs) {
    ScoreboardState figures;
    figures.pupils = static_cast<int>(pupils.size());
    if (!session) {
        figures.stillRunning = figures.pupils;
        return figures;
    }
    figures.phase = session->phase();
    figures.progress = session->stageProgress();
    figures.secondsIntoTest = activeNs / 1'000'000'000;
    for (const PupilId pupil : pupils)
        if (session->result(pupil).status != PupilStatus::Out)
            ++figures.stillRunning;
    return figures;
}
