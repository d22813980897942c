// A photographer's day through the real window: a folder of camera files becomes a session,
// its images get their texts and keywords, an agency is added and two images are uploaded to
// its FTP server, the keyword filter finds them, one image's metadata is pasted onto another,
// and everything is still there after a restart.
// Every step goes through the window's actions and widgets; the files are read back with
// exiftool and the catalogue with SQL only at the end of a step.
#include "MetadataFixture.h"

#include "CatalogueConnection.h"
#include "DngMaker.h"
#include "FakeInputQuery.h"
#include "FtpTestServer.h"
#include "FtpTexts.h"
#include "SecretStore.h"
#include "UploadRows.h"
#include "uDM.h"
#include "uStockList.h"

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUuid>

namespace {

class WorkflowTest : public MetadataFixture {
protected:
    void SetUp() override {
        MetadataFixture::SetUp();
        LastSessionID = -1;
        SessionSortOrder = -3;
    }
    void TearDown() override {
        m_restarted.reset();
        if (!m_restartConnection.isEmpty()) {
            QSqlDatabase::database(m_restartConnection, false).close();
            QSqlDatabase::removeDatabase(m_restartConnection);
        }
        MetadataFixture::TearDown();
    }

    // The folder of the day: the camera JPEGs, a TIFF and a RAW file.
    QString shootFolder() const { return photo(QStringLiteral("shoot")); }
    QString shootFile(const QString &name) const { return shootFolder() + u'/' + name; }
    QStringList makeShoot() {
        QDir().mkpath(shootFolder());
        QStringList files;
        for (const QString &name : QDir(testfiles::fixture(QStringLiteral("camera")))
                                       .entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name))
            files << testfiles::copyFixture(QStringLiteral("camera/") + name, shootFolder());
        files << testfiles::makeTiff(shootFile(QStringLiteral("scan.tif")), 64, 48, Qt::darkGreen);
        EXPECT_TRUE(testfiles::makeDng(shootFile(QStringLiteral("raw.dng"))));
        files << shootFile(QStringLiteral("raw.dng"));
        files.sort();
        return files;
    }

    // Every tag exiftool lists, by group and name, without those a metadata write may change.
    static QStringList otherTags(const QString &path) {
        const QString out = testfiles::exiftool({QStringLiteral("-j"), QStringLiteral("-G1"), QStringLiteral("-a"),
                                                 QStringLiteral("-n"), path});
        QJsonObject all = QJsonDocument::fromJson(out.toUtf8()).array().at(0).toObject();
        static const QStringList mayChange{
            // the file itself and the tool
            QStringLiteral("System:"), QStringLiteral("ExifTool:"), QStringLiteral("SourceFile"),
            // what the day's writes set, and the records and digests that go with them
            QStringLiteral("IPTC:Keywords"), QStringLiteral("IPTC:ObjectName"), QStringLiteral("IPTC:Caption-Abstract"),
            QStringLiteral("IPTC:CopyrightNotice"), QStringLiteral("IPTC:CodedCharacterSet"),
            QStringLiteral("IPTC:EnvelopeRecordVersion"), QStringLiteral("IPTC:ApplicationRecordVersion"),
            QStringLiteral("XMP-dc:"), QStringLiteral("XMP-x:XMPToolkit"), QStringLiteral("Photoshop:IPTCDigest"),
            QStringLiteral("File:CurrentIPTCDigest"), QStringLiteral("Composite:"),
            // where a rewritten TIFF keeps its picture
            QStringLiteral("IFD0:StripOffsets"),
            // the built-in IPTC writer makes these follow the picture (checked on their own)
            QStringLiteral("ExifIFD:ExifImageWidth"), QStringLiteral("ExifIFD:ExifImageHeight")};
        for (const QString &key : all.keys())
            for (const QString &prefix : mayChange)
                if (key.startsWith(prefix))
                    all.remove(key);
        QStringList lines;
        for (auto it = all.begin(); it != all.end(); ++it)
            lines << it.key() + QLatin1Char('=') + QString::fromUtf8(QJsonDocument(QJsonArray{it.value()}).toJson(QJsonDocument::Compact));
        return lines;
    }

