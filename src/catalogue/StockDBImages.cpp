// Image registration, identities, and stored metadata values.
#include "StockDB.h"

#include "Exceptions.h"
#include "SharedHelpers.h"
#include "TextFile.h"

#include <QFileInfo>

namespace {
struct TKindTables {
    const char *tagTable, *tagId, *valueTable, *valueId, *valueTag;
};
// Kinds 1 to 3 of stored value.
constexpr TKindTables KindTables[] = {
    {"EXIFTAG", "EXIF_ID", "EXIF", "EXIF_ID", "EXIFTAG_ID"},
    {"IPTCTAG", "TAG_ID", "IPTC", "IPTC_ID", "TAG_ID"},
    {"XMPTAG", "TAG_ID", "XMP", "XMP_ID", "TAG_ID"},
};
const TKindTables *kindTables(int kind) { return kind >= 1 && kind <= 3 ? &KindTables[kind - 1] : nullptr; }

// Values longer than the column keeps are cut, as the stored form always was.
constexpr qsizetype MaxValueLength = 255, CutValueLength = 250;

// The tables keyed by an image's identity, with the column that tells its rows apart (empty:
// every row is its own).
const struct {
    const char *table, *key;
} ImageTables[] = {
    {"IMAGE_SESSION", "session_id"}, {"IMAGE_STOCK", "STOCK_ID"},   {"IMAGE_KEYWORD", "KEYWORD_ID"},
    {"EXIF", "EXIFTAG_ID"},          {"IPTC", "TAG_ID"},            {"XMP", "TAG_ID"},
    {"IMAGE_CATEGORY", "CATEGORY_ID"}, {"IMAGE_RELEASE", "RELEASE_ID"}, {"AlterPath", "FullName"},
    {"IMAGE_TRACKING2", ""},
};
} // namespace

QString ExtractTagName(const QString &line) {
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : line.left(colon).toUpper().trimmed();
}

QString ExtractTagValue(const QString &line) {
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : line.mid(colon + 1).trimmed();
}

bool TStockDBPro::ImageExists(const QString &md5) {
    return Found(QStringLiteral("select 1 from IMAGES where MD5 = ?"), {md5});
}

void TStockDBPro::insertImage(const QString &fullName, const QString &md5) {
    Run(QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values (?, ?, ?, ?)"),
        {md5, QFileInfo(fullName).fileName(), fullName, GetFileSize(fullName)});
}

void TStockDBPro::AddImage(const QString &fullName, const QString &md5) {
    InTransaction([&] {
        if (ImageExists(md5))
            registerAlterPath(fullName, md5);
        else
            insertImage(fullName, md5);
    });
}

void TStockDBPro::registerAlterPath(const QString &fullName, const QString &md5) {
    // The image's own path is no further path.
    if (Found(QStringLiteral("select 1 from IMAGES where MD5 = ? and FullName = ?"), {md5, fullName}))
        return;
    const QString name = QFileInfo(fullName).fileName();
    Run(QStringLiteral("update AlterPath set MD5 = ?, FileName = ? where FullName = ?"), {md5, name, fullName});
    if (Statement(QStringLiteral("update AlterPath set MD5 = ?, FileName = ? where FullName = ?")).numRowsAffected() <= 0)
        Run(QStringLiteral("insert into AlterPath (MD5, FileName, FullName) values (?, ?, ?)"), {md5, name, fullName});
}

void TStockDBPro::RegisterAlterPath(const QString &fullName, const QString &md5) {
    InTransaction([&] { registerAlterPath(fullName, md5); });
}

bool TStockDBPro::IsKnownFile(const QString &fullName) {
    try {
        return Found(QStringLiteral("select 1 from IMAGES where FullName = ?"), {fullName}) ||
               Found(QStringLiteral("select 1 from AlterPath where FullName = ?"), {fullName});
    } catch (const std::exception &) {
        return false;
    }
}

