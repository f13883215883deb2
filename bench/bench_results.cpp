// SPDX-License-Identifier: GPL-3.0-or-later
// What the results engine costs: importing a 5,000-row class list, and working
// out every pupil's score after a whole test with a mark every few seconds.
// Prints figures; asserts nothing.
#include "ClassListImport.h"
#include "TestSession.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Row 1 reads "Müller, 1";Änne;w;2.2.2009;1. The surname is quoted and holds a comma although the
// fields are split by semicolons, days stop at 28 so that each date exists in its month, and the
// umlauts become single bytes that are not valid UTF-8.
QByteArray classList(int rows) {
    QByteArray bytes = "Nachname;Vorname;Geschlecht;Geburtsdatum;ID\r\n";
    for (int i = 1; i <= rows; ++i)
        bytes += QStringLiteral("\"M\u00FCller, %1\";\u00C4nne;%2;%3.%4.%5;%6\r\n")
                     .arg(i)
                     .arg(i % 2 ? QStringLiteral("w") : QStringLiteral("m"))
                     .arg(1 + i % 28)
                     .arg(1 + i % 12)
                     .arg(2008 + i % 6)
                     .arg(i)
                     .toLatin1();
    return bytes;
}

// Takes a copy, so the caller's order is kept. The list must not be empty; for seven values the
// result is the fourth smallest.
double medianMs(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main() {
    const QByteArray list = classList(5000);
    std::vector<double> importMs;
    std::size_t imported = 0;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer timer;
        timer.start();
        // The date is fixed rather than today's, so the input is the same whenever the benchmark
        // runs.
        const ClassListImport result =
            importClassList(list, QStringLiteral("year.csv"), QDate(2026, 12, 15));
        // Read while the result still exists, so freeing the pupils is not counted.
        importMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        imported = result.pupils.size();
    }
    std::printf("class list: %zu of 5000 rows (%lld bytes, Windows-1252) imported in %.1f ms "
                "(median of 7)\n",
                imported, static_cast<long long>(list.size()), medianMs(importMs));

    // A whole undisturbed test: 9.0 s shuttles to 4.1 s, the minute ticks every
    // 60 s; 1,500 pupils, each warned and put out somewhere along it.
    StageIntervalTable schedule;
    schedule.fill();
    TestSession session(schedule);
    // Times are whole nanoseconds, hence the factor of 1'000'000 on the intervals in milliseconds.
    const std::int64_t t0 = 1'000'000'000'000;
    session.started(1, t0);
    std::int64_t shuttleStart = t0, minute = t0 + 60'000'000'000;
    int stage = 1, inStage = 0, inTest = 0;
    bool pending = false;
    std::vector<std::int64_t> beeps;
    // Tells the session of ticks and beeps in order of time. A tick announces the next stage, but
    // the shuttle under way still ends at the old pace and counts towards the old stage; the tick
    // in stage 20 ends the test without a further beep.
    for (;;) {
        const std::int64_t beep = shuttleStart + timerIntervalMs(schedule[stage]) * 1'000'000LL;
        if (minute < beep) {
            if (stage == 20) {
                session.ended(minute);
                break;
            }
            session.stageAnnounced(stage + 1, minute);
            pending = true;
            minute += 60'000'000'000;
            continue;
        }
        session.shuttleEnded(stage, ++inStage, ++inTest, beep);
        beeps.push_back(beep);
        shuttleStart = beep;
        if (pending) {
            ++stage;
            // Only the count within the stage starts again; the count for the test runs on.
            inStage = 0;
            pending = false;
        }
    }
    const int pupils = 1500;
    for (int p = 0; p < pupils; ++p) {
        // Each pupil takes the next beep in turn, starting over when the beeps run out. The second
        // mark comes about 1.2 ms after the beep and the first 3 s earlier, which is inside the
        // shuttle that beep ends, as even the shortest lasts 4.1 s.
        const std::int64_t at = beeps[static_cast<std::size_t>(p) % beeps.size()] + 1'234'567;
        session.mark(p, at - 3'000'000'000);
        session.mark(p, at);
    }
    std::vector<double> scoreMs;
    long long shuttles = 0;
    for (int run = 0; run < 7; ++run) {
        QElapsedTimer timer;
        timer.start();
        // Reset for each run, so the printed total is that of one pass over the pupils, not of
        // seven.
        shuttles = 0;
        for (int p = 0; p < pupils; ++p)
            shuttles += session.result(p).shuttles;
        scoreMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("scores: %d pupils, %zu beeps, %zu marks worked out in %.2f ms (median of 7; "
                "%lld shuttles in all)\n",
                pupils, beeps.size(), session.marks().size(), medianMs(scoreMs), shuttles);
    return 0;
}