    // The title, description and copyright notice as exiftool reads them, in IPTC and in XMP.
    static void expectTexts(const QString &file, const QString &title, const QString &description,
                            const QString &copyright) {
        const struct {
            const char *iptc, *xmp;
            const QString &text;
        } fields[] = {{"ObjectName", "Title", title},
                      {"Caption-Abstract", "Description", description},
                      {"CopyrightNotice", "Rights", copyright}};
        for (const auto &field : fields) {
            EXPECT_EQ(tag(file, QStringLiteral("IPTC"), QString::fromLatin1(field.iptc)), field.text) << field.iptc;
            EXPECT_EQ(tag(file, QStringLiteral("XMP"), QString::fromLatin1(field.xmp)), field.text) << field.xmp;
        }
    }
    // The lines only one of the lists holds, marked "-" (before) and "+" (after).
    static std::string changed(const QStringList &before, const QStringList &after) {
        QStringList lines;
        for (const QString &line : before)
            if (!after.contains(line))
                lines << QStringLiteral("-") + line;
        for (const QString &line : after)
            if (!before.contains(line))
                lines << QStringLiteral("+") + line;
        return lines.join(QLatin1Char('\n')).toStdString();
    }
    // The user clicks the session in the session list.
    static void clickSession(TfrmMain *w, int row) {
        ASSERT_LT(row, w->lvSessions->topLevelItemCount());
        w->lvSessions->setCurrentItem(w->lvSessions->topLevelItem(row));
    }
    // The view's rows: file name to key.
    static QHash<QString, quint64> rows(TfrmMain *w) {
        QHash<QString, quint64> keys;
        QAbstractItemModel *model = w->Easy->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, 0);
            keys.insert(index.data(Qt::DisplayRole).toString(), index.data(TImageViewModel::KeyRole).toULongLong());
        }
        return keys;
    }
    static std::shared_ptr<TImageData> dataOf(TfrmMain *w, const QString &fileName) {
        for (const auto &data : w->EasyModel->AllImageData())
            if (data->FileName == fileName)
                return data;
        return nullptr;
    }
    // Gives a field the focus as a click does and types text in place of its own.
    static void typeInto(QWidget *field, const QString &text) {
        field->setFocus(Qt::MouseFocusReason);
        QCoreApplication::processEvents();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
    }
    // A field's change is written once a click elsewhere leaves it; the write is queued.
    static void leaveFieldAndWait(TfrmMain *w, const std::shared_ptr<TImageData> &record) {
        const QString before = record->MD5;
        w->Easy->setFocus(Qt::MouseFocusReason);
        EXPECT_TRUE(QTest::qWaitFor([&] { return record->MD5 != before; }, 30000));
    }

    // Add Agency: the name at the prompt, then in the agency editor the new agency selected, its
    // FTP server, folder, login and password typed (password twice), and OK.
    void addAgency(TfrmMain *w, const QString &name, quint16 port, const QString &folder, const QString &login,
                   const QString &password) {
        m_prompt.Answers = {name};
        ModalAnswerer modals;
        modals.Expect(QStringLiteral("TfrmStockList"), [&](QWidget *modal) {
            auto form = qobject_cast<TfrmStockList *>(modal);
            EXPECT_TRUE(QTest::qWaitForWindowActive(form));
            QTreeWidgetItem *added = form->lvEnabled->topLevelItem(form->lvEnabled->topLevelItemCount() - 1);
            QTest::mouseClick(form->lvEnabled->viewport(), Qt::LeftButton, {},
                              form->lvEnabled->visualItemRect(added).center());
            EXPECT_EQ(form->edtName->text(), name);
            typeInto(form->edtFTPHost, QStringLiteral("127.0.0.1"));
            typeInto(form->edtPort, QString::number(port));
            typeInto(form->edtInitialFolder, folder);
            typeInto(form->edtFTPLogin, login);
            typeInto(form->edtFTPPassword1, password);
            typeInto(form->edtFTPPAssword2, password);
            form->edtName->setFocus(Qt::MouseFocusReason);
            EXPECT_EQ(added->text(1), QStringLiteral("Enabled"));
            QTest::mouseClick(form->btnOK, Qt::LeftButton);
        });
        w->actAddAgency->trigger();
        EXPECT_TRUE(modals.AllAnswered());
        EXPECT_TRUE(modals.Unexpected.isEmpty()) << modals.Unexpected.join(u',').toStdString();
    }
    // The agency grid: the row of an agency, a click on a cell, a state picked in a row's
    // drop-down with the arrow key, a comment typed into a row's comment cell.
    static int agencyRow(TfrmMain *w, const QString &agency) {
        for (int r = 0; r < w->StockGrid->rowCount(); ++r)
            if (w->StockGrid->item(r, 0) && w->StockGrid->item(r, 0)->text() == agency)
                return r;
        ADD_FAILURE() << "no grid row for " << agency.toStdString();
        return 0;
    }
    static QString gridText(TfrmMain *w, const QString &agency, int c) {
        const QTableWidgetItem *item = w->StockGrid->item(agencyRow(w, agency), c);
        return item ? item->text() : QString();
    }
    static void clickCell(QTableWidget *grid, int row, int c) {
        QCoreApplication::processEvents();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(row, c)).center());
    }
    static void pickState(TfrmMain *w, const QString &agency, const QString &state) {
        const int row = agencyRow(w, agency);
        clickCell(w->StockGrid, row, 1);
        QComboBox *combo = w->StateCombos.at(size_t(row));
        ASSERT_TRUE(combo->isVisible());
        const int index = combo->findText(state);
        ASSERT_GT(index, 0) << state.toStdString();
        combo->setFocus();
        combo->setCurrentIndex(index - 1);
        QTest::keyClick(combo, Qt::Key_Down);
    }
    static void typeComment(TfrmMain *w, const QString &agency, const QString &comment) {
        const int row = agencyRow(w, agency);
        w->StockGrid->setCurrentCell(row, 2);
        w->StockGrid->editItem(w->StockGrid->item(row, 2));
        auto editor = w->StockGrid->findChild<QLineEdit *>();
        ASSERT_TRUE(editor);
        QTest::keyClicks(editor, comment);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    // The rows of an upload view: file name to status.
    static QHash<QString, QString> uploadRows(const TImageViewModel &model) {
        QHash<QString, QString> rows;
        for (int g = 0; g < model.GroupCount(); ++g)
            for (const TViewItem &item : model.Group(g).Items)
                rows.insert(item.Data->FileName, item.Captions.value(TUploadRows::ColStatus));
        return rows;
    }
    int stateAt(const QString &file, int stock) const {
        return m_cat.scalar(QStringLiteral("select STATE_ID from IMAGE_STOCK where MD5 = ? and STOCK_ID = ?"),
                            {FileMD5(file), stock})
            .toInt();
    }
    QString commentAt(const QString &file, int stock) const {
        return m_cat.scalar(QStringLiteral("select UPLOAD_COMMENT from IMAGE_STOCK where MD5 = ? and STOCK_ID = ?"),
                            {FileMD5(file), stock})
            .toString();
    }

    int sessionId(const QString &name) const {
        return m_cat.scalar(QStringLiteral("select id from SESSIONS where SESSION_NAME = ?"), {name}).toInt();
    }
    bool inSession(const QString &md5, int session) const {
        return m_cat.scalar(QStringLiteral("select count(*) from IMAGE_SESSION where MD5 = ? and session_id = ?"),
                            {md5, session})
                   .toInt() == 1;
    }

    // A second run of the program on the same folder: a catalogue object of its own on a new
    // connection; the keyring is the one the first run used.
    std::unique_ptr<TfrmMain> restart() {
        m_restartConnection = QStringLiteral("restart-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_restartConnection);
        OpenCatalogueConnection(db, m_dir.file(QStringLiteral("KalvoStockPro.dat")));
        m_restarted = std::make_unique<TStockDBPro>(
            db, std::shared_ptr<TSecretStore>(&m_cat.secrets(), [](TSecretStore *) {}));
        StockDBPro = m_restarted.get();
        return openWindow();
    }

    FakeInputQuery m_prompt;
    QString m_restartConnection;
    std::unique_ptr<TStockDBPro> m_restarted;
};

TEST_F(WorkflowTest, FromCameraFilesToAKeywordedSessionThatOutlivesARestart) {
    // ---- 1. The day's folder; another program keyworded one JPEG before.
    const QStringList files = makeShoot();
    ASSERT_EQ(files.size(), 8);
    const QString keyworded = shootFile(QStringLiteral("Sanyo_VPC-G250.jpg"));
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"),
                         QStringLiteral("-IPTC:Keywords=Smith, John"), QStringLiteral("-IPTC:Keywords=12\" vinyl"),
                         QStringLiteral("-XMP:Subject=Smith, John"), QStringLiteral("-XMP:Subject=12\" vinyl"), keyworded});
    const QStringList foreignKeywords{QStringLiteral("Smith, John"), QStringLiteral("12\" vinyl")};
    ASSERT_EQ(iptcKeywords(keyworded), foreignKeywords);
    QHash<QString, QStringList> tagsBefore;
    QHash<QString, QImage> pixelsBefore;
    QHash<QString, QString> exifSizes;
    for (const QString &file : files) {
        tagsBefore.insert(file, otherTags(file));
        for (const char *exifTag : {"ExifImageWidth", "ExifImageHeight"})
            exifSizes.insert(file + QLatin1String(exifTag), tag(file, QStringLiteral("ExifIFD"), QString::fromLatin1(exifTag)));
        if (!file.endsWith(QLatin1String(".dng")))
            pixelsBefore.insert(file, QImage(file));
    }

    auto w = metadataWindow();

    // ---- 2. A session, the folder added to it.
    w->actNewSession->trigger();
    ASSERT_EQ(w->lvSessions->topLevelItemCount(), 1);
    const QString sessionName = w->lvSessions->topLevelItem(0)->text(0);
    const int session = sessionId(sessionName);
    ASSERT_GT(session, 0);
    clickSession(w.get(), 0);
    m_dialogs.Folder = shootFolder();
    w->actAddFolder->trigger();
    ASSERT_EQ(w->lvSessions->topLevelItemCount(), 1);
    EXPECT_EQ(w->lvSessions->topLevelItem(0)->text(1), QStringLiteral("8"));
    QTRY_COMPARE(w->Easy->model()->rowCount(), 8);
    {
        QStringList shown;
        for (int r = 0; r < w->Easy->model()->rowCount(); ++r) {
            const QModelIndex index = w->Easy->model()->index(r, 0);
            shown << index.data(Qt::DisplayRole).toString();
            const QImage thumbnail = index.data(Qt::DecorationRole).value<QImage>();
            EXPECT_FALSE(thumbnail.isNull()) << shown.last().toStdString();
            EXPECT_FALSE(IsPlaceholder(thumbnail)) << shown.last().toStdString();
        }
        QStringList expected;
        for (const QString &file : files)
            expected << QFileInfo(file).fileName();
        shown.sort();
        EXPECT_EQ(shown, expected);
    }

    // A session name of blanks is refused with a message and stores nothing.
    {
        const int messages = m_dialogs.Messages.size();
        m_prompt.Answers = {QStringLiteral("   ")};
        w->Easy->selectAll();
        w->actAddToNewSession->trigger();
        EXPECT_EQ(m_dialogs.Messages.size(), messages + 1);
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from SESSIONS")).toInt(), 1);

        w->actRename->trigger();
        auto editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        ASSERT_TRUE(editor);
        editor->setText(QStringLiteral("  "));
        QTest::keyClick(editor, Qt::Key_Return);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(m_dialogs.Messages.size(), messages + 2);
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select SESSION_NAME from SESSIONS where id = ?"), {session}).toString(),
                  sessionName);
        EXPECT_EQ(w->lvSessions->topLevelItem(0)->text(0), sessionName);
    }

    // ---- 3. Two images other than the keyworded one get a title, a description, a copyright
    // notice and three keywords, then their keywords are sorted.
    const QStringList editedNames{QStringLiteral("Fujifilm_FinePix_E500.jpg"), QStringLiteral("Olympus_C960Z.jpg")};
    const QHash<QString, quint64> keys = rows(w.get());
    auto selectEdited = [&] {
        click(w->Easy, keys.value(editedNames[0]));
        click(w->Easy, keys.value(editedNames[1]), Qt::ControlModifier);
        ASSERT_EQ(w->GetSelectedItems().size(), 2);
    };
    selectEdited();
    const std::shared_ptr<TImageData> lastEdited = dataOf(w.get(), editedNames[1]);
    ASSERT_TRUE(lastEdited);
    const QString title = QStringLiteral("Harbour at dawn");
    const QString description = QStringLiteral("Fishing boats leave the harbour");
    const QString copyright = QStringLiteral("(c) 2026 Ann Example");
    typeInto(w->edtCaption, title);
    leaveFieldAndWait(w.get(), lastEdited);
    typeInto(w->mDescr, description);
    leaveFieldAndWait(w.get(), lastEdited);
    typeInto(w->cbCopyright, copyright);
    leaveFieldAndWait(w.get(), lastEdited);

    // A keyword of blanks is refused with a message and changes no file.
    {
        const QByteArray before = testfiles::readAll(lastEdited->FullName);
        const int messages = m_dialogs.Messages.size();
        w->edtKeywords->setText(QStringLiteral("   "));
        QTest::keyClick(w->edtKeywords, Qt::Key_Return);
        EXPECT_EQ(m_dialogs.Messages.size(), messages + 1);
        EXPECT_EQ(testfiles::readAll(lastEdited->FullName), before);
        m_prompt.Answers = {QStringLiteral(" ,  ; ")};
        w->edtKeywords->clear();
        w->actAddKeywords->trigger();
        EXPECT_EQ(m_dialogs.Messages.size(), messages + 2);
        EXPECT_EQ(testfiles::readAll(lastEdited->FullName), before);
    }

    // Typed as an input method would: QTest types only ASCII keys.
    w->edtKeywords->setFocus();
    w->edtKeywords->setText(QStringLiteral("Zürich, sea; Москва"));
    QTest::keyClick(w->edtKeywords, Qt::Key_Return);
    w->actSort->trigger();
    const QStringList sortedKeywords{QStringLiteral("sea"), QStringLiteral("Zürich"), QStringLiteral("Москва")};

    // ---- 4. Session keywords, applied to every image of the session.
    m_prompt.Answers = {QStringLiteral("boats, harbour; Küste")};
    w->actAddSessionKeywords->trigger();
    ASSERT_EQ(w->clbSessionKeywords->count(), 3);
    w->findChild<QAction *>(QStringLiteral("SelectAll1"))->trigger();
    w->Easy->setFocus();
    QTest::keyClick(w->Easy, Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(w->GetSelectedItems().size(), 8);
    w->actAddkeywordsToSession->trigger();
    const QStringList sessionKeywords{QStringLiteral("boats"), QStringLiteral("harbour"), QStringLiteral("Küste")};

    // What exiftool reads from the files.
    for (const QString &file : files) {
        const QString name = QFileInfo(file).fileName();
        SCOPED_TRACE(name.toStdString());
        QStringList expected;
        if (file == keyworded)
            expected = foreignKeywords;
        else if (editedNames.contains(name))
            expected = sortedKeywords;
        expected += sessionKeywords;
        EXPECT_EQ(iptcKeywords(file), expected);
        EXPECT_EQ(xmpSubjects(file), expected);
        if (editedNames.contains(name))
            expectTexts(file, title, description, copyright);
        EXPECT_EQ(changed(tagsBefore.value(file), otherTags(file)), std::string());
        for (const auto &[exifTag, pictureTag] : {std::pair{"ExifImageWidth", "ImageWidth"}, std::pair{"ExifImageHeight", "ImageHeight"}}) {
            const QString now = tag(file, QStringLiteral("ExifIFD"), QString::fromLatin1(exifTag));
            if (now != exifSizes.value(file + QLatin1String(exifTag))) {
                EXPECT_EQ(now, tag(file, QStringLiteral("File"), QString::fromLatin1(pictureTag))) << exifTag;
            }
        }
        if (pixelsBefore.contains(file)) {
            EXPECT_EQ(QImage(file), pixelsBefore.value(file));
        }
    }

    // The catalogue knows every image by the digest it has now, in the session, with its keywords.
    for (const QString &file : files) {
        const QString name = QFileInfo(file).fileName();
        SCOPED_TRACE(name.toStdString());
        const QString md5 = FileMD5(file);
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select FullName from IMAGES where MD5 = ?"), {md5}).toString(), file);
        EXPECT_TRUE(inSession(md5, session));
        const QStringList linked = linkedKeywords(md5);
        for (const QString &keyword : sessionKeywords)
            EXPECT_TRUE(linked.contains(keyword, Qt::CaseInsensitive)) << keyword.toStdString();
        if (editedNames.contains(name)) {
            for (const QString &keyword : sortedKeywords)
                EXPECT_TRUE(linked.contains(keyword, Qt::CaseInsensitive)) << keyword.toStdString();
        }
        const std::shared_ptr<TImageData> data = dataOf(w.get(), name);
        ASSERT_TRUE(data);
        EXPECT_EQ(data->MD5, md5);
    }

    // ---- 5. An agency on the local FTP server, added through the agency editor.
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(QDir(server.root()).mkpath(QStringLiteral("upload")));
    ASSERT_TRUE(QDir(server.root()).mkpath(QStringLiteral("refused")));
    // The agency's folder holds a file from before: the server's SIZE is seen answering for it, so
    // its "no such file" frees the names of the new ones.
    testfiles::writeAll(server.file(QStringLiteral("upload/earlier.jpg")), "earlier");
    const QString agency = QStringLiteral("Harbour Pictures");
    const QString login = QStringLiteral("kalvo");
    const QString password = QStringLiteral("Secr3t-Pa55word");
    addAgency(w.get(), agency, server.port(), QStringLiteral("upload"), login, password);
    const int stock = m_cat.stockDB().FindStock(agency);
    ASSERT_GT(stock, 0);
    EXPECT_EQ(m_cat.secrets().Secrets().at(QStringLiteral("stock/%1/ftp").arg(stock)), password);
    EXPECT_FALSE(testfiles::readAll(m_dir.file(QStringLiteral("KalvoStockPro.dat"))).contains(password.toUtf8()));
    ASSERT_EQ(w->lvAgencies->topLevelItemCount(), 1);
    EXPECT_EQ(w->lvAgencies->topLevelItem(0)->text(0), agency);

    // ---- 6. The upload wizard for the two edited images, up to the end of its queue.
    QStringList uploaded;
    for (const QString &name : editedNames)
        uploaded << shootFile(name);
    w->actStartWizard->trigger();
    ASSERT_EQ(w->pc->currentWidget(), w->tsWizard);
    m_dialogs.FilesToOpen = uploaded;
    w->btnFiles->click();
    w->btnNext->click();
    ASSERT_EQ(w->pcWizard->currentIndex(), 1);
    w->btnNext2->click();
    ASSERT_EQ(w->pcWizard->currentIndex(), 2);
    w->EasyWiz3->setFocus();
    w->EasyWiz3->selectAll();
    pickState(w.get(), agency, QStringLiteral("Ready to upload"));
    w->btnNext3->click();
    ASSERT_EQ(w->pcWizard->currentIndex(), 3);
    ASSERT_EQ(uploadRows(*w->EasyWiz4Model).keys().size(), 2);
    w->btnUpload->click();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const QList<QString> statuses = uploadRows(*w->EasyWiz4Model).values();
        return std::ranges::all_of(statuses, [](const QString &s) { return s == ftptext::Success; });
    }, 60000)) << QStringList(uploadRows(*w->EasyWiz4Model).values()).join(u',').toStdString();
    w->btnFinish->click();
    for (const QString &file : uploaded) {
        const QString name = QFileInfo(file).fileName();
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(testfiles::readAll(server.file(QStringLiteral("upload/") + name)), testfiles::readAll(file));
        EXPECT_EQ(stateAt(file, stock), 3);
        const QString log = QDir(GetLogDir()).filePath(QStringLiteral("(%1) %2 (Contains password!!!).log").arg(stock).arg(name));
        const QByteArray dialogue = testfiles::readAll(log);
        EXPECT_TRUE(dialogue.contains(name.toUtf8())) << log.toStdString();
        EXPECT_FALSE(dialogue.contains(password.toUtf8()));
        EXPECT_FALSE(logLines(QStringLiteral("[FTP thread ") + name + QStringLiteral(" to ")).isEmpty());
    }
    EXPECT_TRUE(logLines(password).isEmpty());

    // ---- 7. A state and a comment at the agency for one uploaded image.
    const QString sold = uploaded.first();
    w->pc->setCurrentWidget(w->tsFiles);
    w->pcRight->setCurrentWidget(w->tsInfo);
    click(w->Easy, rows(w.get()).value(QFileInfo(sold).fileName()));
    EXPECT_EQ(gridText(w.get(), agency, 1), m_cat.stockDB().GetStateName(3));
    pickState(w.get(), agency, QStringLiteral("Accepted"));
    typeComment(w.get(), agency, QStringLiteral("Sold as a print"));
    EXPECT_EQ(stateAt(sold, stock), 6);
    EXPECT_EQ(commentAt(sold, stock), QStringLiteral("Sold as a print"));
    EXPECT_EQ(stateAt(uploaded.last(), stock), 3);

    // An agency whose server refuses the login: the queue shows it, the file and its state stay.
    const QString refusedFile = shootFile(QStringLiteral("scan.tif"));
    {
        const QString closedDoor = QStringLiteral("Closed Door");
        addAgency(w.get(), closedDoor, server.port(), QStringLiteral("refused"), login, QStringLiteral("not-the-password"));
        const int refusing = m_cat.stockDB().FindStock(closedDoor);
        ASSERT_GT(refusing, 0);
        click(w->Easy, rows(w.get()).value(QFileInfo(refusedFile).fileName()));
        pickState(w.get(), closedDoor, QStringLiteral("Ready to upload"));
        ASSERT_EQ(stateAt(refusedFile, refusing), 2);
        const QByteArray bytes = testfiles::readAll(refusedFile);
        w->actStartUploading->trigger();
        w->pc->setCurrentWidget(w->tsUploading);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return uploadRows(*w->FTPModel).value(QFileInfo(refusedFile).fileName()) == ftptext::LoginFailed;
        }, 60000)) << QStringList(uploadRows(*w->FTPModel).values()).join(u',').toStdString();
        w->actStopUploading->trigger();
        EXPECT_EQ(testfiles::readAll(refusedFile), bytes);
        EXPECT_EQ(stateAt(refusedFile, refusing), 2);
        EXPECT_TRUE(QDir(server.root() + QStringLiteral("/refused")).isEmpty());
        EXPECT_TRUE(logLines(QStringLiteral("not-the-password")).isEmpty());
        w->pc->setCurrentWidget(w->tsFiles);
    }

    // ---- 8. The keyword filter on one of the typed keywords: the files that carry it.
    {
        w->pcLeft->setCurrentWidget(w->tsKeyFilter);
        toggleFilter(w.get(), QStringLiteral("Москва"));
        QStringList carrying;
        for (const QString &file : files)
            if (iptcKeywords(file).contains(QStringLiteral("Москва")))
                carrying << QFileInfo(file).fileName();
        EXPECT_EQ(carrying, editedNames);
        EXPECT_EQ(listed(w->EasyModel), carrying);
        toggleFilter(w.get(), QStringLiteral("Москва"));
        w->pcLeft->setCurrentWidget(w->tsSessions);
        QTest::mouseClick(w->lvSessions->viewport(), Qt::LeftButton, {},
                          w->lvSessions->visualItemRect(w->lvSessions->topLevelItem(0)).center());
        QTRY_COMPARE(w->Easy->model()->rowCount(), 8);
    }

    // ---- 9. The metadata of an edited image copied and pasted onto a third one.
    const QString third = shootFile(QStringLiteral("Canon_DIGITAL_IXUS_400.jpg"));
    {
        const QHash<QString, quint64> viewKeys = rows(w.get());
        click(w->Easy, viewKeys.value(editedNames[0]));
        w->actCopyMetadata->trigger();
        click(w->Easy, viewKeys.value(QFileInfo(third).fileName()));
        w->actPasteMetadata->trigger();
        expectTexts(third, title, description, copyright);
        for (const QStringList &keywords : {iptcKeywords(third), xmpSubjects(third)})
            for (const QString &keyword : sortedKeywords + sessionKeywords)
                EXPECT_TRUE(keywords.contains(keyword)) << keyword.toStdString();
        EXPECT_EQ(QImage(third), pixelsBefore.value(third));
        EXPECT_TRUE(inSession(m_cat.scalar(QStringLiteral("select MD5 from IMAGES where FullName = ?"), {third}).toString(),
                              session));
    }

    // ---- 10. Closing and starting again on the same program folder.
    w->close();
    w.reset();
    w = restart();
    ASSERT_EQ(w->lvSessions->topLevelItemCount(), 1);
    EXPECT_EQ(w->lvSessions->topLevelItem(0)->text(0), sessionName);
    EXPECT_EQ(w->lvSessions->topLevelItem(0)->text(1), QStringLiteral("8"));
    ASSERT_EQ(w->lvSessions->selectedItems().size(), 1);
    EXPECT_EQ(w->lvSessions->selectedItems().first(), w->lvSessions->topLevelItem(0));
    QTRY_COMPARE(w->Easy->model()->rowCount(), 8);
    QStringList shownKeywords;
    for (int i = 0; i < w->clbSessionKeywords->count(); ++i)
        shownKeywords << w->clbSessionKeywords->item(i)->text();
    EXPECT_EQ(shownKeywords, sessionKeywords);
    // The panel shows an edited image's texts and keywords read from its file.
    const QHash<QString, quint64> keysAfter = rows(w.get());
    click(w->Easy, keysAfter.value(editedNames[0]));
    EXPECT_EQ(w->edtCaption->text(), title);
    EXPECT_EQ(w->mDescr->toPlainText(), description);
    EXPECT_EQ(w->cbCopyright->currentText(), copyright);
    EXPECT_EQ(keywordItems(w.get()).size(), 6);
    // The agencies, the states and the comment.
    ASSERT_EQ(w->lvAgencies->topLevelItemCount(), 2);
    EXPECT_EQ(w->lvAgencies->topLevelItem(0)->text(0), agency);
    w->pcRight->setCurrentWidget(w->tsInfo);
    click(w->Easy, keysAfter.value(QFileInfo(sold).fileName()));
    EXPECT_EQ(gridText(w.get(), agency, 1), QStringLiteral("Accepted"));
    EXPECT_EQ(gridText(w.get(), agency, 2), QStringLiteral("Sold as a print"));
    click(w->Easy, keysAfter.value(QFileInfo(uploaded.last()).fileName()));
    EXPECT_EQ(gridText(w.get(), agency, 1), m_cat.stockDB().GetStateName(3));
    click(w->Easy, keysAfter.value(QFileInfo(refusedFile).fileName()));
    EXPECT_EQ(gridText(w.get(), QStringLiteral("Closed Door"), 1), QStringLiteral("Ready to upload"));
}

} // namespace