QString TStockDBPro::GetMD5ByPath(const QString &fullName) {
    try {
        QString md5;
        for (const QString &sql : {QStringLiteral("select MD5 from IMAGES where FullName = ?"),
                                   QStringLiteral("select MD5 from AlterPath where FullName = ?")}) {
            QSqlQuery &q = Statement(sql);
            Exec(q, sql, {fullName});
            if (q.next())
                md5 = q.value(0).toString();
            q.finish();
        }
        return md5;
    } catch (const std::exception &) {
        return QString();
    }
}

void TStockDBPro::changeImageMD5(const QString &oldMd5, const QString &newMd5) {
    if (oldMd5 == newMd5 || oldMd5.isEmpty() || newMd5.isEmpty())
        return;
    if (ImageExists(newMd5)) {
        // The new content is already an image: one row stays, and the old row's path becomes
        // one of its further paths.
        QSqlQuery &q = Statement(QStringLiteral("select FullName from IMAGES where MD5 = ?"));
        Exec(q, QStringLiteral("select FullName from IMAGES where MD5 = ?"), {oldMd5});
        const QString oldPath = q.next() ? q.value(0).toString() : QString();
        q.finish();
        Run(QStringLiteral("delete from IMAGES where MD5 = ?"), {oldMd5});
        if (!oldPath.isEmpty())
            registerAlterPath(oldPath, newMd5);
    } else {
        Run(QStringLiteral("update IMAGES set MD5 = ? where MD5 = ?"), {newMd5, oldMd5});
    }
    for (const auto &t : ImageTables) {
        const QString table = QLatin1String(t.table);
        if (*t.key == '\0') {
            Run(QStringLiteral("update %1 set MD5 = ? where MD5 = ?").arg(table), {newMd5, oldMd5});
            continue;
        }
        // Rows the new identity already has stay; the old duplicates go.
        const QString key = QLatin1String(t.key);
        Run(QStringLiteral("update %1 set MD5 = ? where MD5 = ? and not exists"
                           " (select 1 from %1 X where X.MD5 = ? and X.%2 is %1.%2)")
                .arg(table, key),
            {newMd5, oldMd5, newMd5});
        Run(QStringLiteral("delete from %1 where MD5 = ?").arg(table), {oldMd5});
    }
    // A further path that is now the image's own path is no further path.
    Run(QStringLiteral("delete from AlterPath where MD5 = ? and FullName in (select FullName from IMAGES where MD5 = ?)"),
        {newMd5, newMd5});
}

void TStockDBPro::ChangeImageMD5(const QString &oldMd5, const QString &newMd5) {
    InTransaction([&] { changeImageMD5(oldMd5, newMd5); });
    if (m_md5Changed && oldMd5 != newMd5)
        m_md5Changed(oldMd5, newMd5);
}

TStockDBPro::TFileToRegister TStockDBPro::ReadFileToRegister(int sessionId, const QString &fullName) {
    TFileToRegister file;
    file.FullName = fullName;
    if (!QFileInfo(fullName).isFile())
        return file;
    file.MD5 = FileMD5(fullName);
    file.Tags = takePrefetched(fullName);
    // An image already in the session imports nothing: the tool need not run for it.
    if (!file.Tags &&
        !Found(QStringLiteral("select 1 from IMAGE_SESSION where MD5 = ? and session_id = ?"), {file.MD5, sessionId})) {
        try {
            file.Tags = ParseToolXmlFile(GetDosOutput(
                fullName, ExifToolPath(),
                ToolXmlReadArgs({QStringLiteral("IPTC:all"), QStringLiteral("XMP:all")}, {fullName})));
        } catch (...) {
            file.ToolFailure = std::current_exception();
        }
    }
    return file;
}

