// SPDX-License-Identifier: GPL-3.0-or-later
#include "BeepCache.h"

#include "SoundOutput.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QObject>
#include <QThread>

#include <exception>

namespace {

// The program plays one file; tests and a change of output rate add a few more.
constexpr std::size_t MaxEntries = 4;

} // namespace

BeepCache::BeepCache()
    : BeepCache([](const QString& path, int outputRate, FileIdentity* opened) {
          return loadBeepSound(path, outputRate, opened);
      }) {}

BeepCache::BeepCache(Decoder decoder) : m_decoder(std::move(decoder)) {
    m_thread.reset(QThread::create([this] { serve(); }));
    m_thread->setObjectName(QStringLiteral("beep-decoder"));
    m_thread->start();
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_serving; });
}

BeepCache::~BeepCache() {
    m_thread->quit();
    m_thread->wait();
}

void BeepCache::serve() {
    QObject context;
    QFileSystemWatcher watcher;
    m_watcher = &watcher;
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &context,
                     [this](const QString& path) { fileChanged(path); });
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &context,
                     [this](const QString& folder) { folderChanged(folder); });
    {
        std::lock_guard lock(m_mutex);
        m_context = &context;
        m_serving = true;
    }
    m_changed.notify_all();
    QEventLoop loop;
    loop.exec();
    std::lock_guard lock(m_mutex);
    m_context = nullptr;
    // Anyone still waiting for a decode gets an error rather than a hang.
    m_changed.notify_all();
}

// Called with m_mutex held.
void BeepCache::post(std::function<void()> work) {
    if (m_context != nullptr)
        QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

// Called with m_mutex held.
BeepCache::Entry& BeepCache::entryFor(const Key& key) {
    auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        if (m_entries.size() >= MaxEntries)
            evictOne();
        found = m_entries.emplace(key, Entry{}).first;
        post([this, path = key.first] { watch(path); });
        kick(key, found->second);
    }
    found->second.lastUsed = ++m_uses;
    return found->second;
}

// Called with m_mutex held. A decode under way checks the file again when it is
// done, so one queued decode is enough.
void BeepCache::kick(const Key& key, Entry& entry) {
    if (entry.queued)
        return;
    entry.queued = true;
    post([this, key] { decode(key); });
}

// Called with m_mutex held: the least recently used entry that is not being decoded.
void BeepCache::evictOne() {
    auto oldest = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (!it->second.queued &&
            (oldest == m_entries.end() || it->second.lastUsed < oldest->second.lastUsed))
            oldest = it;
    if (oldest == m_entries.end())
        return;
    const QString path = oldest->first.first;
    m_entries.erase(oldest);
    for (const auto& [key, entry] : m_entries)
        if (key.first == path)
            return;
    post([this, path] {
        if (m_watcher->files().contains(path))
            m_watcher->removePath(path);
    });
}

void BeepCache::prepare(const QString& path, int outputRate) {
    std::lock_guard lock(m_mutex);
    entryFor({path, outputRate});
}

std::shared_ptr<const BeepSound> BeepCache::get(const QString& path, int outputRate) {
    // Missing, empty and not a regular file: told at once, for this beep.
    const FileIdentity current = beepFileIdentity(path);
    const Key key{path, outputRate};
    std::unique_lock lock(m_mutex);
    Entry* entry = &entryFor(key);
    if (entry->decoded && entry->decodedIdentity == current) {
        if (entry->sound)
            return entry->sound;
        throw EMCIDeviceError(entry->error);
    }
    kick(key, *entry);
    if (entry->lastGood)
        return entry->lastGood;
    // Nothing to play instead: wait for the decode under way.
    const std::uint64_t awaited = entry->finished + 1;
    const auto find = [&]() -> Entry* {
        const auto found = m_entries.find(key);
        return found == m_entries.end() ? nullptr : &found->second;
    };
    m_changed.wait(lock, [&] {
        entry = find();
        return entry == nullptr || entry->finished >= awaited || m_context == nullptr;
    });
    if (entry != nullptr && entry->sound)
        return entry->sound;
    throw EMCIDeviceError(entry != nullptr && entry->decoded
                              ? entry->error
                              : "Cannot play the sound file \"" + path.toStdString() +
                                    "\": the sound output is closing. This beep is not heard; "
                                    "the test goes on.");
}

void BeepCache::decode(const Key& key) {
    for (;;) {
        // A file that cannot even be opened (no permission, say) is known by its
        // identity before the attempt, so that the beeps report it until it changes.
        FileIdentity before{};
        try {
            before = beepFileIdentity(key.first);
        } catch (const EMCIDeviceError&) {
            // Missing or not a regular file: the decode below fails and says so.
        }
        FileIdentity opened{};
        std::shared_ptr<const BeepSound> sound;
        std::string error;
        try {
            sound = std::make_shared<const BeepSound>(m_decoder(key.first, key.second, &opened));
        } catch (const std::exception& failure) {
            error = failure.what();
            if (opened == FileIdentity{})
                opened = before;
        }
        // Read again if the file changed while it was read: what the next beep
        // finds must be what is on disk.
        bool changed = false;
        try {
            changed = beepFileIdentity(key.first) != opened;
        } catch (const EMCIDeviceError&) {
            // Gone or unusable now: get() says so at the next beep.
        }

        std::lock_guard lock(m_mutex);
        Entry& entry = m_entries.at(key);
        entry.decoded = true;
        entry.decodedIdentity = opened;
        entry.sound = sound;
        entry.error = error;
        if (sound)
            entry.lastGood = sound;
        ++entry.finished;
        m_changed.notify_all();
        if (!changed) {
            entry.queued = false;
            return;
        }
    }
}

void BeepCache::watch(const QString& path) {
    // The folder tells of a file created, replaced or removed; the file itself of
    // a rewrite in place. A replaced file is no longer watched, so it is added
    // again whenever it exists and is not.
    const QString folder = QFileInfo(path).absolutePath();
    if (!m_watcher->directories().contains(folder) && QFileInfo(folder).isDir())
        m_watcher->addPath(folder);
    if (!m_watcher->files().contains(path) && QFileInfo::exists(path))
        m_watcher->addPath(path);
}

void BeepCache::fileChanged(const QString& path) {
    recheck([&](const QString& entryPath) { return entryPath == path; });
}

void BeepCache::folderChanged(const QString& folder) {
    recheck([&](const QString& path) { return QFileInfo(path).absolutePath() == folder; });
}

// The identity decides, not the event: reading a file must not make it look changed.
void BeepCache::recheck(const std::function<bool(const QString&)>& concerned) {
    std::vector<QString> changed;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [key, entry] : m_entries) {
            if (!concerned(key.first))
                continue;
            FileIdentity current{};
            try {
                current = beepFileIdentity(key.first);
            } catch (const EMCIDeviceError&) {
                continue; // nothing to read; get() tells at the next beep
            }
            if (!entry.decoded || entry.decodedIdentity != current) {
                kick(key, entry);
                changed.push_back(key.first);
            }
        }
    }
    for (const QString& path : changed)
        watch(path);
}
