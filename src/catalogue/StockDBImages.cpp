// Image registration, identities, and stored metadata values.
#include "StockDB.h"

#include "Exceptions.h"
#include "FileWrite.h"
#include "SharedHelpers.h"
#include "TextFile.h"
#include "uLog.h"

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

// The tables keyed by an image's identity: the columns that tell an image's rows apart (empty:
// every row is its own), and the columns that a copy of the image takes along (none: the rows stay
// with the original). A copy takes no agency identifier: that names the file the agency has. A
// session link names a file: it goes with its path, never copied (copyImage).
const struct {
    const char *table, *key, *copied;
} ImageTables[] = {
    {"IMAGE_SESSION", "session_id, FullName", nullptr},
    {"IMAGE_STOCK", "STOCK_ID", "STOCK_ID, STATE_ID, UPLOAD_COMMENT, UPLOAD_DATE"},
    {"IMAGE_KEYWORD", "KEYWORD_ID", "KEYWORD_ID"},
    {"EXIF", "EXIFTAG_ID", "EXIFTAG_ID, AVALUE"},
    {"IPTC", "TAG_ID", "TAG_ID, AVALUE"},
    {"XMP", "TAG_ID", "TAG_ID, AVALUE"},
    {"IMAGE_CATEGORY", "CATEGORY_ID", "CATEGORY_ID"},
    {"IMAGE_RELEASE", "RELEASE_ID", "RELEASE_ID"},
    {"AlterPath", "FullName", nullptr},
    {"IMAGE_TRACKING2", "", nullptr},
    // An unfinished upload stays the image's when its file takes a new identity.
    {"UPLOAD_PARTIAL", "", nullptr},
    // So does the file an upload left whole: it is the image's under its new identity.
    {"UPLOAD_FILE", "", nullptr},
};

// "X.a is T.a and X.b is T.b" for the key columns "a, b" of table T.
QString sameKey(const QString &table, const char *key) {
    QStringList terms;
    for (const QString &column : QString::fromLatin1(key).split(QStringLiteral(", ")))
        terms << QStringLiteral("X.%1 is %2.%1").arg(column, table);
    return terms.join(QStringLiteral(" and "));
}

// The identity recorded for a path: its image's own path first, then a further path. A path has
// one identity; the first hit ends the search.
const QString PathLookup = QStringLiteral("select MD5 from IMAGES where FullName = ? union all "
                                          "select MD5 from AlterPath where FullName = ? limit 1");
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
    InTransaction([&] { registerPath(fullName, md5); });
}

bool TStockDBPro::registerPath(const QString &fullName, const QString &md5) {
    // A path holds one content: an identity recorded for it before gives way to this one, its
    // record following the file unless another file still holds the old content.
    const QString sql = QStringLiteral("select MD5 from IMAGES where FullName = ? union "
                                       "select MD5 from AlterPath where FullName = ?");
    QSqlQuery &q = Statement(sql);
    Exec(q, sql, {fullName, fullName});
    QStringList older;
    while (q.next())
        if (q.value(0).toString() != md5)
            older << q.value(0).toString();
    q.finish();
    for (const QString &old : older)
        changeImageMD5(old, md5, fullName);
    if (ImageExists(md5))
        registerAlterPath(fullName, md5);
    else
        insertImage(fullName, md5);
    return !older.isEmpty();
}

void TStockDBPro::registerAlterPath(const QString &fullName, const QString &md5) {
    // The image's own path is no further path, of this image or of another.
    if (Found(QStringLiteral("select 1 from IMAGES where MD5 = ? and FullName = ?"), {md5, fullName})) {
        Run(QStringLiteral("delete from AlterPath where FullName = ?"), {fullName});
        return;
    }
    const QString name = QFileInfo(fullName).fileName();
    const QString update = QStringLiteral("update AlterPath set MD5 = ?, FileName = ? where FullName = ?");
    Run(update, {md5, name, fullName});
    if (Statement(update).numRowsAffected() <= 0)
        Run(QStringLiteral("insert into AlterPath (MD5, FileName, FullName) values (?, ?, ?)"), {md5, name, fullName});
}