void TStockDBPro::RegisterFile(int sessionId, const TFileToRegister &file) {
    if (file.MD5.isEmpty())
        return;
    const QString &fullName = file.FullName, &md5 = file.MD5;
    bool linked = false;
    QString changedFrom;
    InTransaction([&] {
        // A file whose content changed since it was registered keeps its rows under the new
        // identity.
        QSqlQuery &q = Statement(QStringLiteral("select MD5 from IMAGES where FullName = ?"));
        Exec(q, QStringLiteral("select MD5 from IMAGES where FullName = ?"), {fullName});
        const QString registered = q.next() ? q.value(0).toString() : QString();
        q.finish();
        if (!registered.isEmpty() && registered != md5) {
            changeImageMD5(registered, md5);
            changedFrom = registered;
            // The row describes the file as it is now.
            Run(QStringLiteral("update IMAGES set FileSize = ? where MD5 = ? and FullName = ?"),
                {GetFileSize(fullName), md5, fullName});
        }
        if (ImageExists(md5))
            registerAlterPath(fullName, md5);
        else
            insertImage(fullName, md5);
        if (!Found(QStringLiteral("select 1 from IMAGE_SESSION where MD5 = ? and session_id = ?"), {md5, sessionId})) {
            Run(QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) values (?, ?)"), {md5, sessionId});
            linked = true;
            // A file new to the session had its texts read (ReadFileToRegister found no link).
            if (file.Tags)
                importMetadata(md5, *file.Tags);
        }
    });
    if (!changedFrom.isEmpty() && m_md5Changed)
        m_md5Changed(changedFrom, md5);
    // The image stays registered and in the session when the tool could not read it.
    if (linked && file.ToolFailure)
        std::rethrow_exception(file.ToolFailure);
}

QString TStockDBPro::AddFileToSession(int sessionId, const QString &fullName) {
    const TFileToRegister file = ReadFileToRegister(sessionId, fullName);
    RegisterFile(sessionId, file);
    return file.MD5;
}

void TStockDBPro::AddImageToSession(int sessionId, const QString &md5) {
    Run(QStringLiteral("insert into IMAGE_SESSION (MD5, session_id) select ?, ? where exists"
                       " (select 1 from IMAGES where MD5 = ?) and not exists"
                       " (select 1 from IMAGE_SESSION where MD5 = ? and session_id = ?)"),
        {md5, sessionId, md5, md5, sessionId});
}

void TStockDBPro::PrefetchMetadata(const QStringList &fullNames) {
    TReadAhead read;
    QStringList names;
    for (const QString &name : fullNames) {
        const QFileInfo info(name);
        if (info.isFile() && read.files.emplace(name, TPrefetched{TToolFile(), info.size(), info.lastModified()}).second)
            names << name;
    }
    if (names.isEmpty())
        return;
    read.request = std::make_unique<TToolReadAhead>(
        names.first(), ToolXmlReadArgs({QStringLiteral("IPTC:all"), QStringLiteral("XMP:all")}, names));
    m_readAhead.push_back(std::move(read));
    // One read is being registered while the next is read; older ones hold only files that were
    // passed over.
    while (m_readAhead.size() > 2)
        m_readAhead.pop_front();
}

void TStockDBPro::ReadMetadataAhead(qsizetype index, qsizetype count,
                                     const std::function<QString(qsizetype)> &fileAt) {
    if (index % ReadAheadChunk != 0)
        return;
    auto send = [&](qsizetype from) {
        QStringList files;
        for (qsizetype i = from; i < count && i < from + ReadAheadChunk; ++i)
            if (const QString file = fileAt(i); !file.isEmpty())
                files << file;
        PrefetchMetadata(files);
    };
    if (index == 0)
        send(0);
    if (index + ReadAheadChunk < count)
        send(index + ReadAheadChunk);
}

