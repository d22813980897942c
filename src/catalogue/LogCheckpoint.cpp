#include "LogCheckpoint.h"

#include <chrono>
#include <sqlite3.h>

TLogCheckpoint::TLogCheckpoint(sqlite3 *connection) : m_connection(connection) {
    if (!m_connection)
        return;
    if (const char *name = sqlite3_db_filename(m_connection, "main"); name && *name)
        m_file = QString::fromUtf8(name);
    // The setting the connection had, to give back; a file without a name has no second connection.
    sqlite3_stmt *setting = nullptr;
    if (sqlite3_prepare_v2(m_connection, "pragma wal_autocheckpoint", -1, &setting, nullptr) == SQLITE_OK &&
        sqlite3_step(setting) == SQLITE_ROW)
        m_previousAutoCheckpoint = sqlite3_column_int(setting, 0);
    sqlite3_finalize(setting);
    if (!m_file.isEmpty())
        sqlite3_wal_hook(m_connection, &TLogCheckpoint::committed, this);
}

TLogCheckpoint::~TLogCheckpoint() {
    if (m_connection && !m_file.isEmpty())
        sqlite3_wal_autocheckpoint(m_connection, m_previousAutoCheckpoint);
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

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
    quint64 asked;
    {
        const std::lock_guard lock(m_mutex);
        asked = ++m_asked;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
    return asked;
}

void TLogCheckpoint::WaitCopied(const std::function<void()> &meanwhile) {
    if (m_file.isEmpty() || m_pages < CatchUpPages)
        return;
    const quint64 asked = request();
    std::unique_lock lock(m_mutex);
    while (m_done < asked) {
        if (m_copied.wait_for(lock, std::chrono::milliseconds(10), [&] { return m_done >= asked; }))
            break;
        lock.unlock();
        meanwhile();
        lock.lock();
    }
}

void TLogCheckpoint::run() {
    sqlite3 *own = nullptr;
    const QByteArray file = m_file.toUtf8();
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
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_asked > m_started || m_stop; });
            if (m_stop)
                break;
            copy = m_started = m_asked;
        }
        // A passive copy waits for nobody: it copies what no reader still needs, and the log
        // starts again from its beginning at the next write once all of it was copied.
        if (own)
            sqlite3_wal_checkpoint_v2(own, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        {
            const std::lock_guard lock(m_mutex);
            m_done = copy;
        }
        m_copied.notify_all();
    }
    sqlite3_close(own);
}
