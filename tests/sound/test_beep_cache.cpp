// SPDX-License-Identifier: GPL-3.0-or-later
// The cache that keeps decoding off the beep's path: files are decoded on its own
// thread, ahead of the first beep and again when they change on disk, while the
// beeps go on with the last good sound; unusable files fail at every beep.
#include "BeepCache.h"
#include "SoundOutput.h"
#include "ToneFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

constexpr int Rate = 44100;

QString shippedBeep() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/beep.wav");
}

// 0.1 s of tone; the shipped beep lasts 0.25 s, so the two tell apart by length.
void writeShort(const QString& path) {
    tone_file::write(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Rate, 1, false);
}
// Frames are seconds times the rate: 0.1 times 44100 is 4410, and 0.25 times 44100 is 11025. Both
// counts hold only for Rate, so a change there means changing these too.
constexpr std::size_t ShortFrames = 4410;
constexpr std::size_t BeepFrames = 11025;

void copyBeep(const QString& to) {
    // QFile::copy refuses to write over an existing file, so any old one goes first; the result is
    // ignored because there may be none. A failed ASSERT in this helper leaves only the helper,
    // and the calling test carries on.
    QFile::remove(to);
    ASSERT_TRUE(QFile::copy(shippedBeep(), to));
}

// Decodes with loadBeepSound, counting the decodes and the threads they ran on,
// and can hold a decode until released.
class RecordingDecoder {
public:
    // The returned function keeps a plain pointer to this recorder, so the recorder must outlive
    // any cache that is given it.
    BeepCache::Decoder decoder() {
        return [this](const QString& path, int rate, FileIdentity* opened) {
            {
                std::unique_lock lock(m_mutex);
                // Noted before the wait, so started() already counts a decode that is being held.
                // The wait gives up the mutex while it sleeps, which lets the test call started()
                // and hold() in the meantime.
                m_threads.push_back(std::this_thread::get_id());
                m_released.wait(lock, [this] { return !m_holding; });
            }
            BeepSound sound = loadBeepSound(path, rate, opened);
            // Counted only after the load has returned, so a held decode, or one that ends in an
            // exception, shows in started() but not here. The counter is atomic because the test
            // reads it without taking the mutex.
            ++m_decodes;
            return sound;
        };
    }

    int decodes() const { return m_decodes; }
    int started() const {
        std::lock_guard lock(m_mutex);
        return int(m_threads.size());
    }
    // Every decode ran on the same thread, and not on this one.
    bool onOneThreadOtherThan(std::thread::id caller) const {
        std::lock_guard lock(m_mutex);
        // The emptiness check must come first, since front() needs at least one element. It also
        // makes the answer false when nothing has been decoded.
        return !m_threads.empty() && m_threads.front() != caller &&
               std::all_of(m_threads.begin(), m_threads.end(),
                           [&](std::thread::id id) { return id == m_threads.front(); });
    }
    void hold(bool holding) {
        {
            std::lock_guard lock(m_mutex);
            // Set under the mutex, so a decode cannot check the old value and then miss the
            // wake-up that follows.
            m_holding = holding;
        }
        m_released.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_holding = false;
    std::vector<std::thread::id> m_threads;
    std::atomic<int> m_decodes{0};
};

struct BeepCacheTest : ::testing::Test {
    QTemporaryDir folder;
    QString path;
    RecordingDecoder recorder;
    // Released before the cache, which waits for a held decode when it closes.
    struct Release {
        RecordingDecoder& recorder;
        ~Release() { recorder.hold(false); }
    } release{recorder};
    BeepCache cache{recorder.decoder()};

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        path = folder.filePath(QStringLiteral("beep.wav"));
    }

    std::size_t framesNow() { return cache.get(path, Rate)->frames(); }
    // The same, 0 while the file is unusable (half written, say).
    std::size_t framesOrNone() {
        try {
            return framesNow();
        } catch (const EMCIDeviceError&) {
            // Zero matches neither ShortFrames nor BeepFrames, so a caller polling for one of
            // those lengths simply tries again.
            return 0;
        }
    }
    bool waitForDecodes(int count) {
        // The count is a total since the fixture was made, not since the last call, so a test that
        // reuses the recorder has to add to an earlier reading. The event loop runs during the
        // wait.
        return QTest::qWaitFor([&] { return recorder.decodes() >= count; }, 5000);
    }
    // Long enough for a watcher's event, or a decode that should not happen, to show.
    static void settle() { QTest::qWait(200); }
};

} // namespace