std::optional<TToolFile> TStockDBPro::takePrefetched(const QString &fullName) {
    for (TReadAhead &read : m_readAhead) {
        if (read.files.find(fullName) == read.files.end())
            continue;
        if (read.request) {
            // The answer, waited for when the tool is still at it.
            const std::unique_ptr<TToolReadAhead> request = std::move(read.request);
            std::unordered_map<QString, TPrefetched> answered;
            try {
                // Each file's tags under its name as it was given; a file the answer lacks is
                // read on its own.
                for (TToolFile &tags : ParseToolXml(request->Output())) {
                    const auto found = read.files.find(tags.FileName);
                    if (found == read.files.end())
                        continue;
                    found->second.tags = std::move(tags);
                    answered.insert(std::move(*found));
                    read.files.erase(found);
                }
            } catch (const std::exception &) {
                // nothing was read ahead: each file is read on its own
            }
            read.files = std::move(answered);
        }
        const auto found = read.files.find(fullName);
        if (found == read.files.end())
            return std::nullopt;
        const TPrefetched entry = std::move(found->second);
        read.files.erase(found);
        const QFileInfo info(fullName);
        if (info.size() != entry.size || info.lastModified() != entry.modified)
            return std::nullopt;
        return entry.tags;
    }
    return std::nullopt;
}

void TStockDBPro::importMetadata(const QString &md5, const TToolFile &file) {
    for (const TToolTag &tag : file.Tags) {
        const QString name = tag.Name.toUpper();
        if (name == QLatin1String("KEYWORDS") || name == QLatin1String("SUBJECT")) {
            AddImageKeywords(md5, tag.Items);
            continue;
        }
        const QString value = tag.Items.isEmpty() ? QString() : tag.Items.first().trimmed();
        if (value.isEmpty())
            continue;
        if (name == QLatin1String("OBJECTNAME") || name == QLatin1String("COPYRIGHTNOTICE")) {
            SetMetaValue(2, md5, value, name);
        } else if (name == QLatin1String("DESCRIPTION")) {
            SetMetaValue(2, md5, value, name);
            SetMetaValue(3, md5, value, name);
        } else if (name == QLatin1String("TITLE") || name == QLatin1String("RIGHTS")) {
            SetMetaValue(3, md5, value, name);
        }
    }
}

void TStockDBPro::ImportMetadata(const QString &md5, const TToolFile &file) {
    InTransaction([&] { importMetadata(md5, file); });
}

int TStockDBPro::GetTagID(int kind, const QString &tagName) {
    const TKindTables *k = kindTables(kind);
    if (!k)
        return -1;
    const QString sql = QStringLiteral("select %1 from %2 where TAG_NAME = ? order by %1")
                            .arg(QLatin1String(k->tagId), QLatin1String(k->tagTable));
    QSqlQuery &q = Statement(sql);
    Exec(q, sql, {tagName});
    const int id = q.next() ? q.value(0).toInt() : -1;
    q.finish();
    return id;
}

bool TStockDBPro::TagExists(int kind, const QString &tagName) { return GetTagID(kind, tagName) >= 0; }

void TStockDBPro::SetMetaValue(int kind, const QString &md5, const QString &value, const QString &tagName) {
    const TKindTables *k = kindTables(kind);
    if (!k)
        throw EDatabaseError(QStringLiteral("No stored values of kind %1").arg(kind));
    const QString stored = value.size() > MaxValueLength ? value.left(CutValueLength) : value;
    const QString table = QLatin1String(k->valueTable), tagColumn = QLatin1String(k->valueTag);
    InTransaction([&] {
        int tagId = GetTagID(kind, tagName);
        if (tagId < 0) {
            const QString sql = QStringLiteral("insert into %1 (TAG_NAME) values (?)").arg(QLatin1String(k->tagTable));
            QSqlQuery &q = Statement(sql);
            Exec(q, sql, {tagName});
            tagId = q.lastInsertId().toInt();
        }
        const QString update = QStringLiteral("update %1 set AVALUE = ? where MD5 = ? and %2 = ?").arg(table, tagColumn);
        QSqlQuery &u = Statement(update);
        Exec(u, update, {stored, md5, tagId});
        if (u.numRowsAffected() <= 0)
            Run(QStringLiteral("insert into %1 (AVALUE, %2, MD5) values (?, ?, ?)").arg(table, tagColumn),
                {stored, tagId, md5});
    });
}
