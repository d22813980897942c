// The migration wizard's state and its image and category steps.
#include "uMigrationWizard.h"

#include "BusyCursor.h"
#include "CommandGuard.h"
#include "Exceptions.h"
#include "MigrationRows.h"
#include "OldCatalogue.h"
#include "StockDB.h"
#include "uImgDialog.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <functional>

// Every walk keeps the older file's order ("order by rowid" on the copy), as the older engine did.
const QString TfrmMigrationWizard::ImagesToMigrate = QStringLiteral(
    "select distinct * from IMAGES where (MD5 in (select distinct MD5 from IMAGE_STOCK))"
    " or (MD5 in (select distinct MD5 from IMAGE_CATEGORY)) order by rowid");

// ---- State shared by the steps ------------------------------------------------------------

bool TfrmMigrationWizard::StockSelected(const QString &Name) const {
    for (int i = 0; i < clbStock->count(); ++i) {
        const QListWidgetItem *item = clbStock->item(i);
        if (item->checkState() == Qt::Checked && item->text() == Name)
            return true;
    }
    return false;
}

int TfrmMigrationWizard::StockIndex(int NewStockID) const {
    for (size_t i = 0; i < m_stocks.size(); ++i)
        if (m_stocks[i].NewID == NewStockID)
            return int(i);
    return -1;
}

QString TfrmMigrationWizard::NewMD5ByOld(const QString &OldMD5) const { return m_md5Index.value(OldMD5); }

void TfrmMigrationWizard::RecordMD5(size_t position, const QString &oldMd5, const QString &newMd5) {
    if (position < m_md5Map.size())
        m_md5Map[position] = {oldMd5, newMd5};
    else
        m_md5Map.push_back({oldMd5, newMd5});
    // Pairs are recorded in the order of their positions, so the first one stays.
    if (!oldMd5.isEmpty() && !m_md5Index.contains(oldMd5))
        m_md5Index.insert(oldMd5, newMd5);
}

bool TfrmMigrationWizard::CategoryKnown(const QString &CategoryID) const { return CategorySession(CategoryID) >= 0; }

int TfrmMigrationWizard::CategorySession(const QString &CategoryID) const {
    for (const TCategoryRec &c : m_categories)
        if (c.CATEGORY_ID == CategoryID)
            return c.SessionID;
    return -1;
}

int TfrmMigrationWizard::MigrateStock(int OldStockID) {
    for (const TStockX &s : m_stocks)
        if (s.OldID == OldStockID)
            return s.NewID;
    const std::vector<QSqlRecord> old =
        OldRows(*m_old, QStringLiteral("select * from STOCK where STOCK_ID = ?"), {OldStockID});
    // Without its row there is no agency to make (not one without a name).
    if (old.empty())
        return 0;
    const QSqlRecord &row = old.front();
    const QString name = OldText(row, QStringLiteral("STOCKNAME"));
    if (const int found = m_db.FindStock(name))
        return found; // an agency of that name is used as it is, and not cached
    try {
        TStock stock;
        stock.STOCKNAME = name;
        stock.FTPURL = OldText(row, QStringLiteral("FTPURL"));
        stock.URL = OldText(row, QStringLiteral("URL"));
        stock.INITIALFOLDER = OldOptionalText(row, QStringLiteral("INITIALFOLDER"));
        stock.ENABLED = OldYes(row, QStringLiteral("ENABLED"));
        stock.FTPENABLED = OldYes(row, QStringLiteral("FTPENABLED"));
        stock.STOCK_ID = m_db.AddStockBasic(stock);
        if (stock.STOCK_ID <= 0)
            return 0;
        if (cbSecurity->isChecked()) {
            // The account goes with the agency this run made: logins into the catalogue, the
            // passwords (the old site password stood in HTTPUPLOAD) into the keyring.
            stock.LOGIN = OldOptionalText(row, QStringLiteral("LOGIN"));
            stock.PASSWRD = OldOptionalText(row, QStringLiteral("PASSWRD"));
            stock.HTTPLOGIN = OldOptionalText(row, QStringLiteral("HTTPLOGIN"));
            stock.HTTPPASSWORD = OldOptionalText(row, QStringLiteral("HTTPUPLOAD"));
            m_db.UpdateStock(stock);
        }
        const int session = cbBySession->isChecked() ? SessionNamed(name) : 0;
        m_stocks.push_back({name, OldStockID, stock.STOCK_ID, session});
        return stock.STOCK_ID;
    } catch (const std::exception &) {
        return 0;
    }
}

