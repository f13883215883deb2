// SPDX-License-Identifier: GPL-3.0-or-later
#include "DiskFaults.h"
#include "LogFiles.h"
#include "LogFormat.h"
#include "PrecisionClock.h"
#include "RunLog.h"
#include "Unprivileged.h"
#include "VirtualTimeBase.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each test gets a fixture of its own, and with it a new temporary folder that is removed together
// with its contents when the test ends. No log is left over from one test to the next.
struct RunLogTest : ::testing::Test {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("test.txt")); }
    // Reads the file by its path rather than through the RunLog, so it shows what another program
    // would find there, even while the log is still open.
    std::string bytes() const { return fileBytes(path()); }
};

// Writes the header a run would have with a counter of this frequency. The query has to come
// before the fields are passed on, since until then they are false and zero whatever the frequency
// is.
void writeHeaderOf(RunLog& log, std::int64_t frequency) {
    VirtualTimeBase time(frequency);
    PrecisionClock clock(time);
    clock.query();
    log.writeHeader(clock.PrecisionTimerOK, clock.CounterFrequency, clock.OneUs);
}

} // namespace

TEST_F(RunLogTest, HeaderBytesFollowTheClock) {
    // Frequency 0 covers the header of a machine without a usable counter. All four rounds use the
    // same path, so each log also has to replace the one before it.
    for (const std::int64_t frequency : {3579545, 10000000, 0, 1000000000}) {
        SCOPED_TRACE(frequency);
        RunLog log;
        log.open(path());
        writeHeaderOf(log, frequency);
        log.close();
        EXPECT_EQ(bytes(), headerFor(frequency));
    }
}

// Fixes the record format to the byte, line ends of carriage return and line feed included.
// Seconds are written with fifteen significant digits and a four-digit exponent, and the stage's
// interval with one decimal.
TEST_F(RunLogTest, RecordsAreWrittenByteForByte) {
    RunLog log;
    log.open(path());
    ASSERT_TRUE(log.isOpen());
    writeHeaderOf(log, 3579545);
    log.writeMarker();
    log.writeStageLine(1, 9.0f);
    log.writeShuttleLine(9.00293221624536L, 1, 887);
    log.writeShuttleLine(9.00067746040349L, 0, 113);
    log.writeStageLine(2, 8.5f);
    log.writeShuttleLine(8.50138858430331L, 0, 119);
    // A negative time puts its minus sign in the column that is blank for the others, so the
    // numbers stay aligned: " -5.0" beside "  9.0". The last number may be negative too.
    log.writeShuttleLine(-0.5L, 0, -3);
    // A two-digit stage is not padded and shifts the rest of the line. 4.1 has no exact float
    // value, yet it has to come out as 4.1.
    log.writeStageLine(21, 4.1f);
    log.close();
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(bytes(), headerFor(3579545) + "TEK I/O\r\n"
                                            "Stage 1   Interval 9.0\r\n"
                                            "  9.00293221624536E+0000 1 887\r\n"
                                            "  9.00067746040349E+0000 0 113\r\n"
                                            "Stage 2   Interval 8.5\r\n"
                                            "  8.50138858430331E+0000 0 119\r\n"
                                            " -5.00000000000000E-0001 0 -3\r\n"
                                            "Stage 21   Interval 4.1\r\n");
}

// Nothing waits in a buffer: a reader, or what is left after a crash, sees
// every record the moment it has been written.
TEST_F(RunLogTest, EveryRecordIsInTheFileOnceWritten) {
    // This log is not closed before its bytes are read. Closing would flush a buffer and hide the
    // very thing the test looks for.
    RunLog log;
    log.open(path());
    std::string expected;
    // Each step pairs a write with the bytes it must add. The order matters, as the expected text
    // grows by one record per step and is compared with the whole file each time.
    const std::pair<std::function<void()>, std::string> steps[] = {
        {[&] { writeHeaderOf(log, 3579545); }, headerFor(3579545)},
        {[&] { log.writeMarker(); }, Marker},
        {[&] { log.writeStageLine(1, 9.0f); }, "Stage 1   Interval 9.0\r\n"},
        {[&] { log.writeShuttleLine(9.0L, 3, 900); }, "  9.00000000000000E+0000 3 900\r\n"},
    };
    for (const auto& [write, record] : steps) {
        write();
        expected += record;
        EXPECT_EQ(bytes(), expected);
    }
}

