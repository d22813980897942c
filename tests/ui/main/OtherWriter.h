#pragma once
// Another program writing the photos KalvoStock writes, at the moment that matters, made certain
// by the kernel: a fanotify permission event holds KalvoStock's open of the file (or of its
// folder) until the other program's change is made, whatever the machine's load. Needs the right
// to watch the file system (root); Available() says whether it could start.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <thread>

class TOtherWriter {
public:
    enum class TMoment {
        // The first time a photo is opened after the writer started: the write's own reading
        // (the change is made before the read proceeds).
        WhileRead,
        // The first time a photo is opened while a write of it is under way, its new file being
        // made beside it (the frame's folder stands there): after the write read it, before its
        // rename.
        WhileWritten,
        // Right after KalvoStock renamed its new file over the photo: when the photos' folder is
        // next opened (the frame opens it to sync it), before anything else of KalvoStock's runs.
        AfterRename,
    };
    enum class TChange {
        Append,  // bytes appended in place, different for each photo
        Replace, // the photo replaced, by a rename, with its copy holding those bytes appended
        // No change: from the moment on, every open of the photo is refused (a scanner that
        // keeps a file it has not checked yet from being read). With AfterRename, the opens of
        // the file KalvoStock renamed over the photo.
        DenyReads,
    };
    // The files, all in one folder, each changed once.
    TOtherWriter(const QStringList &files, TMoment moment, TChange change);
    ~TOtherWriter();
    TOtherWriter(const TOtherWriter &) = delete;
    TOtherWriter &operator=(const TOtherWriter &) = delete;
    bool Available() const { return m_fan >= 0; }
    // The content the other program left in the file, once it changed it (or refused its first
    // open); empty before.
    QByteArray Left(const QString &file) const;
    QStringList Changed() const;

private:
    void run();
    bool changeNow(const QString &file, int heldFd);
    QString m_folder, m_spare;
    QStringList m_files;
    QHash<QString, quint64> m_inodes;
    TMoment m_moment;
    TChange m_change;
    int m_fan = -1;
    int m_stop = -1;
    mutable std::mutex m_mutex;
    QHash<QString, QByteArray> m_left;
    std::thread m_thread;
};
