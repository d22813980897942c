// Image states: the state names with their cache, and each image's state at each agency.
#include "StockDB.h"

#include "Dialogs.h"
#include "SharedHelpers.h"
#include "uLog.h"

namespace {
// The name given for a state number that has no place in the cached list, even after a reload.
const QString NotReady = QStringLiteral("Not ready");
} // namespace

// The names are gathered in a local list and put in the cache only once the whole read has
// succeeded. Position i of the cache is state i+1 only while the identifiers run without gaps,
// which AddState and DeleteState keep.
void TStockDBPro::LoadStateNames() {
    TStrArray names;
    Exec(Query1, QStringLiteral("select STATE_NAME from IMAGE_STATE order by STATE_ID"));
    while (Query1.next())
        names << Query1.value(0).toString();
    Query1.finish();
    StateNames = names;
}

// An empty cache is filled on first use. While IMAGE_STATE holds no rows, the cache stays empty
// and every call reads the table again.
int TStockDBPro::GetStateCount() {
    if (StateNames.isEmpty())
        LoadStateNames();
    return int(StateNames.size());
}

// The result is a position, one less than the state number, or -1 when no stored name matches
// exactly.
int TStockDBPro::IndexOfState(const QString &name) {
    if (StateNames.isEmpty())
        LoadStateNames();
    return int(StateNames.indexOf(name));
}

// Reads the table itself rather than StateNames, so the cache is neither used nor refreshed here.
void TStockDBPro::GetStateList(TStates &states) {
    states.clear();
    Exec(Query1, QStringLiteral("select STATE_ID, STATE_NAME from IMAGE_STATE order by STATE_ID"));
    while (Query1.next())
        states.push_back({Query1.value(0).toInt(), Query1.value(1).toString()});
}

QString TStockDBPro::GetStateName(int state) {
    if (StateNames.isEmpty())
        LoadStateNames();
    // Positive numbers shift down by one, so state 3 reads position 2. Negative numbers stay
    // negative and end at NotReady below.
    const qsizetype pos = state > 0 ? qsizetype(state) - 1 : state;
    // A number past the cached list may be a state added since the cache was filled, so the names
    // are read once more before giving up.
    if (pos >= StateNames.size())
        LoadStateNames();
    if (pos < 0 || pos >= StateNames.size())
        return NotReady;
    return StateNames.at(pos);
}

void TStockDBPro::AddState(const QString &name) {
    // Identifiers stay contiguous from 1, so a state's identifier is its number.
    Exec(Query1,
         QStringLiteral("insert into IMAGE_STATE (STATE_ID, STATE_NAME)"
                        " values ((select coalesce(max(STATE_ID), 0) + 1 from IMAGE_STATE), ?)"),
         {name});
}

void TStockDBPro::RenameState(int state, const QString &name) {
    Exec(Query1, QStringLiteral("update IMAGE_STATE set STATE_NAME = ? where STATE_ID = ?"), {name, state});
}

void TStockDBPro::DeleteState(int state) {
    bool inUse = false;
    InTransaction([&] {
        // The check and the delete share one transaction, so no image can take the state between
        // them.
        Exec(Query1, QStringLiteral("select 1 from IMAGE_STOCK where STATE_ID = ? limit 1"), {state});
        inUse = Query1.next();
        Query1.finish();
        if (inUse)
            return;
        Exec(Query1, QStringLiteral("delete from IMAGE_STATE where STATE_ID = ?"), {state});
        // An unknown identifier deletes nothing and leaves every number as it is.
        if (Query1.numRowsAffected() <= 0)
            return;
        // The later states move down by one, and the images' state numbers with them, so
        // every image keeps its state's name. Through negative numbers, as the identifier is
        // the table's key and must stay unique at every step.
        Exec(Query1, QStringLiteral("update IMAGE_STATE set STATE_ID = -(STATE_ID - 1) where STATE_ID > ?"),
             {state});
        // Example: deleting state 2 of 4 first turns states 3 and 4 into -2 and -3, and this step
        // makes them 2 and 3.
        Exec(Query1, QStringLiteral("update IMAGE_STATE set STATE_ID = -STATE_ID where STATE_ID < 0"));
        // Images in states 3 and 4 move to 2 and 3 in the same transaction, so their names still
        // match.
        Exec(Query1, QStringLiteral("update IMAGE_STOCK set STATE_ID = STATE_ID - 1 where STATE_ID > ?"), {state});
    });
    // The message is shown only after the transaction has ended.
    if (inUse)
        ShowMessage(GetLangText(QStringLiteral("CantDelete"),
                             QStringLiteral("You can't delete this state because it already used.")));
}