TEST_F(RunLogTest, EachOpenStartsAnEmptyLog) {
    {
        // The inner block closes this file before the first log opens the same path.
        QFile earlier(path());
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        // 4096 bytes are more than the logs written below. If an open only wrote over the start of
        // the file, the rest of these x would remain and show up.
        earlier.write(QByteArray(4096, 'x'));
    }
    RunLog first;
    first.open(path());
    writeHeaderOf(first, 3579545);
    first.writeMarker();
    first.writeStageLine(1, 9.0f);
    first.writeShuttleLine(9.00293221624536L, 1, 887);
    // The first log has to be closed here, because a log still held makes the next open on its
    // path fail.
    first.close();

    // The second run writes fewer records than the first, so a leftover of the first would stand
    // behind its marker.
    RunLog second;
    second.open(path());
    writeHeaderOf(second, 1000000000);
    second.writeMarker();
    second.close();
    EXPECT_EQ(bytes(), headerFor(1000000000) + Marker);
}

TEST_F(RunLogTest, AFailedOpenIsReportedOnceAndLaterWritesDoNothing) {
    // An open that hangs ends the test, rather than stalling the whole run.
    ::alarm(30);
    // Declared outside the loop, so that it still holds the log when the last row opens the same
    // path and when the file is checked at the end.
    RunLog holder; // another copy of the program, still running
    // Set by the row for the pipe with a reader and kept open until after the loop. The pipe thus
    // has a reader during the open under test, and what might have been written can be looked for
    // afterwards.
    int reader = -1;
    struct Row {
        const char* name;
        // Called just before the open, not when the table is built, so each obstacle is set up in
        // its turn. The lambdas work by reference on the holder and the reader above.
        std::function<QString()> prepare; // returns the path to open
        std::string lead;                 // the message: lead + path + tail
        std::string tail;
    };
    const Row rows[] = {
        {"a folder in the way",
         [&] {
             // mkpath makes every part of the path a folder, the last one included, so test.txt
             // itself is a folder here.
             QDir(dir.path()).mkpath(QStringLiteral("blocked/test.txt"));
             return dir.filePath(QStringLiteral("blocked/test.txt"));
         },
         "The log ",
         " cannot be written: it is a folder (error 21). This test will not be logged."},
        {"no such folder", [&] { return dir.filePath(QStringLiteral("gone/test.txt")); },
         "The log ",
         " cannot be written: its folder does not exist (error 2). This test will not be logged."},
        // A pipe at the log's path would hang an open that waits for a reader.
        {"a pipe with no reader",
         [&] {
             const QString pipe = dir.filePath(QStringLiteral("pipe/test.txt"));
             QDir(dir.path()).mkpath(QStringLiteral("pipe"));
             ::mkfifo(QFile::encodeName(pipe).constData(), 0666);
             return pipe;
         },
         "The log ",
         " cannot be written: it is a pipe, a socket or a device, not a file. This test will "
         "not be logged."},
        {"a pipe with a reader",
         [&] {
             const QString pipe = dir.filePath(QStringLiteral("read/test.txt"));
             QDir(dir.path()).mkpath(QStringLiteral("read"));
             ::mkfifo(QFile::encodeName(pipe).constData(), 0666);
             // Without O_NONBLOCK, opening a pipe for reading waits until somebody opens it for
             // writing, and here nobody has yet.
             reader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK);
             return pipe;
         },
         "The log ",
         " cannot be written: it is a pipe, a socket or a device, not a file. This test will "
         "not be logged."},
        {"another copy holds the log",
         [&] {
             // The holder succeeds in opening the log and stays open. Its header is the content
             // that the refused copy must leave alone.
             holder.open(path());
             writeHeaderOf(holder, 3579545);
             return path();
         },
         "Beep Test is already running from this folder; this copy cannot log. The log ",
         " cannot be written: another Beep Test is already writing it (error 11). This test "
         "will not be logged."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString target = row.prepare();
        RunLog log;
        EXPECT_EQ(errorOf([&] { log.open(target); }), row.lead + target.toStdString() + row.tail);
        EXPECT_FALSE(log.isOpen());
        // Every kind of write and the close are tried on the log that failed to open. They must
        // return without an error, since the one from open() has already told the user.
        EXPECT_EQ(errorOf([&] {
                      writeHeaderOf(log, 3579545);
                      log.writeMarker();
                      log.writeStageLine(1, 9.0f);
                      log.writeShuttleLine(9.0L, 0, 100);
                      log.close();
                  }),
                  "")
            << "the user was told that this test will not be logged, and is not told again";
    }
    EXPECT_EQ(bytes(), headerFor(3579545)) << "the holder's log is neither emptied nor written";
    char got = 0;
    // A byte written into the pipe would still be there, as its reader was open all along, and
    // read would return 1. An empty pipe gives 0, or -1 if some writer still has it open.
    EXPECT_LE(::read(reader, &got, 1), 0) << "nothing went into the pipe";
    ::close(reader);
    ::alarm(0);
}

