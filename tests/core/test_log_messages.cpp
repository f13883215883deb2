// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogMessages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// Every expected text below spells this path out in full, so a change here has to be made in each
// string as well. The path holds a space, which the messages must carry through unquoted. It is
// only text to the functions tested here; the test itself creates no such file.
const QString Log = QStringLiteral("/home/coach/Beep Test/test.txt");

} // namespace

// Every failure of the log names the file, the cause in words and what it
// means for the test; access denied keeps its own words first.
TEST(LogMessages, EachCauseInWordsWithTheFileAndTheConsequence) {
    // One case is a step, an error number and the complete message. Whole sentences are compared,
    // so a changed word, blank or full stop in the wording fails the row.
    struct Row {
        // The step picks the verb and the ending: Open says the test will not be logged, Write
        // says the log will catch up, and Close says "cannot be closed" and that the last records
        // may be missing. EIO shows it, with the same cause in words under Write and under Close.
        LogStep step;
        // Either an errno value or NotARegularFile. The latter is no system error, so its two
        // texts carry no "(error N)" part.
        int error;
        const char* text;
    };
    // The numbers inside the texts are those of Linux, such as 11 for EWOULDBLOCK and 122 for
    // EDQUOT; a system that numbers them otherwise would need other texts. EACCES, EPERM and EROFS
    // put "File access denied." in front. EWOULDBLOCK gets its own opening sentence only under
    // Open, not under Write. For Write, ENOSPC and EDQUOT end with "when space is free", while the
    // other causes wait until "the file can be written again". EXDEV stands for a cause without
    // wording of its own: its text matches the system's description, begun in lower case.
    const Row rows[] = {
        {LogStep::Open, EISDIR,
         "The log /home/coach/Beep Test/test.txt cannot be written: it is a folder (error 21). "
         "This test will not be logged."},
        {LogStep::Open, EWOULDBLOCK,
         "Beep Test is already running from this folder; this copy cannot log. The log "
         "/home/coach/Beep Test/test.txt cannot be written: another Beep Test is already writing "
         "it (error 11). This test will not be logged."},
        {LogStep::Open, EACCES,
         "File access denied. The log /home/coach/Beep Test/test.txt cannot be written: "
         "permission denied (error 13). This test will not be logged."},
        {LogStep::Open, EPERM,
         "File access denied. The log /home/coach/Beep Test/test.txt cannot be written: "
         "permission denied (error 1). This test will not be logged."},
        {LogStep::Open, EROFS,
         "File access denied. The log /home/coach/Beep Test/test.txt cannot be written: the disk "
         "is read-only (error 30). This test will not be logged."},
        {LogStep::Open, ENOENT,
         "The log /home/coach/Beep Test/test.txt cannot be written: its folder does not exist "
         "(error 2). This test will not be logged."},
        {LogStep::Open, ENOTDIR,
         "The log /home/coach/Beep Test/test.txt cannot be written: a part of its path is not a "
         "folder (error 20). This test will not be logged."},
        {LogStep::Write, ENOSPC,
         "The log /home/coach/Beep Test/test.txt cannot be written: the disk is full (error 28). "
         "The log will catch up when space is free."},
        {LogStep::Write, EDQUOT,
         "The log /home/coach/Beep Test/test.txt cannot be written: the disk quota is used up "
         "(error 122). The log will catch up when space is free."},
        {LogStep::Write, EFBIG,
         "The log /home/coach/Beep Test/test.txt cannot be written: the file has reached the "
         "largest size allowed (error 27). The log will catch up as soon as the file can be "
         "written again."},
        {LogStep::Write, EIO,
         "The log /home/coach/Beep Test/test.txt cannot be written: the disk reports an "
         "input/output error (error 5). The log will catch up as soon as the file can be written "
         "again."},
        {LogStep::Write, EWOULDBLOCK,
         "The log /home/coach/Beep Test/test.txt cannot be written: another Beep Test is already "
         "writing it (error 11). The log will catch up as soon as the file can be written again."},
        {LogStep::Write, EACCES,
         "File access denied. The log /home/coach/Beep Test/test.txt cannot be written: "
         "permission denied (error 13). The log will catch up as soon as the file can be written "
         "again."},
        {LogStep::Write, EXDEV,
         "The log /home/coach/Beep Test/test.txt cannot be written: invalid cross-device link "
         "(error 18). The log will catch up as soon as the file can be written again."},
        {LogStep::Open, NotARegularFile,
         "The log /home/coach/Beep Test/test.txt cannot be written: it is a pipe, a socket or a "
         "device, not a file. This test will not be logged."},
        {LogStep::Write, NotARegularFile,
         "The log /home/coach/Beep Test/test.txt cannot be written: it is a pipe, a socket or a "
         "device, not a file. The log will catch up as soon as the file can be written again."},
        {LogStep::Close, EBADF,
         "The log /home/coach/Beep Test/test.txt cannot be closed: the file is no longer open "
         "(error 9). Its last records may be missing."},
        {LogStep::Close, EIO,
         "The log /home/coach/Beep Test/test.txt cannot be closed: the disk reports an "
         "input/output error (error 5). Its last records may be missing."},
    };
    for (const Row& row : rows) {
        // Several texts differ in a few words only, so a failing row also prints its error number.
        SCOPED_TRACE(row.error);
        EXPECT_EQ(logErrorMessage(row.step, row.error, Log), row.text);
    }

    // A count of one takes the singular in both places: "1 record" at the start and "It is lost."
    // at the end. The cause in words and its number are the same as in the messages above.
    EXPECT_EQ(unwrittenRecordsMessage(1, ENOSPC, Log),
              "1 record of this run could not be written to the log /home/coach/Beep "
              "Test/test.txt: the disk is full (error 28). It is lost.");
    // Any other count shown here takes the plural twice, "12 records" and "They are lost."; both
    // places have to follow the count together.
    EXPECT_EQ(unwrittenRecordsMessage(12, ENOENT, Log),
              "12 records of this run could not be written to the log /home/coach/Beep "
              "Test/test.txt: its folder does not exist (error 2). They are lost.");
    // The access denied words come before the count, so the sentence still starts with them
    // although the number normally opens this message.
    EXPECT_EQ(unwrittenRecordsMessage(3, EROFS, Log),
              "File access denied. 3 records of this run could not be written to the log "
              "/home/coach/Beep Test/test.txt: the disk is read-only (error 30). They are lost.");
}