// When an image has several rows at one agency, the one with the lowest IMAGE_STOCK_ID is shown.
// An agency without a row yields STATE_ID 0 and empty texts and date, since the null columns
// convert that way.
void TStockDBPro::GetImageStates(const QString &md5, TStockStates &states) {
    states.clear();
    // Every agency, enabled or not, with the image's row there when it has one.
    Exec(Query1,
         QStringLiteral("select S.STOCK_ID, I.STATE_ID, I.UPLOAD_COMMENT, I.UPLOAD_DATE, I.IMAGE_ID"
                        " from STOCK S left join IMAGE_STOCK I on I.IMAGE_STOCK_ID ="
                        " (select min(IMAGE_STOCK_ID) from IMAGE_STOCK where MD5 = ? and STOCK_ID = S.STOCK_ID)"
                        " order by S.ORDER_ID, S.STOCK_ID"),
         {md5});
    while (Query1.next()) {
        TStockState st;
        st.STOCK_ID = Query1.value(0).toInt();
        st.STATE_ID = Query1.value(1).toInt();
        st.UPLOAD_COMMENT = Query1.value(2).toString();
        st.UPLOAD_DATE = SqlToDateTime(Query1.value(3));
        st.IMAGE_ID = Query1.value(4).toString();
        states.push_back(std::move(st));
    }
    Query1.finish();
}

// The writers below run once per image and agency in long loops (upload results, migration):
// each statement keeps its own prepared query rather than re-preparing the shared one.
bool TStockDBPro::UpdateImageState(int stockId, const QString &md5, int state) {
    // Every row of the image at that agency takes the new state.
    if (Found(QStringLiteral("select 1 from IMAGE_STOCK where MD5 = ? and STOCK_ID = ?"), {md5, stockId})) {
        Run(QStringLiteral("update IMAGE_STOCK set STATE_ID = ? where MD5 = ? and STOCK_ID = ?"), {state, md5, stockId});
        if (AppLog->ExtendedLogging)
            AppLog->Add(QStringLiteral("Updated image state for %1. New state is %2").arg(md5).arg(state));
        return true;
    }
    // A known image without a row at the agency gets one carrying only the state. The result is
    // false only when the image is in neither table.
    if (Found(QStringLiteral("select 1 from IMAGES where MD5 = ?"), {md5})) {
        Run(QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID) values (?, ?, ?)"), {md5, stockId, state});
        return true;
    }
    return false;
}

void TStockDBPro::UpdateImageComment(const QString &md5, const QString &comment, int stockId) {
    // An existing row takes even an empty comment, which clears it. No row is created just to hold
    // an empty comment, and a new row starts in state 1. Unlike the other writers, this one does
    // not check IMAGES first.
    const QString text = comment.trimmed();
    if (Found(QStringLiteral("select 1 from IMAGE_STOCK where MD5 = ? and STOCK_ID = ?"), {md5, stockId}))
        Run(QStringLiteral("update IMAGE_STOCK set UPLOAD_COMMENT = ? where MD5 = ? and STOCK_ID = ?"),
            {text, md5, stockId});
    else if (!text.isEmpty())
        Run(QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID, UPLOAD_COMMENT) values (?, ?, 1, ?)"),
            {md5, stockId, text});
}

void TStockDBPro::SetImageID(int stockId, const QString &md5, const QString &imageId) {
    // As in UpdateImageState, a row is created only for an image that IMAGES holds.
    if (Found(QStringLiteral("select 1 from IMAGE_STOCK where MD5 = ? and STOCK_ID = ?"), {md5, stockId}))
        Run(QStringLiteral("update IMAGE_STOCK set IMAGE_ID = ? where MD5 = ? and STOCK_ID = ?"), {imageId, md5, stockId});
    else if (Found(QStringLiteral("select 1 from IMAGES where MD5 = ?"), {md5}))
        Run(QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, IMAGE_ID) values (?, ?, ?)"), {md5, stockId, imageId});
}

void TStockDBPro::SetUploadDate(int stockId, const QString &md5, const QDateTime &date) {
    const QString first =
        QStringLiteral("select IMAGE_STOCK_ID from IMAGE_STOCK where MD5 = ? and STOCK_ID = ? order by IMAGE_STOCK_ID");
    QSqlQuery &q = Statement(first);
    Exec(q, first, {md5, stockId});
    if (!q.next())
        return;
    const QVariant row = q.value(0);
    q.finish();
    Run(QStringLiteral("update IMAGE_STOCK set UPLOAD_DATE = ? where IMAGE_STOCK_ID = ?"), {DateTimeToSql(date), row});
}

void TStockDBPro::SetUploadDateNow(int stockId, const QString &md5) {
    SetUploadDate(stockId, md5, QDateTime::currentDateTime());
}

