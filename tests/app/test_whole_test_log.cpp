// SPDX-License-Identifier: GPL-3.0-or-later
// A whole twenty-minute test in virtual time with the log's file failing in the
// middle: once the fault is mended, the file must be the undisturbed run's.
#include "DiskFaults.h"
#include "FakeSoundOutput.h"
#include "LogFiles.h"
#include "TForm1.h"
#include "VirtualTimeBase.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>

namespace {

// Fault times are matched with == against a clock that steps by 1000 ms, so they must be whole
// seconds.
constexpr std::int64_t FaultAtMs = 600'000;
// The last stage ends with the minute tick at 1'200'000, which leaves the run 10 s to spare.
constexpr std::int64_t EndMs = 1'210'000;

QStringList errorTexts() {
    QStringList texts;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            texts.append(box->text());
    return texts;
}

void closeErrorBoxes() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            box->close();
}

struct Ending {
    std::string log;        // the file's bytes after the close
    QStringList errorBoxes; // what the boxes open at the close say
};

// Runs the program in folder from start-up through a whole test to its close,
// calling `at` with the virtual time every second.
Ending runWholeTest(const QString& folder,
                    const std::function<void(std::int64_t ms, const QString& log)>& at) {
    VirtualTimeBase time(1'000'000'000);
    auto form = std::make_unique<TForm1>(time, std::make_unique<FakeSoundOutput>(),
                                         folder + QStringLiteral("/beeptest"));
    const QString log = folder + QStringLiteral("/test.txt");
    form->FormActivate();
    form->StartGymTest->click();
    // `at` is called before the second passes: first at 0, last at 1'209'000, never at EndMs.
    for (std::int64_t ms = 0; ms < EndMs; ms += 1000) {
        at(ms, log);
        time.advanceMs(1000);
    }
    EXPECT_FALSE(form->BeepTestState.TestRunning) << "the test ran to its end";
    // dispatch() turns an error thrown by the handler into a box, so the boxes are read after it,
    // and before the form goes.
    form->dispatch(&TForm1::FormClose);
    const QStringList boxes = errorTexts();
    form.reset();
    return {fileBytes(log), boxes};
}

// One row of the table. prepare runs before the form exists, start at FaultAtMs and mend at
// mendAtMs; with mendAtMs equal to EndMs, mend is not called at all.
struct Fault {
    const char* name;
    std::string message; // after the log's path; "" when the fault is not reported
    std::int64_t mendAtMs;
    // Before the run, in its folder: "" or why this fault cannot be made here.
    std::function<std::string(const QString& folder)> prepare;
    std::function<void(const QString& log)> start;
    std::function<void()> mend;
};

// The table's lambdas capture nothing, so what prepare or start creates for mend to undo has to
// live here.
std::unique_ptr<TinyDisk> tinyDisk;
std::unique_ptr<FileSizeLimit> sizeLimit;

const Fault faults[] = {
    {"the disk fills up",
     " cannot be written: the disk is full (error 28). The log will catch "
     "up when space is free.",
     1'150'000,
     [](const QString& folder) {
         tinyDisk = std::make_unique<TinyDisk>(folder);
         return tinyDisk->mounted() ? std::string() : tinyDisk->whyNot();
     },
     [](const QString&) { tinyDisk->fill(); }, [] { tinyDisk->free(); }},
    {"the file may grow no further",
     " cannot be written: the file has reached the largest size allowed (error 27). The log will "
     "catch up as soon as the file can be written again.",
     900'000, [](const QString&) { return std::string(); },
     [](const QString& log) {
         // Ten bytes are too few for the next record: even "Stage 1   Interval 9.0" takes 24 with
         // its line end.
         sizeLimit = std::make_unique<FileSizeLimit>(fileBytes(log).size() + 10);
     },
     [] { sizeLimit.reset(); }},
    {"the log is deleted", "", EndMs, [](const QString&) { return std::string(); },
     [](const QString& log) { QFile::remove(log); }, [] {}},
};

} // namespace

TEST(WholeTestLog, EndsAsTheUndisturbedRunsLogWhateverFailedInTheMiddle) {
    std::map<std::int64_t, std::string> undisturbedAt; // at each fault's mending
    // Entering the wanted seconds beforehand lets the callback copy the log just there. The entry
    // for EndMs stays empty, as the callback is never given that time.
    for (const Fault& fault : faults)
        undisturbedAt[fault.mendAtMs];
    QTemporaryDir undisturbedFolder;
    const std::string undisturbed =
        runWholeTest(undisturbedFolder.path(), [&](std::int64_t ms, const QString& log) {
            if (undisturbedAt.contains(ms))
                undisturbedAt[ms] = fileBytes(log);
        }).log;
    // Without this, a reference cut short could match an equally short disturbed log.
    ASSERT_TRUE(undisturbed.ends_with("Stage 21   Interval 0.0\r\n")) << undisturbed;

    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        QTemporaryDir folder; // outlives the disk mounted on it
        if (const std::string whyNot = fault.prepare(folder.path()); !whyNot.empty()) {
            std::cout << "note: not tried, " << fault.name << ": " << whyNot << "\n";
            continue;
        }
        QStringList shown;
        std::string atMend;
        const Ending disturbed =
            runWholeTest(folder.path(), [&](std::int64_t ms, const QString& log) {
                if (ms == FaultAtMs)
                    fault.start(log);
                // The boxes and the file are read before the mend, since the log may catch up once
                // the fault is gone.
                if (ms == fault.mendAtMs) {
                    shown = errorTexts();
                    atMend = fileBytes(log);
                    fault.mend();
                }
            });
        closeErrorBoxes();
        sizeLimit.reset();
        // The log's bytes are in `disturbed` by now, so the disk can go. mend only freed space on
        // it, and it has to be gone before `folder` is removed.
        tinyDisk.reset();
        // A deleted log raises no box and is never mended, yet the byte comparison below demands
        // the records from before the deletion too.
        if (fault.message.empty()) {
            EXPECT_TRUE(shown.isEmpty()) << shown.join(' ').toStdString();
        } else {
            EXPECT_EQ(shown, QStringList{QStringLiteral("The log ") + folder.path() +
                                         QStringLiteral("/test.txt") +
                                         QString::fromStdString(fault.message)});
            // Compared at the same second, a shorter file shows that the fault really kept records
            // out of it.
            EXPECT_LT(atMend.size(), undisturbedAt[fault.mendAtMs].size())
                << "records were held back";
        }
        EXPECT_EQ(disturbed.errorBoxes, shown) << "nothing more, not even at the close";
        EXPECT_EQ(disturbed.log, undisturbed);
    }
}