// Keeping the last run and moving the log to the data folder: the file, the
// cause, and what becomes of the old log and of this run.
TEST(LogMessages, AFailedKeepingAndAMovedLogSayWhatBecomesOfEachLog) {
    // This is the folder in which earlier runs are kept, not a file, and the message names it as
    // such, without a file name.
    const QString kept = QStringLiteral("/home/coach/.local/share/Beep Test/logs");
    // The argument order is error, log, folder. The two paths are of the same type, so swapping
    // them would compile and only show in the text. The ending settles both runs: the old log is
    // left as it was, and the new test goes unlogged.
    EXPECT_EQ(keepErrorMessage(ENOSPC, Log, kept),
              "The log /home/coach/Beep Test/test.txt holds tests of an earlier run that cannot "
              "be kept in /home/coach/.local/share/Beep Test/logs: the disk is full (error 28). "
              "The log is left as it was, and this test will not be logged.");
    EXPECT_EQ(keepErrorMessage(EACCES, Log, kept),
              "File access denied. The log /home/coach/Beep Test/test.txt holds tests of an "
              "earlier run that cannot be kept in /home/coach/.local/share/Beep Test/logs: "
              "permission denied (error 13). The log is left as it was, and this test will not "
              "be logged.");
    // Here EACCES does not bring the "File access denied." opening, unlike in the messages above,
    // because the run is still logged, only elsewhere. The first path appears twice: once as the
    // log that may not be written and again as the one holding an older run.
    EXPECT_EQ(logMovedMessage(EACCES, Log,
                              QStringLiteral("/home/coach/.local/share/Beep "
                                             "Test/test.txt")),
              "The log /home/coach/Beep Test/test.txt may not be written: permission denied "
              "(error 13). This run is logged in /home/coach/.local/share/Beep Test/test.txt "
              "instead; /home/coach/Beep Test/test.txt holds an older run.");
}