void TStockDBPro::RecordUploadedFile(int stockId, const QString &folder, const QString &fileName,
                                     const QString &md5) {
    // Each record is stamped with the current time, so a replaced record also takes the new time.
    Run(QStringLiteral("insert or replace into UPLOAD_FILE (STOCK_ID, FOLDER, FILE_NAME, MD5, UPLOADED)"
                       " values (?, ?, ?, ?, ?)"),
        {stockId, folder, fileName, md5, DateTimeToSql(QDateTime::currentDateTime())});
}

QString TStockDBPro::UploadedFileOwner(int stockId, const QString &folder, const QString &fileName) {
    // A query of its own rather than the shared Query1. An empty string means no record names that
    // file.
    QSqlQuery q = NewQuery();
    Exec(q, QStringLiteral("select MD5 from UPLOAD_FILE where STOCK_ID = ? and FOLDER = ? and FILE_NAME = ?"),
         {stockId, folder, fileName});
    return q.next() ? q.value(0).toString() : QString();
}

void TStockDBPro::ForgetRemoteFile(int stockId, const QString &folder, const QString &fileName) {
    // The partial and the finished records of the file go together or not at all.
    InTransaction([&] {
        for (const char *table : {"UPLOAD_PARTIAL", "UPLOAD_FILE"})
            Run(QStringLiteral("delete from %1 where STOCK_ID = ? and FOLDER = ? and FILE_NAME = ?")
                    .arg(QLatin1String(table)),
                {stockId, folder, fileName});
    });
}

void TStockDBPro::RecordFtpAnswer(int stockId, const QString &server, const QString &command) {
    // A repeated answer replaces its record, so SEEN holds the time of the latest sighting.
    Run(QStringLiteral("insert or replace into UPLOAD_SERVER_ANSWER (STOCK_ID, SERVER, COMMAND, SEEN)"
                       " values (?, ?, ?, ?)"),
        {stockId, server, command, DateTimeToSql(QDateTime::currentDateTime())});
}

QStringList TStockDBPro::FtpAnswers(int stockId, const QString &server) {
    QSqlQuery q = NewQuery();
    // The commands come back sorted by their text, not by when they were seen.
    Exec(q, QStringLiteral("select COMMAND from UPLOAD_SERVER_ANSWER where STOCK_ID = ? and SERVER = ? order by COMMAND"),
         {stockId, server});
    QStringList commands;
    while (q.next())
        commands << q.value(0).toString();
    return commands;
}

// A start time left invalid is recorded as the present moment.
void TStockDBPro::RecordPartialUpload(const TPartialUpload &upload) {
    // One file per name and folder: a newer upload under the name replaces the record.
    Run(QStringLiteral("insert or replace into UPLOAD_PARTIAL (STOCK_ID, FOLDER, FILE_NAME, MD5, STARTED)"
                       " values (?, ?, ?, ?, ?)"),
        {upload.STOCK_ID, upload.FOLDER, upload.FILE_NAME, upload.MD5,
         DateTimeToSql(upload.STARTED.isValid() ? upload.STARTED : QDateTime::currentDateTime())});
}

void TStockDBPro::ForgetPartialUpload(int stockId, const QString &folder, const QString &fileName) {
    Run(QStringLiteral("delete from UPLOAD_PARTIAL where STOCK_ID = ? and FOLDER = ? and FILE_NAME = ?"),
        {stockId, folder, fileName});
}

namespace {
// The left join keeps a partial upload whose image has left IMAGES, with an empty FullName.
const QString PartialColumns = QStringLiteral(
    "select P.STOCK_ID, P.FOLDER, P.FILE_NAME, P.MD5, P.STARTED, I.FullName from UPLOAD_PARTIAL P"
    " left join IMAGES I on I.MD5 = P.MD5");

// The values are read by position, so they must follow the order of PartialColumns' select list.
TStockDBPro::TPartialUpload partialRow(const QSqlQuery &q) {
    return {q.value(0).toInt(),         q.value(1).toString(), q.value(2).toString(),
            q.value(3).toString(),      SqlToDateTime(q.value(4)), q.value(5).toString()};
}
} // namespace

TStockDBPro::TPartialUpload TStockDBPro::PartialUploadAt(int stockId, const QString &folder, const QString &fileName) {
    QSqlQuery q = NewQuery();
    Exec(q, PartialColumns + QStringLiteral(" where P.STOCK_ID = ? and P.FOLDER = ? and P.FILE_NAME = ?"),
         {stockId, folder, fileName});
    // With no record, a default-constructed TPartialUpload is returned.
    return q.next() ? partialRow(q) : TPartialUpload{};
}

std::vector<TStockDBPro::TPartialUpload> TStockDBPro::PartialUploads() {
    std::vector<TPartialUpload> uploads;
    QSqlQuery q = NewQuery();
    // Oldest first, with ties broken by agency and then by file name.
    Exec(q, PartialColumns + QStringLiteral(" order by P.STARTED, P.STOCK_ID, P.FILE_NAME"));
    while (q.next())
        uploads.push_back(partialRow(q));
    return uploads;
}