void TStockDBPro::RegisterAlterPath(const QString &fullName, const QString &md5) {
    InTransaction([&] { registerAlterPath(fullName, md5); });
}

QString TStockDBPro::pathMD5(const QString &fullName) {
    QSqlQuery &q = Statement(PathLookup);
    Exec(q, PathLookup, {fullName, fullName});
    const QString md5 = q.next() ? q.value(0).toString() : QString();
    q.finish();
    return md5;
}

bool TStockDBPro::IsKnownFile(const QString &fullName) {
    try {
        return !pathMD5(fullName).isEmpty();
    } catch (const std::exception &) {
        return false;
    }
}

QString TStockDBPro::GetMD5ByPath(const QString &fullName) {
    try {
        return pathMD5(fullName);
    } catch (const std::exception &) {
        return QString();
    }
}

QString TStockDBPro::imagePath(const QString &md5) {
    const QString sql = QStringLiteral("select FullName from IMAGES where MD5 = ?");
    QSqlQuery &q = Statement(sql);
    Exec(q, sql, {md5});
    const QString path = q.next() ? q.value(0).toString() : QString();
    q.finish();
    return path;
}

QString TStockDBPro::otherHolder(const QString &md5, const QString &fullName) {
    QStringList paths;
    const QString sql = QStringLiteral("select FullName from IMAGES where MD5 = ? union all "
                                       "select FullName from AlterPath where MD5 = ?");
    QSqlQuery &q = Statement(sql);
    Exec(q, sql, {md5, md5});
    while (q.next())
        if (q.value(0).toString() != fullName)
            paths << q.value(0).toString();
    q.finish();
    for (const QString &path : paths) {
        if (!QFileInfo(path).isFile())
            continue;
        try {
            if (FileMD5(path) == md5)
                return path;
        } catch (const EKalvoError &) {
            // A file that cannot be read holds nothing we can rely on.
        }
    }
    return QString();
}

namespace {
// One state row of an image at an agency.
struct TStateRow {
    qint64 Id = 0;
    int Stock = 0;
    int State = 0;
    QString Comment;
    QString Uploaded; // as stored; empty: no date
    QString ImageId;
};

// The row a joined image keeps at an agency: the state further along (the states run from "Not
// ready" up), then one with the agency's identifier, then the later upload.
bool furtherAlong(const TStateRow &a, const TStateRow &b) {
    if (a.State != b.State)
        return a.State > b.State;
    if (a.ImageId.isEmpty() != b.ImageId.isEmpty())
        return !a.ImageId.isEmpty();
    return a.Uploaded > b.Uploaded;
}
} // namespace