// ---- Files --------------------------------------------------------------------------------

QString TfrmMigrationWizard::OldPath(const QSqlRecord &image) {
    const QString folder = OldText(image, QStringLiteral("FilePath"));
    const QString name = OldText(image, QStringLiteral("FileName"));
    // The older program ran on Windows: its folders are joined with the separator they use.
    const QChar separator = folder.contains(u'\\') ? u'\\' : u'/';
    return folder.isEmpty() || folder.endsWith(separator) ? folder + name : folder + separator + name;
}

void TfrmMigrationWizard::ReadAhead(const std::vector<QSqlRecord> &images, size_t index) {
    // The tool reads the next chunk's metadata while this one is registered; files that must be
    // looked for, or were registered already, are left to their own turn.
    m_db.ReadMetadataAhead(qsizetype(index), qsizetype(images.size()), [&](qsizetype i) {
        try {
            const QString path = OldPath(images[size_t(i)]);
            const QString file = m_located.value(path, path);
            if (!file.isEmpty() && !m_registered.contains(file) && QFileInfo(file).isFile())
                return file;
        } catch (const std::exception &) {
            // its own turn reports it
        }
        return QString();
    });
}

QString TfrmMigrationWizard::LocateFile(const QSqlRecord &image) {
    const QString path = OldPath(image);
    const QString md5 = OldText(image, QStringLiteral("MD5"));
    // Both image walks meet the same files: the user is asked once.
    if (const auto it = m_located.constFind(path); it != m_located.constEnd())
        return *it;
    QString file;
    try {
        if (QFileInfo(path).isFile()) {
            file = path;
        } else {
            memo(QStringLiteral("Invalid file name ") + path);
            QString found;
            m_finder.FindMovedImage(path, md5, found);
            if (found.isEmpty() || !QFileInfo(found).isFile()) {
                memo(QStringLiteral("Not found. Skiped."));
            } else {
                memo(QStringLiteral("New name is ") + found);
                file = found;
            }
        }
    } catch (const std::exception &) {
        file.clear(); // the image is skipped
    }
    m_located.insert(path, file);
    if (file.isEmpty())
        m_skipped.insert(path);
    return file;
}

int TfrmMigrationWizard::SessionNamed(const QString &name) {
    const int found = m_db.FindSession(name);
    return found >= 0 ? found : m_db.NewSession(name);
}

QString TfrmMigrationWizard::AddToSession(int sessionId, const QString &fileName) {
    // Registering reads the whole file and its metadata: once per run is enough.
    if (const auto it = m_registered.constFind(fileName); it != m_registered.constEnd()) {
        m_db.AddImageToSession(sessionId, *it, fileName);
        return *it;
    }
    const QString md5 = m_db.AddFileToSession(sessionId, fileName);
    if (!md5.isEmpty())
        m_registered.insert(fileName, md5);
    return md5;
}

QString TfrmMigrationWizard::AddToSessionInBatch(int sessionId, const QString &fileName) {
    if (const auto it = m_registered.constFind(fileName); it != m_registered.constEnd()) {
        Defer([this, sessionId, md5 = *it, fileName] { m_db.AddImageToSession(sessionId, md5, fileName); });
        return *it;
    }
    // The file is read now; its rows are written with the batch, in the batch's transaction.
    TStockDBPro::TFileToRegister read = m_db.ReadFileToRegister(sessionId, fileName);
    const QString md5 = read.MD5;
    if (md5.isEmpty())
        return md5;
    m_registered.insert(fileName, md5);
    Defer([this, sessionId, read = std::move(read)] { m_db.RegisterFile(sessionId, read); });
    return md5;
}