// The log counts as held through an open RunLog, not through the file being there: after close()
// the file remains but the answer is false. The holder lives in this same process and must be
// noticed all the same.
TEST_F(RunLogTest, AnotherCopyIsSeenOnlyWhileItHoldsTheLog) {
    EXPECT_FALSE(RunLog::heldByAnother(path())) << "no log yet";
    {
        RunLog first;
        first.open(path());
        EXPECT_TRUE(RunLog::heldByAnother(path()));
        EXPECT_TRUE(first.isOpen()) << "looking does not disturb the holder";
        first.close();
        EXPECT_FALSE(RunLog::heldByAnother(path())) << "a log left by a closed copy";
    }
    // A folder at the path is an error for open(), but no sign of another copy, so the answer is
    // false and not a failure.
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    EXPECT_FALSE(RunLog::heldByAnother(dir.filePath(QStringLiteral("folder"))));
}

TEST_F(RunLogTest, AFailedCloseIsReportedOnceAndLeavesTheLogClosed) {
    RunLog log;
    log.open(path());
    writeHeaderOf(log, 3579545);
    // Pull the descriptor from under the log, so that its close fails for real.
    const int fd = descriptorOf(path());
    // The test stops here if the descriptor was not found, as there would be nothing to pull away
    // and the close below would simply succeed.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::close(fd), 0);
    EXPECT_EQ(errorOf([&] { log.close(); }),
              "The log " + path().toStdString() +
                  " cannot be closed: the file is no longer open (error 9). Its last records may "
                  "be missing.");
    EXPECT_FALSE(log.isOpen());
    // A failed close still ends the log. A second attempt could hit an unrelated file, since the
    // system hands out freed descriptor numbers again.
    EXPECT_EQ(errorOf([&] {
                  log.writeMarker();
                  log.close();
              }),
              "")
        << "nothing is written or closed a second time";
    // The header was in the file before the descriptor went away, so the failed close does not
    // take it back.
    EXPECT_EQ(bytes(), headerFor(3579545));
}