TEST_F(BeepCacheTest, DecodesAheadOnItsOwnThreadAndAgainOnlyWhenTheFileChanges) {
    struct Row {
        const char* name;
        std::function<void(const QString&)> change; // to the shipped beep
    };
    const Row rows[] = {
        {"rewritten in place",
         [](const QString& to) {
             QFile file(to);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
             QFile beep(shippedBeep());
             ASSERT_TRUE(beep.open(QIODevice::ReadOnly));
             file.write(beep.readAll());
         }},
        {"replaced by a rename",
         [](const QString& to) {
             // Staged in the same folder, so the rename stays within one file system and swaps the
             // whole file in at one step. The path then leads to a different file, unlike a
             // rewrite in place.
             const QString staged = to + QStringLiteral(".new");
             copyBeep(staged);
             ASSERT_EQ(std::rename(QFile::encodeName(staged), QFile::encodeName(to)), 0);
         }},
        {"removed, then copied anew", [](const QString& to) { copyBeep(to); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString file = folder.filePath(QString::fromUtf8(row.name) + ".wav");
        writeShort(file);
        // Each row has a file of its own, but all share one cache and one recorder, so the decodes
        // are counted from this point.
        const int before = recorder.decodes();
        cache.prepare(file, Rate);
        ASSERT_TRUE(waitForDecodes(before + 1));
        for (int beep = 0; beep < 5; ++beep)
            EXPECT_EQ(cache.get(file, Rate)->frames(), ShortFrames);
        settle();
        EXPECT_EQ(recorder.decodes(), before + 1) << "the same file is decoded once";

        row.change(file);
        // Read by the time the next beep comes, without a beep asking for it.
        ASSERT_TRUE(waitForDecodes(before + 2));
        // A file may first be read while half written and then read again when complete. The pause
        // lets that second read finish, and the limit below allows for it: one decode before the
        // change and at most two after.
        settle();
        EXPECT_EQ(cache.get(file, Rate)->frames(), BeepFrames);
        EXPECT_LE(recorder.decodes(), before + 3) << "a change is read once or twice, not more";
    }
    EXPECT_TRUE(recorder.onOneThreadOtherThan(std::this_thread::get_id()));
}

TEST_F(BeepCacheTest, AChangeBeingReadLeavesTheBeepsWithThePreviousSound) {
    writeShort(path);
    cache.prepare(path, Rate);
    ASSERT_TRUE(waitForDecodes(1));

    // The hold begins only after the first decode has finished, so that one is not caught, and
    // before the file changes, so the next one cannot slip through.
    recorder.hold(true);
    copyBeep(path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.started() >= 2; }, 5000))
        << "the change is picked up without a beep";
    // The decode is released only after this loop. A beep that waited for it would therefore never
    // return, so getting the short sound three times shows that the old one is served meanwhile.
    for (int beep = 0; beep < 3; ++beep)
        EXPECT_EQ(framesNow(), ShortFrames) << "the beep does not wait for the decode";
    recorder.hold(false);
    ASSERT_TRUE(waitForDecodes(2));
    EXPECT_EQ(framesNow(), BeepFrames);
}

TEST_F(BeepCacheTest, AFileNeverPreparedIsDecodedOnceAndThenServedFromTheCache) {
    writeShort(path);
    EXPECT_EQ(framesNow(), ShortFrames) << "the first beep of a file not prepared waits for it";
    EXPECT_EQ(framesNow(), ShortFrames);
    // Without prepare, the first get sets off the decode and waits for its result. The second adds
    // none, and even this decode ran on the cache's thread rather than the caller's.
    EXPECT_EQ(recorder.decodes(), 1);
    EXPECT_TRUE(recorder.onOneThreadOtherThan(std::this_thread::get_id()));
}

TEST_F(BeepCacheTest, AnUnusableFileFailsAtEveryBeepUntilAGoodOneIsBack) {
    struct Row {
        const char* name;
        std::function<void(const QString&)> spoil;
        const char* reason;
        bool toldAtOnce; // from the file's kind alone, without decoding it
    };
    const Row rows[] = {
        {"removed", [](const QString&) {}, "No such file", true},
        {"named pipe", [](const QString& at) { ASSERT_EQ(mkfifo(QFile::encodeName(at), 0600), 0); },
         "named pipe", true},
        {"device", [](const QString& at) { ASSERT_TRUE(QFile::link("/dev/zero", at)); }, "device",
         true},
        {"folder", [](const QString& at) { ASSERT_TRUE(QDir().mkpath(at)); }, "folder", true},
        {"empty",
         [](const QString& at) {
             QFile file(at);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         "empty", true},
        {"not a sound",
         [](const QString& at) {
             QFile file(at);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("This is not a sound.\n");
         },
         "", false},
    };
    writeShort(path);
    cache.prepare(path, Rate);
    // A good sound is in the cache before anything is spoiled, so the failures below also show
    // that it is not served once its file has become unusable.
    ASSERT_EQ(framesNow(), ShortFrames);
    const auto failure = [&]() -> std::optional<QString> {
        try {
            cache.get(path, Rate);
        } catch (const EMCIDeviceError& error) {
            return QString::fromStdString(error.what());
        }
        return std::nullopt;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(path);
        row.spoil(path);
        if (!row.toldAtOnce) {
            // Bad content shows only once it has been decoded, and until then beeps may still get
            // the previous sound. The other kinds skip this wait, so their very first beep must
            // fail.
            ASSERT_TRUE(QTest::qWaitFor([&] { return failure().has_value(); }, 5000));
        }
        // Asked twice, because a failure reported once and then forgotten would leave the second
        // beep without an error.
        for (int beep = 0; beep < 2; ++beep) {
            const std::optional<QString> message = failure();
            ASSERT_TRUE(message.has_value()) << "beep " << beep;
            EXPECT_TRUE(message->contains(path)) << message->toStdString();
            EXPECT_TRUE(message->contains(QString::fromUtf8(row.reason))) << message->toStdString();
        }

        // QFile::remove cannot delete a folder. For the device row it removes only the link, not
        // what the link points to.
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
        copyBeep(path);
        EXPECT_TRUE(QTest::qWaitFor([&] { return framesOrNone() == BeepFrames; }, 5000))
            << "the good file is back";
        // Going to the long sound and back to the short one makes each step visible by its length,
        // and leaves a good short file for the next row to spoil.
        writeShort(path);
        ASSERT_TRUE(QTest::qWaitFor([&] { return framesOrNone() == ShortFrames; }, 5000));
    }
}
