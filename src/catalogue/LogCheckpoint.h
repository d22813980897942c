#pragma once
// The catalogue's write-ahead log copied into its file on a thread of its own. SQLite copies the
// log (a checkpoint, with a sync of the file) inside the commit that finds it long, on the thread
// that commits: in a long write, such as deleting a session of thousands of images, that is the
// window's thread, for a few hundred milliseconds. Installed on a connection, this copies the
// log on a second connection of its own instead, while the window goes on; the window's thread
// copies only a log grown far past it (the copy fell behind or failed), as a bound.
#include <QString>
#include <condition_variable>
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

    // The log pages at which a commit asks for a copy, and at which the committing thread copies
    // the log itself.
    static constexpr int CopyPages = 2000;
    static constexpr int BoundPages = 100000;

private:
    static int committed(void *self, sqlite3 *connection, const char *schema, int pages);
    void request();
    void run();

    sqlite3 *m_connection;
    int m_previousAutoCheckpoint = 0;
    QString m_file;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_stop = false;
    std::thread m_thread; // started at the first request
};