bool TfrmMigrationWizard::Step(bool throttled) {
    ProgressBar->setValue(ProgressBar->value() + 1);
    // Rows of figures come by the hundred thousand: events every few milliseconds are enough.
    if (!throttled || !m_lastEvents.isValid() || m_lastEvents.elapsed() >= 20) {
        ProcessMessages();
        m_lastEvents.start();
    }
    if (m_cancel)
        FlushWrites(); // what was done so far is kept
    return !m_cancel;
}

void TfrmMigrationWizard::Defer(std::function<void()> write, size_t batch) {
    m_pending.push_back(std::move(write));
    if (m_pending.size() >= batch)
        FlushWrites();
}

void TfrmMigrationWizard::FlushWrites() {
    if (m_pending.empty())
        return;
    std::vector<std::function<void()>> writes;
    writes.swap(m_pending);
    // One commit for many images instead of one for each of their values. Nothing inside lets
    // events through, so no queued write of another part of the program can land in it.
    std::exception_ptr failure;
    m_db.InTransaction([&] {
        for (const auto &write : writes) {
            try {
                write();
            } catch (...) {
                failure = std::current_exception();
                break;
            }
        }
    });
    if (failure)
        std::rethrow_exception(failure);
}

// ---- The image step -----------------------------------------------------------------------

void TfrmMigrationWizard::MigrateImages() {
    Memo->clear();
    const TBusyCursor busy;
    const int migrated = SessionNamed(QStringLiteral("Migrated Images"));
    const std::vector<QSqlRecord> images = OldRows(*m_old, ImagesToMigrate);
    ProgressBar->setRange(0, int(images.size()));
    ProgressBar->setValue(0);
    m_md5Map.assign(images.size(), {}); // the entries of skipped images stay empty
    m_md5Index.clear();
    for (size_t i = 0; i < images.size(); ++i) {
        if (!Step())
            return;
        ReadAhead(images, i);
        const QSqlRecord &image = images[i];
        const QString oldMd5 = OldText(image, QStringLiteral("MD5"));
        const QString file = LocateFile(image);
        if (file.isEmpty())
            continue;
        const QString newMd5 = AddToSessionInBatch(migrated, file);
        if (newMd5.isEmpty()) {
            m_skipped.insert(OldPath(image));
            continue; // gone since it was located
        }
        RecordMD5(i, oldMd5, newMd5);

        // The image's agency rows: agencies and sessions are found or made now, the values are
        // written with those of the next images (Defer).
        struct TAgencyRow {
            QString name;
            int stock = 0;
            int session = 0; // -1: its session could not be had
            int state = 0;
            QDateTime uploaded; // invalid: no date (NULL)
            QString comment, imageId;
        };
        std::vector<TAgencyRow> agencyRows;
        const std::vector<QSqlRecord> states =
            OldRows(*m_old, QStringLiteral("select distinct * from IMAGE_STOCK where MD5 = ? order by rowid"), {oldMd5});
        for (const QSqlRecord &row : states) {
            const int oldStock = OldInteger(row, QStringLiteral("STOCK_ID"));
            const std::vector<QSqlRecord> stock =
                OldRows(*m_old, QStringLiteral("select * from STOCK where STOCK_ID = ?"), {oldStock});
            TAgencyRow r;
            r.name = stock.empty() ? QString() : OldText(stock.front(), QStringLiteral("STOCKNAME"));
            r.state = OldInteger(row, QStringLiteral("STATE_ID"));
            r.uploaded = OldDate(row, QStringLiteral("UPLOAD_DATE"));
            r.comment = OldText(row, QStringLiteral("UPLOAD_COMMENT"));
            r.imageId = OldText(row, QStringLiteral("IMAGE_ID"));
            if (!StockSelected(r.name))
                continue;
            r.stock = MigrateStock(oldStock);
            if (cbBySession->isChecked()) {
                try {
                    const int cached = StockIndex(r.stock);
                    r.session = cached >= 0 ? m_stocks[size_t(cached)].SessionID : 0;
                    if (r.session <= 0)
                        r.session = SessionNamed(r.name);
                } catch (const std::exception &) {
                    r.session = -1;
                }
            }
            agencyRows.push_back(std::move(r));
        }
        Defer([this, rows = std::move(agencyRows), file, newMd5] {
            for (const TAgencyRow &r : rows) {
                if (cbBySession->isChecked()) {
                    try {
                        if (r.session < 0)
                            throw EDatabaseError(QStringLiteral("no session"));
                        m_db.AddImageToSession(r.session, newMd5, file);
                    } catch (const std::exception &) {
                        memo(QStringLiteral("Can't add file to session ") + file);
                    }
                }
                // Without an agency there is nowhere to put the values: never at agency 0.
                if (r.stock <= 0) {
                    if (!m_failedStocks.contains(r.name)) {
                        m_failedStocks.insert(r.name);
                        memo(QStringLiteral("Can't migrate agency ") + r.name);
                    }
                    continue;
                }
                const struct {
                    const char *failure;
                    std::function<void()> write;
                } writes[] = {
                    {"Can't update image state for ", [&] { m_db.UpdateImageState(r.stock, newMd5, r.state + 1); }},
                    {"Can't update image comment for ", [&] { m_db.UpdateImageComment(newMd5, r.comment, r.stock); }},
                    {"Can't update uploading date for ", [&] { m_db.SetUploadDate(r.stock, newMd5, r.uploaded); }},
                    {"Can't update stock image id for ", [&] { m_db.SetImageID(r.stock, newMd5, r.imageId); }},
                };
                for (const auto &w : writes) {
                    try {
                        w.write();
                    } catch (const std::exception &) {
                        memo(QString::fromLatin1(w.failure) + file);
                    }
                }
            }
        });
    }
    FlushWrites();
}