void TStockDBPro::joinStates(const QString &oldMd5, const QString &newMd5, const QString &changedPath) {
    const QString columns = QStringLiteral("IMAGE_STOCK_ID, STOCK_ID, STATE_ID, UPLOAD_COMMENT, UPLOAD_DATE, IMAGE_ID");
    auto read = [this](const QString &sql, const QVariantList &values) {
        std::vector<TStateRow> rows;
        QSqlQuery &q = Statement(sql);
        Exec(q, sql, values);
        while (q.next())
            rows.push_back({q.value(0).toLongLong(), q.value(1).toInt(), q.value(2).toInt(), q.value(3).toString(),
                            q.value(4).toString(), q.value(5).toString()});
        q.finish();
        return rows;
    };
    // The old record's rows at agencies where the new one has a row too.
    const std::vector<TStateRow> colliding =
        read(QStringLiteral("select %1 from IMAGE_STOCK O where MD5 = ? and exists"
                            " (select 1 from IMAGE_STOCK N where N.MD5 = ? and N.STOCK_ID = O.STOCK_ID)"
                            " order by IMAGE_STOCK_ID")
                 .arg(columns),
             {oldMd5, newMd5});
    if (colliding.empty())
        return;
    const QString joined = changedPath.isEmpty() ? imagePath(oldMd5) : changedPath;
    const QString other = imagePath(newMd5);
    auto describe = [this](const TStateRow &row) {
        QStringList details;
        if (!row.ImageId.isEmpty())
            details << QStringLiteral("image ID %1").arg(row.ImageId);
        if (!row.Uploaded.isEmpty())
            details << QStringLiteral("uploaded %1").arg(row.Uploaded.left(16));
        if (!row.Comment.isEmpty())
            details << QStringLiteral("comment \"%1\"").arg(row.Comment);
        return QLatin1Char('"') + GetStateName(row.State) + QLatin1Char('"') +
               (details.isEmpty() ? QString() : QStringLiteral(" (") + details.join(QStringLiteral(", ")) + u')');
    };
    for (const TStateRow &row : colliding) {
        // The row the image shows at that agency: its first one there.
        const std::vector<TStateRow> shown =
            read(QStringLiteral("select %1 from IMAGE_STOCK where MD5 = ? and STOCK_ID = ? order by IMAGE_STOCK_ID limit 1")
                     .arg(columns),
                 {newMd5, row.Stock});
        if (shown.empty())
            continue;
        const TStateRow &kept = furtherAlong(row, shown.front()) ? row : shown.front();
        const TStateRow &dropped = &kept == &row ? shown.front() : row;
        if (&kept == &row)
            Run(QStringLiteral("update IMAGE_STOCK set STATE_ID = ?, UPLOAD_COMMENT = ?, UPLOAD_DATE = ?, IMAGE_ID = ?"
                               " where IMAGE_STOCK_ID = ?"),
                {row.State, row.Comment, row.Uploaded.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : row.Uploaded,
                 row.ImageId.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : row.ImageId, shown.front().Id});
        Run(QStringLiteral("delete from IMAGE_STOCK where IMAGE_STOCK_ID = ?"), {row.Id});
        if (dropped.State == kept.State && dropped.Comment == kept.Comment && dropped.Uploaded == kept.Uploaded &&
            dropped.ImageId == kept.ImageId)
            continue; // nothing was lost
        const QString sql = QStringLiteral("select STOCKNAME from STOCK where STOCK_ID = ?");
        QSqlQuery &q = Statement(sql);
        Exec(q, sql, {row.Stock});
        const QString agency = q.next() ? q.value(0).toString() : QString::number(row.Stock);
        q.finish();
        AppLog->Add(QStringLiteral("%1 now holds the same picture as %2: at %3 the state %4 stays, %5 is dropped")
                        .arg(joined, other, agency, describe(kept), describe(dropped)));
    }
}

void TStockDBPro::moveImage(const QString &oldMd5, const QString &newMd5, const QString &changedPath) {
    if (ImageExists(newMd5)) {
        // The new content is already an image: one row stays, and the old row's path becomes
        // one of its further paths. Where both have a state at an agency, one stays.
        joinStates(oldMd5, newMd5, changedPath);
        const QString oldPath = imagePath(oldMd5);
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
        Run(QStringLiteral("update %1 set MD5 = ? where MD5 = ? and not exists"
                           " (select 1 from %1 X where X.MD5 = ? and %2)")
                .arg(table, sameKey(table, t.key)),
            {newMd5, oldMd5, newMd5});
        Run(QStringLiteral("delete from %1 where MD5 = ?").arg(table), {oldMd5});
    }
    // A further path that is now the image's own path is no further path.
    Run(QStringLiteral("delete from AlterPath where MD5 = ? and FullName in (select FullName from IMAGES where MD5 = ?)"),
        {newMd5, newMd5});
}

