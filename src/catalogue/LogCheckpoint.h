#pragma once
// The catalogue's write-ahead log copied into its file on a thread of its own. SQLite copies the
// log (a checkpoint, with a sync of the file) inside the commit that finds it long, on the thread
// that commits: in a long write, such as deleting a session of thousands of images, that is the
// window's thread, for a few hundred milliseconds. Installed on a connection, this copies the
// log on a second connection of its own instead, while the window goes on; the window's thread
// copies only a log grown far past it (the copy fell behind or failed), as a bound.
//
// The log starts again from its beginning only at a write that finds all of it copied: a long
// write that commits again and again lets the copy catch up now and then (WaitCopied), or its
// log would grow for as long as it runs.
#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

class TLogCheckpoint {
public:
    // Takes over the checkpoints of the connection; the catalogue file is the connection's own.
    explicit TLogCheckpoint(sqlite3 *connection);
    // Gives the connection its checkpoints back, after a copy under way has ended.
    ~TLogCheckpoint();
    TLogCheckpoint(const TLogCheckpoint &) = delete;
    TLogCheckpoint &operator=(const TLogCheckpoint &) = delete;

    // When the log is long, waits until what it holds now is copied, calling meanwhile every few
    // milliseconds (to let events through). Between transactions of the connection's thread.
    void WaitCopied(const std::function<void()> &meanwhile);

    // The log pages at which a commit asks for a copy, at which WaitCopied waits for it, and at
    // which the committing thread copies the log itself.
    static constexpr int CopyPages = 2000;
    static constexpr int CatchUpPages = 10000;
    static constexpr int BoundPages = 100000;

private:
    // What the copying thread shares with the connection's, owned by both: the thread never
    // reaches into this object.
    struct TShared {
        QString File;
        std::mutex Mutex;
        std::condition_variable Wake; // a copy asked for, or the end
        std::condition_variable Copied;
        quint64 Asked = 0, Started = 0, Done = 0; // copies by number
        bool Stop = false;
    };
    static int committed(void *self, sqlite3 *connection, const char *schema, int pages);
    // Asks for a copy of the log as it is now; the copy's number.
    quint64 request();
    static void run(TShared &shared);

    sqlite3 *m_connection;
    int m_previousAutoCheckpoint = 0;
    int m_pages = 0; // in the log after the connection's last commit (its thread only)
    std::shared_ptr<TShared> m_shared;
    std::thread m_thread; // started at the first request
};
