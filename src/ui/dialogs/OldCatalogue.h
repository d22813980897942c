#pragma once
// The catalogue of the program's older version, read-only: the tables asked for are copied from
// the file into a private in-memory SQLite database, whose text columns compare without letter
// case as the older engine did, so the older catalogue's queries run on the copy as written.
// The file is a Jet 4.0 database (read through libmdb) or an SQLite file with the same tables.
// It is open only while it is copied; a Jet file is copied by the helper program KalvoJetCopy
// (in the program folder) under the tool time limit and an address-space cap. MD5, IMAGE_ID,
// STOCK_ID and CATEGORY_ID are indexed. User-interface thread only.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <vector>

// One table to copy. A missing optional table is left out of the copy.
struct TOldTableRequest {
    QString Name;
    bool Required = true;
};

class TOldCatalogue {
public:
    enum class TFileKind { Unknown, Jet, SQLite };
    // The kind by the file's signature: "Standard Jet DB" at offset 4, or "SQLite format 3" at 0.
    static TFileKind KindOf(const QString &FileName);

    // The most address space the Jet reader may take: a damaged file can make libmdb grow
    // without end.
    static constexpr qint64 ReaderMemoryLimit = qint64(1) << 30;

    // Called about every 50 ms while a Jet file is read (it may let events through); true stops
    // the read. Without one the window only repaints meanwhile.
    using TReadPoll = std::function<bool()>;

    // Removes the working folders (each with a copy of an older catalogue) that a Jet read of a
    // program killed meanwhile left in the temporary folder; logs each. Called at start.
    static void RemoveStaleCopies();

    // Copies the tables of FileName. Throws EDatabaseError naming the file and the reason when
    // it cannot be read, is neither kind, lacks a required table, or its reading was stopped
    // (by Poll, the time limit or the memory cap).
    TOldCatalogue(const QString &FileName, const std::vector<TOldTableRequest> &Tables, const TReadPoll &Poll = {});
    ~TOldCatalogue();
    TOldCatalogue(const TOldCatalogue &) = delete;
    TOldCatalogue &operator=(const TOldCatalogue &) = delete;

    QString FileName() const { return m_fileName; }
    // Whether the copy holds the table (a required one always, an optional one when the file had it).
    bool HasTable(const QString &Name) const;
    // Runs a statement on the copy with bound values; throws EDatabaseError with the statement's
    // text and the engine's message. The query is forward-only and must not outlive the catalogue.
    QSqlQuery Query(const QString &Sql, const QVariantList &Values = {}) const;

private:
    QString m_fileName;
    QString m_connectionName;
    QStringList m_tables;
};