// ---- The category step --------------------------------------------------------------------

void TfrmMigrationWizard::MigrateCategories() {
    m_categories.clear();
    ProgressBar->setValue(0);
    const TBusyCursor busy;
    const int categorized = SessionNamed(QStringLiteral("Categorized Images"));
    const std::vector<QSqlRecord> images = OldRows(
        *m_old, QStringLiteral("select distinct * from IMAGES where (MD5 in (select distinct MD5 from IMAGE_CATEGORY))"
                        " order by rowid"));
    ProgressBar->setRange(0, int(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        if (!Step())
            return;
        ReadAhead(images, i);
        const QSqlRecord &image = images[i];
        const QString oldMd5 = OldText(image, QStringLiteral("MD5"));
        const QString file = LocateFile(image);
        if (file.isEmpty())
            continue;
        const QString newMd5 = AddToSessionInBatch(categorized, file);
        if (newMd5.isEmpty()) {
            m_skipped.insert(OldPath(image));
            continue;
        }
        RecordMD5(m_md5Map.size(), oldMd5, newMd5);
        std::vector<int> sessions;
        const std::vector<QSqlRecord> links =
            OldRows(*m_old, QStringLiteral("select distinct * from IMAGE_CATEGORY where MD5 = ? order by rowid"), {oldMd5});
        for (const QSqlRecord &link : links) {
            const QString id = OldText(link, QStringLiteral("CATEGORY_ID"));
            int session = CategorySession(id);
            if (session < 0) {
                const std::vector<QSqlRecord> category =
                    OldRows(*m_old, QStringLiteral("select * from CATEGORY where CATEGORY_ID = ?"), {id});
                if (category.empty())
                    continue;
                const QString name = OldText(category.front(), QStringLiteral("CNAME"));
                session = SessionNamed(name);
                m_categories.push_back({session, id, name});
            }
            sessions.push_back(session);
        }
        Defer([this, sessions = std::move(sessions), newMd5, file] {
            for (int session : sessions) {
                try {
                    m_db.AddImageToSession(session, newMd5, file);
                } catch (const std::exception &) {
                    // an image that cannot join a category's session stays out of it
                }
            }
        });
    }
    FlushWrites();
}