void TStockDBPro::copyImage(const QString &oldMd5, const QString &newMd5, const QString &fullName,
                            const QString &holder) {
    if (!ImageExists(newMd5))
        insertImage(fullName, newMd5);
    for (const auto &t : ImageTables) {
        if (!t.copied)
            continue;
        // Rows the new identity already has stay as they are.
        const QString table = QLatin1String(t.table);
        Run(QStringLiteral("insert into %1 (MD5, %3) select ?, %3 from %1 where MD5 = ? and not exists"
                           " (select 1 from %1 X where X.MD5 = ? and %2)")
                .arg(table, sameKey(table, t.key), QLatin1String(t.copied)),
            {newMd5, oldMd5, newMd5});
    }
    // The sessions the changed file was added to go with it; the other files stay in theirs.
    Run(QStringLiteral("update IMAGE_SESSION set MD5 = ? where MD5 = ? and FullName = ? and not exists"
                       " (select 1 from IMAGE_SESSION X where X.MD5 = ? and X.session_id = IMAGE_SESSION.session_id"
                       " and X.FullName = ?)"),
        {newMd5, oldMd5, fullName, newMd5, fullName});
    Run(QStringLiteral("delete from IMAGE_SESSION where MD5 = ? and FullName = ?"), {oldMd5, fullName});
    // The path leaves the old record; when it was the record's own path, the record moves to the
    // file that still holds the old content.
    Run(QStringLiteral("delete from AlterPath where FullName = ? and MD5 = ?"), {fullName, oldMd5});
    if (imagePath(oldMd5) == fullName) {
        Run(QStringLiteral("update IMAGES set FullName = ?, FileName = ?, FileSize = ? where MD5 = ?"),
            {holder, QFileInfo(holder).fileName(), GetFileSize(holder), oldMd5});
        Run(QStringLiteral("delete from AlterPath where FullName = ? and MD5 = ?"), {holder, oldMd5});
    }
}

void TStockDBPro::changeImageMD5(const QString &oldMd5, const QString &newMd5, const QString &fullName) {
    if (oldMd5.isEmpty() || newMd5.isEmpty())
        return;
    const QString path = fullName.isEmpty() ? imagePath(oldMd5) : fullName;
    // The same identity: another copy of this file, changed alike in the same command, moved the
    // record already; the record's size may still be the old file's.
    if (oldMd5 != newMd5) {
        // A session link without a path stands for its image's own path, which is about to
        // change for one of them at least: each is given the path it stands for now.
        pinSessionPaths(oldMd5);
        pinSessionPaths(newMd5);
        // Another file that still holds the old content keeps the old record; the changed one
        // gets a record of its own. Otherwise the record follows the changed file.
        const QString holder = otherHolder(oldMd5, path);
        if (holder.isEmpty())
            moveImage(oldMd5, newMd5, path);
        else
            copyImage(oldMd5, newMd5, path, holder);
    }
    if (path.isEmpty() || !ImageExists(newMd5))
        return;
    if (oldMd5 != newMd5)
        registerAlterPath(path, newMd5);
    // The row of the image's own path describes the file as it is now, also when the change came
    // through a link to that file.
    const QFileInfo changed(path);
    if (changed.isFile() && QFileInfo(imagePath(newMd5)).canonicalFilePath() == changed.canonicalFilePath())
        Run(QStringLiteral("update IMAGES set FileSize = ? where MD5 = ?"), {GetFileSize(path), newMd5});
}

void TStockDBPro::ChangeImageMD5(const QString &oldMd5, const QString &newMd5, const QString &fullName) {
    InTransaction([&] { changeImageMD5(oldMd5, newMd5, fullName); });
}

const QString TStockDBPro::SessionLinkPath = QStringLiteral(
    "coalesce(IMAGE_SESSION.FullName, (select I.FullName from IMAGES I where I.MD5 = IMAGE_SESSION.MD5))");

void TStockDBPro::pinSessionPaths(const QString &md5) {
    Run(QStringLiteral("update IMAGE_SESSION set FullName = (select FullName from IMAGES where MD5 = ?)"
                       " where MD5 = ? and FullName is null"),
        {md5, md5});
}

