/*
 * Moves the connection's checkpoints onto a second connection and thread. The constructor installs
 * a commit hook, so each commit reports the log's length to committed. committed asks for a copy
 * past CopyPages and copies in place past BoundPages. request numbers copies under the shared
 * mutex and starts the thread at its first use. run copies and records the last number done, which
 * WaitCopied waits for. The destructor restores the connection's own setting, then stops and joins
 * the thread.
 */
#include "LogCheckpoint.h"

#include <chrono>
#include <sqlite3.h>

TLogCheckpoint::TLogCheckpoint(sqlite3 *connection) : m_connection(connection), m_shared(std::make_shared<TShared>()) {
    if (!m_connection)
        return;
    if (const char *name = sqlite3_db_filename(m_connection, "main"); name && *name)
        m_shared->File = QString::fromUtf8(name);
    // The setting the connection had, to give back; a file without a name has no second connection.
    sqlite3_stmt *setting = nullptr;
    // Reads the connection's current automatic checkpoint setting; if the statement fails, 0 is
    // kept as the value to restore.
    if (sqlite3_prepare_v2(m_connection, "pragma wal_autocheckpoint", -1, &setting, nullptr) == SQLITE_OK &&
        sqlite3_step(setting) == SQLITE_ROW)
        m_previousAutoCheckpoint = sqlite3_column_int(setting, 0);
    sqlite3_finalize(setting);
    if (!m_shared->File.isEmpty())
        sqlite3_wal_hook(m_connection, &TLogCheckpoint::committed, this);
}

// The setting is given back first, so later commits checkpoint in place again; only then is the
// thread stopped and joined.
TLogCheckpoint::~TLogCheckpoint() {
    if (m_connection && !m_shared->File.isEmpty())
        sqlite3_wal_autocheckpoint(m_connection, m_previousAutoCheckpoint);
    {
        const std::lock_guard lock(m_shared->Mutex);
        m_shared->Stop = true;
    }
    m_shared->Wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

// Runs on the committing thread inside each commit. For example, 2500 pages only asks the thread,
// while 150000 pages copies here at once.
int TLogCheckpoint::committed(void *self, sqlite3 *connection, const char *schema, int pages) {
    auto &checkpoint = *static_cast<TLogCheckpoint *>(self);
    checkpoint.m_pages = pages;
    if (pages >= BoundPages)
        sqlite3_wal_checkpoint_v2(connection, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    else if (pages >= CopyPages)
        checkpoint.request();
    return SQLITE_OK;
}

quint64 TLogCheckpoint::request() {
    TShared &shared = *m_shared;
    quint64 asked;
    {
        const std::lock_guard lock(shared.Mutex);
        asked = ++shared.Asked;
    }
    // The lambda holds its own shared_ptr, so the thread reaches only TShared.
    if (!m_thread.joinable())
        m_thread = std::thread([shared = m_shared] { run(*shared); });
    shared.Wake.notify_one();
    return asked;
}

void TLogCheckpoint::WaitCopied(const std::function<void()> &meanwhile) {
    TShared &shared = *m_shared;
    if (shared.File.isEmpty() || m_pages < CatchUpPages)
        return;
    const quint64 asked = request();
    std::unique_lock lock(shared.Mutex);
    while (shared.Done < asked) {
        // The mutex is released around meanwhile, as events it lets through may commit and so call
        // request, which takes the same mutex.
        if (shared.Copied.wait_for(lock, std::chrono::milliseconds(10), [&] { return shared.Done >= asked; }))
            break;
        lock.unlock();
        meanwhile();
        lock.lock();
    }
}

void TLogCheckpoint::run(TShared &shared) {
    sqlite3 *own = nullptr;
    const QByteArray file = shared.File.toUtf8();
    // When this connection cannot be opened, the loop still marks each copy done, so WaitCopied
    // never waits forever.
    if (sqlite3_open_v2(file.constData(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(own);
        own = nullptr;
    }
    // Reading the schema opens the file and its log.
    if (own)
        sqlite3_exec(own, "pragma schema_version", nullptr, nullptr, nullptr);
    for (;;) {
        quint64 copy;
        {
            std::unique_lock lock(shared.Mutex);
            // Requests coalesce: if Asked went from 3 to 5 while idle, one copy numbered 5
            // satisfies waiters of both 4 and 5.
            shared.Wake.wait(lock, [&shared] { return shared.Asked > shared.Started || shared.Stop; });
            if (shared.Stop)
                break;
            copy = shared.Started = shared.Asked;
        }
        // A passive copy waits for nobody: it copies what no reader still needs, and the log
        // starts again from its beginning at the next write once all of it was copied.
        if (own)
            sqlite3_wal_checkpoint_v2(own, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        {
            const std::lock_guard lock(shared.Mutex);
            shared.Done = copy;
        }
        shared.Copied.notify_all();
    }
    sqlite3_close(own);
}