TEST_F(RunLogTest, AccessDeniedWhenTheFileMayNotBeCreatedOrReplaced) {
    const bool root = ::geteuid() == 0;
    // Root still owns the fixtures; anyone else is kept out by their modes.
    const QString lockedFolder = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(lockedFolder));
    // When root runs the test, the folder belongs to root and 0755 already keeps other users from
    // creating files in it. Otherwise the user owns the folder, and the write permission has to be
    // taken from the owner too.
    ASSERT_EQ(::chmod(QFile::encodeName(lockedFolder).constData(), root ? 0755 : 0555), 0);
    const QString readOnlyFile = path();
    {
        QFile file(readOnlyFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an earlier run\r\n");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(readOnlyFile).constData(), 0444), 0);
    // QTemporaryDir makes its folder accessible to its owner only. It is opened up so that the
    // other user can get in and is refused by the obstacle under test, not already on the way to
    // it.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);

    // The first target does not exist and may not be created; the second exists and may not be
    // written. Both have to end in the same message.
    for (const QString& target : {lockedFolder + QStringLiteral("/test.txt"), readOnlyFile}) {
        SCOPED_TRACE(target.toStdString());
        EXPECT_EQ(asUnprivilegedUser([&] {
                      RunLog log;
                      const std::string error = errorOf([&] { log.open(target); });
                      // An empty text would only say that no error was raised. The placeholder
                      // makes an open that wrongly succeeded plain in the failure output.
                      return error.empty() ? std::string("<opened>") : error;
                  }),
                  "File access denied. The log " + target.toStdString() +
                      " cannot be written: permission denied (error 13). This test will not be "
                      "logged.");
    }
    EXPECT_EQ(bytes(), "an earlier run\r\n") << "a refused log is left as it was";
    ::chmod(QFile::encodeName(lockedFolder).constData(), 0755);
}

TEST_F(RunLogTest, ALogThatMayNotBeWrittenBesideTheProgramGoesToTheDataFolder) {
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    // Only the parent "data" is created below. The "Beep Test" folder inside it is left for open()
    // to make.
    const QString data = dir.filePath(QStringLiteral("data/Beep Test"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("data"))));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("data"))).constData(), 0777),
              0);

    // A folder this user may not write, as a system-wide install is.
    const QString locked = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    const std::string unprivileged = asUnprivilegedUser([&] {
        RunLog log;
        // The second argument is the folder to fall back on when the first path may not be
        // written. The log keeps its file name test.txt there, and path() tells where it ended up.
        const std::string error = errorOf([&] { log.open(locked + "/test.txt", data); });
        writeHeaderOf(log, 3579545);
        log.writeMarker();
        // With nowhere to go, the message names the folder the user looks in.
        RunLog nowhere;
        // The results come back as a single string, so three of them are joined with "|": the
        // first open's error, the path in use, and the error when the fallback folder cannot be
        // made either.
        return error + "|" + log.path().toStdString() + "|" +
               errorOf([&] { nowhere.open(locked + "/test.txt", locked + "/Beep Test"); });
    });
    // The text starts with "|" because the first open reports no error: falling back is not a
    // failure. The last part names the path first asked for, not the one in the fallback folder.
    EXPECT_EQ(unprivileged, "|" + data.toStdString() + "/test.txt|File access denied. The log " +
                                locked.toStdString() +
                                "/test.txt cannot be written: permission denied (error 13). This "
                                "test will not be logged.");
    EXPECT_EQ(fileBytes(data + "/test.txt"), headerFor(3579545) + Marker);
    EXPECT_FALSE(QFileInfo::exists(locked + "/test.txt"));

    // A read-only disk, which stops root too.
    const QString stick = dir.filePath(QStringLiteral("stick"));
    ASSERT_TRUE(QDir().mkpath(stick));
    TinyDisk disk(stick);
    // Mounting may not be possible where the test runs. The rest is then skipped with the reason
    // given, while the checks on the locked folder above have already been made.
    if (!disk.mounted() || !disk.makeReadOnly())
        GTEST_SKIP() << "no read-only disk: " << disk.whyNot();
    // Removes the log of the part above, so that the open below has to create the file anew.
    QFile::remove(data + "/test.txt");
    RunLog log;
    EXPECT_EQ(errorOf([&] { log.open(stick + "/test.txt", data); }), "");
    EXPECT_EQ(log.path(), data + "/test.txt");
    log.writeMarker();
    // No header is written this time, so the marker is the entire file.
    EXPECT_EQ(fileBytes(data + "/test.txt"), Marker);

    // A second copy from the same stick finds the first one logging there.
    RunLog second;
    // The fallback leads the second copy to the same file, where it meets the first one. The
    // message names the log in the data folder, as that is the one being held, and the refused
    // open leaves its marker in place.
    EXPECT_EQ(errorOf([&] { second.open(stick + "/test.txt", data); }),
              "Beep Test is already running from this folder; this copy cannot log. The log " +
                  data.toStdString() +
                  "/test.txt cannot be written: another Beep Test is already writing it (error "
                  "11). This test will not be logged.");
    EXPECT_EQ(fileBytes(data + "/test.txt"), Marker);
}

