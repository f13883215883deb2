// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How a tap on a pupil becomes a score, in the words the program and its README
// show. TestSession implements exactly this; change both together.
inline constexpr char ScoringRuleText[] =
    "The first tap on a pupil is a warning (a line missed), the second puts the pupil out. "
    "A pupil out is credited with the shuttles completed up to the last beep reached: a tap "
    "in the first half of a shuttle means the pupil missed the beep just gone, a tap in its "
    "second half that the pupil reached it. A tap exactly on a beep counts as that beep "
    "missed. A tap during a pause counts as made when the pause began; the shuttle restarted "
    "by a resume has no beep just gone, so a tap in its first half keeps the last beep before "
    "the pause. Pupils still running when the test is stopped or ends get the final score: "
    "every shuttle ended by a beep. Taps before the start or after the end are refused. A "
    "score can be corrected by one shuttle either way. The score reads stage.shuttle: 7.4 is "
    "the 4th shuttle of stage 7.";
