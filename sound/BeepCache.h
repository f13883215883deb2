// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BeepSound.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QFileSystemWatcher;
class QObject;
class QThread;

// Keeps sound files decoded ahead, so that starting a beep costs one stat and a
// lookup on the caller's thread. A thread of its own decodes (and resamples) a file
// when it is first named and again whenever the file changes: it watches the file
// and its folder, and every get() compares the file's identity with the one
// decoded. A change is decoded in the background while get() goes on returning the
// last good sound, so a beep is never held up by the file, only played with the
// previous sound while the new one is still being read.
class BeepCache {
public:
    using Decoder =
        std::function<BeepSound(const QString& path, int outputRate, FileIdentity* opened)>;

    BeepCache(); // decodes with loadBeepSound
    explicit BeepCache(Decoder decoder);
    ~BeepCache();
    BeepCache(const BeepCache&) = delete;
    BeepCache& operator=(const BeepCache&) = delete;

    // Starts decoding the file for this rate in the background and watches it from
    // now on. Never throws and never waits; any error shows at get().
    void prepare(const QString& path, int outputRate);

    // The file's sound at outputRate as last decoded. Throws EMCIDeviceError naming
    // the file when it is missing, not a regular file, empty, or when its current
    // content could not be decoded. Waits only when no sound of this file has been
    // decoded yet (a file never prepared, or one that was unusable until now).
    std::shared_ptr<const BeepSound> get(const QString& path, int outputRate);

private:
    using Key = std::pair<QString, int>;
    struct Entry {
        bool queued = false;                    // a decode is queued or running
        std::uint64_t finished = 0;             // decodes done
        bool decoded = false;                   // the fields below hold the last decode
        FileIdentity decodedIdentity;           // of the file that decode opened
        std::shared_ptr<const BeepSound> sound; // null when it failed
        std::string error;
        std::shared_ptr<const BeepSound> lastGood;
        std::uint64_t lastUsed = 0;
    };

    void serve();
    Entry& entryFor(const Key& key);
    void kick(const Key& key, Entry& entry);
    void evictOne();
    void post(std::function<void()> work);
    // On the decoding thread.
    void decode(const Key& key);
    void watch(const QString& path);
    void fileChanged(const QString& path);
    void folderChanged(const QString& folder);
    void recheck(const std::function<bool(const QString&)>& concerned);

    const Decoder m_decoder;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<Key, Entry> m_entries;
    std::uint64_t m_uses = 0;
    QObject* m_context = nullptr; // lives on the decoding thread while it runs
    bool m_serving = false;

    QFileSystemWatcher* m_watcher = nullptr; // decoding thread only
    std::unique_ptr<QThread> m_thread;
};
