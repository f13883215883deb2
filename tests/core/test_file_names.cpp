// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileNames.h"
#include "LogFiles.h"
#include "RunLog.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

// A name is bytes; whatever they are, they come back unchanged, and valid
// UTF-8 reads as Qt itself reads it.
TEST(FileNames, AnyBytesComeBackAsTheyWere) {
    struct Row {
        const char* name;
        QByteArray bytes;
        // Chooses the second check: a valid name must decode exactly as Qt decodes it, while for
        // any other Qt's own round trip must lose bytes, which proves that the row needs the
        // special handling.
        bool validUtf8;
    };
    const Row rows[] = {
        {"plain", "/srv/beep test/test.txt", true},
        {"UTF-8 umlaut", "/home/j\xc3\xbcrgen/test.txt", true},
        {"four-byte UTF-8", "/tmp/\xf0\x9f\x8f\x83/beep.wav", true},
        {"Latin-1 umlaut", "/home/j\xe4ger/test.txt", false},
        {"a lone continuation byte", "/tmp/\x80x", false},
        {"a sequence cut short at the end", "/tmp/\xe2\x82", false},
        {"an overlong slash", "/tmp/\xc0\xaf/x", false},
        {"an encoded surrogate", "/tmp/\xed\xb2\x80/x", false},
        {"every high byte",
         [] {
             QByteArray all;
             // The counter is an int because an eight-bit one would wrap after 0xFF and never end
             // the loop.
             for (int byte = 0x80; byte <= 0xFF; ++byte)
                 all += static_cast<char>(byte);
             return all;
         }(),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = decodeFileName(row.bytes);
        EXPECT_EQ(encodeFileName(name), row.bytes);
        if (row.validUtf8)
            EXPECT_EQ(name, QFile::decodeName(row.bytes));
        else
            EXPECT_NE(QFile::encodeName(QFile::decodeName(row.bytes)), row.bytes)
                << "Qt alone would lose it";
    }
}

TEST(FileNames, ALogInAFolderNamedInLatin1IsWrittenThere) {
    QTemporaryDir dir;
    // The literal is split because a hex escape takes in every hex digit that follows, and the f
    // of the second part is one.
    const QByteArray folder = QFile::encodeName(dir.path()) + "/Pr\xfc"
                                                              "fung";
    // The folder is made with the system call, which takes the raw bytes; the log must then reach
    // the same folder from the decoded name.
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    RunLog log;
    log.open(decodeFileName(folder + "/test.txt"));
    log.writeMarker();
    log.close();
    EXPECT_EQ(fileBytes(decodeFileName(folder + "/test.txt")), Marker);
    EXPECT_EQ(log.path(), decodeFileName(folder + "/test.txt"));
    // QTemporaryDir could not name them to remove them.
    ::unlink((folder + "/test.txt").constData());
    ::rmdir(folder.constData());
}