bool TStockDBPro::sessionHolds(int sessionId, const QString &md5, const QString &fullName) {
    return Found(QStringLiteral("select 1 from IMAGE_SESSION where MD5 = ? and session_id = ? and %1 = ?").arg(SessionLinkPath),
                 {md5, sessionId, fullName});
}

bool TStockDBPro::linkToSession(int sessionId, const QString &md5, const QString &fullName) {
    if (sessionHolds(sessionId, md5, fullName))
        return false;
    Run(QStringLiteral("insert into IMAGE_SESSION (MD5, session_id, FullName) values (?, ?, ?)"), {md5, sessionId, fullName});
    return true;
}

TStockDBPro::TFileToRegister TStockDBPro::ReadFileToRegister(int sessionId, const QString &fullName) {
    TFileToRegister file;
    file.FullName = fullName;
    if (!QFileInfo(fullName).isFile())
        return file;
    const TFileState before = FileState(fullName);
    file.MD5 = FileMD5(fullName);
    if (m_digestRead)
        m_digestRead(fullName, file.MD5, before);
    file.Tags = takePrefetched(fullName);
    // A file already in the session imports nothing: the tool need not run for it.
    if (!file.Tags && !sessionHolds(sessionId, file.MD5, fullName)) {
        try {
            file.Tags = ParseToolXmlFile(
                RunMetadataToolRead(fullName, ToolXmlReadArgs({QStringLiteral("IPTC:all"), QStringLiteral("XMP:all")}, {fullName}))
                    .Output);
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
    bool imported = false;
    InTransaction([&] {
        // A file whose content changed since it was registered: its keyword rows become what
        // it carries now, as for every re-key.
        const bool reKeyed = registerPath(fullName, md5);
        const bool linked = linkToSession(sessionId, md5, fullName);
        // A file new to the session, or re-keyed, had its texts read (ReadFileToRegister found no
        // link under its new identity).
        imported = linked || reKeyed;
        if (imported && file.Tags)
            importMetadata(md5, *file.Tags, reKeyed);
    });
    // The image stays registered and in the session when the tool could not read it.
    if (imported && file.ToolFailure)
        std::rethrow_exception(file.ToolFailure);
}

QString TStockDBPro::AddFileToSession(int sessionId, const QString &fullName) {
    const TFileToRegister file = ReadFileToRegister(sessionId, fullName);
    RegisterFile(sessionId, file);
    return file.MD5;
}

void TStockDBPro::AddImageToSession(int sessionId, const QString &md5, const QString &fullName) {
    InTransaction([&] {
        if (ImageExists(md5))
            linkToSession(sessionId, md5, fullName);
    });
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
                const QString output = request->Output();
                // The tool's warnings go to the log; only its answer is read for values.
                LogMetadataToolMessages(request->Errors(), fullName);
                for (TToolFile &tags : ParseToolXml(output)) {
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

void TStockDBPro::importMetadata(const QString &md5, const TToolFile &file, bool keywordsWhole) {
    // The keywords of both blocks as one list: a keyword the IPTC block holds cut is one keyword.
    QStringList iptc, others;
    for (const TToolTag &tag : file.Tags) {
        const QString name = tag.Name.toUpper();
        if (name == QLatin1String("KEYWORDS") && tag.Group.startsWith(QLatin1String("IPTC"), Qt::CaseInsensitive))
            iptc << tag.Items;
        else if (name == QLatin1String("KEYWORDS") || name == QLatin1String("SUBJECT"))
            others << tag.Items;
    }
    const QStringList carried = MergeCarriedKeywords(iptc, others);
    if (!keywordsWhole)
        AddImageKeywords(md5, carried);
    for (const TToolTag &tag : file.Tags) {
        const QString name = tag.Name.toUpper();
        if (name == QLatin1String("KEYWORDS") || name == QLatin1String("SUBJECT"))
            continue;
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
    if (keywordsWhole)
        SetImageKeywords(md5, carried);
}

void TStockDBPro::ImportMetadata(const QString &md5, const TToolFile &file) {
    InTransaction([&] { importMetadata(md5, file, false); });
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