namespace {

// Replaces just the decimal point. Digit grouping stays as in the classic locale, so a whole
// number looks the same in a stream.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

// Switches the C library, the C++ library and Qt to German number formats,
// restoring the "C" ones afterwards. No German locale need be installed: the
// build compiles one into its own tree (BT_LOCALE_DIR) for the C library.
class CommaLocale {
public:
    CommaLocale() {
        // setlocale returns null for a locale it cannot load and leaves the current one in force,
        // so trying is harmless.
        const char* found = std::setlocale(LC_ALL, "de_DE.UTF-8");
#ifdef BT_LOCALE_DIR
        if (!found) {
            ::setenv("LOCPATH", BT_LOCALE_DIR, 1);
            // A second try, now that LOCPATH points the C library to the build's own locales. An
            // installed German locale is preferred and leaves LOCPATH untouched.
            found = std::setlocale(LC_ALL, "de_DE.UTF-8");
        }
#endif
        cLibrary = found != nullptr;
        // The new locale owns the facet and deletes it, so there is no delete here. A locale
        // combined in this way has no name, and setting it globally therefore leaves the C
        // library's locale as set above.
        std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~CommaLocale() {
        QLocale::setDefault(QLocale::c());
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
    }
    // Tells whether the C library really switched. The C++ and Qt parts need no installed locale
    // and are switched in any case.
    bool cLibrary = false;
};

} // namespace

// The locale object has to live through the whole test, since its destructor puts the "C" formats
// back for the tests that follow.
TEST_F(RunLogTest, DecimalPointIsAFullStopUnderACommaLocale) {
    const CommaLocale locale;
    // The locale really is in force: everything else now writes a comma.
    std::ostringstream stream;
    // A stream takes the global locale at its construction, so it has to be made after the switch.
    stream << 1.5;
    EXPECT_EQ(stream.str(), "1,5");
    EXPECT_EQ(QLocale().toString(1.5), "1,5");
    if (locale.cLibrary) {
        EXPECT_EQ(std::to_string(1.5), "1,500000");
    } else {
#ifdef BT_LOCALE_DIR
        // If the build supplied a locale, failing to load it is an error, yet the remaining checks
        // still run. Without one, the branch below only prints a note that the C library part is
        // not covered.
        ADD_FAILURE() << "the German locale built into " BT_LOCALE_DIR " did not load";
#else
        std::cout << "note: no German locale for the C library; only C++ and Qt use ','\n";
#endif
    }

    // The first column is for the sign, blank when positive. 3579545 is 3.579545 times ten to the
    // sixth, hence E+0006, and -0.001 gives E-0003; the point stays a full stop.
    EXPECT_EQ(formatScientific(3579545.0L), " 3.57954500000000E+0006");
    EXPECT_EQ(formatScientific(-0.001L), "-1.00000000000000E-0003");
    // As a float, 7.6 is slightly less than 7.6, so the last digit has to be rounded and not cut
    // off, which would give 7.5.
    EXPECT_EQ(formatFixed(7.6f, 2, 1), "7.6");

    RunLog log;
    log.open(path());
    writeHeaderOf(log, 3579545);
    log.writeMarker();
    log.writeStageLine(4, 7.6f);
    log.writeShuttleLine(9.00293221624536L, 1, 887);
    log.close();
    EXPECT_EQ(bytes(), headerFor(3579545) + Marker +
                           "Stage 4   Interval 7.6\r\n"
                           "  9.00293221624536E+0000 1 887\r\n");

    VirtualTimeBase time(999999);
    PrecisionClock clock(time);
    clock.query();
    // The warning must not follow the locale either: the frequency appears as plain digits,
    // without the separators that German grouping would put in.
    EXPECT_EQ(clock.warningText(), "Warning - Precision Timer Frequency 999999 ");
}
