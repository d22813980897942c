// Identical files are one image with two paths, and still two files: a session lists the file
// that was added to it, and a command on a listed item reads and writes that file only. On the
// real window, with files exiftool wrote and the commands driven as the user drives them.
#include "MainSessionTargets.h"
#include "MetadataFixture.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

namespace {

class IdenticalCopiesTest : public MetadataFixture {
protected:
    static QTreeWidgetItem *sessionItem(TfrmMain &w, int id) {
        for (int i = 0; i < w.lvSessions->topLevelItemCount(); ++i) {
            TSession s;
            if (TSessionListWidget::SessionOf(w.lvSessions->topLevelItem(i), s) && s.id == id)
                return w.lvSessions->topLevelItem(i);
        }
        return nullptr;
    }
    // The user clicks the session; it is listed.
    static void chooseSession(TfrmMain &w, int id) {
        QTreeWidgetItem *item = sessionItem(w, id);
        ASSERT_TRUE(item);
        w.lvSessions->setCurrentItem(item);
        QCoreApplication::processEvents();
    }
    // The files the session lists, as it shows them after a click, and the count its row shows.
    static QString sessionFiles(TfrmMain &w, int id) {
        chooseSession(w, id);
        QStringList files;
        for (const auto &data : w.EasyModel->AllImageData())
            files << data->FullName;
        files.sort();
        return files.join(u'|') + QStringLiteral(" (") + sessionItem(w, id)->text(1) + u')';
    }
    QString states(const QString &md5) const {
        return m_cat
            .scalar(QStringLiteral("select group_concat(STATE_ID || '/' || coalesce(IMAGE_ID, '')) from IMAGE_STOCK"
                                   " where MD5 = ?"),
                    {md5})
            .toString();
    }
};

enum class TArrival { AddFolder, AddFiles, Drop };
enum class TCommand { KeywordBox, TitleField, ClearIPTC, StateDropDown, DeleteFromSession };

// A file and its copy in a backup folder, added to two sessions, each the way the row says; a
// command on the copy in its session. The first file's bytes, record, states and session stay
// as they were; each session lists its own file; a write makes the copy an image of its own.
TEST_F(IdenticalCopiesTest, EachSessionListsAndWritesTheFileAddedToIt) {
    TStock stock;
    stock.STOCKNAME = QStringLiteral("Alpha");
    stock.ENABLED = true;
    const int alpha = m_cat.stockDB().AddStockBasic(stock);
    const struct {
        const char *name;
        TArrival arrival;
        TCommand command;
    } rows[] = {
        {"Add Folder, keyword box", TArrival::AddFolder, TCommand::KeywordBox},
        {"Add Files, title field", TArrival::AddFiles, TCommand::TitleField},
        {"drop, Clear IPTC", TArrival::Drop, TCommand::ClearIPTC},
        {"Add Folder, state drop-down", TArrival::AddFolder, TCommand::StateDropDown},
        {"drop, Delete From Session", TArrival::Drop, TCommand::DeleteFromSession},
    };
    auto w = metadataWindow();
    int round = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ++round;
        const QString folderA = photo(QStringLiteral("r%1/A").arg(round)), folderB = photo(QStringLiteral("r%1/B").arg(round));
        QDir().mkpath(folderA);
        QDir().mkpath(folderB);
        const QString x = testfiles::makeJpeg(folderA + QStringLiteral("/x.jpg"), 64, 48, QColor::fromHsv(round * 50, 200, 200));
        testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-IPTC:Keywords=sea"),
                             QStringLiteral("-IPTC:Keywords=Smith, John"), x});
        const QString y = folderB + QStringLiteral("/y.jpg");
        ASSERT_TRUE(QFile::copy(x, y));
        const QByteArray xBytes = testfiles::readAll(x);
        const QString shared = FileMD5(x);
        const int a = m_cat.stockDB().NewSession(QStringLiteral("Folder A %1").arg(round));
        const int b = m_cat.stockDB().NewSession(QStringLiteral("Folder B %1").arg(round));
        w->RefillSessions();

        for (const auto &[session, folder, file] : {std::tuple{a, folderA, x}, std::tuple{b, folderB, y}}) {
            chooseSession(*w, session);
            switch (row.arrival) {
            case TArrival::AddFolder:
                m_dialogs.Folder = folder;
                w->actAddFolder->trigger();
                break;
            case TArrival::AddFiles:
                m_dialogs.FilesToOpen = {file};
                w->addFilesToSession->trigger();
                break;
            case TArrival::Drop: {
                QMimeData mime;
                mime.setUrls({QUrl::fromLocalFile(file)});
                QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(w.get(), &enter);
                ASSERT_TRUE(enter.isAccepted());
                QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(w.get(), &drop);
                ASSERT_TRUE(QTest::qWaitFor([&] { return m_cat.stockDB().GetSessionImageCount(session) == 1; }, 10000));
                break;
            }
            }
        }
        m_cat.stockDB().UpdateImageState(alpha, shared, 6);
        m_cat.stockDB().SetImageID(alpha, shared, QStringLiteral("77"));
        EXPECT_EQ(sessionFiles(*w, a).toStdString(), (x + QStringLiteral(" (1)")).toStdString());
        EXPECT_EQ(sessionFiles(*w, b).toStdString(), (y + QStringLiteral(" (1)")).toStdString());

        // The copy, listed in its session, is the item the command acts on.
        chooseSession(*w, b);
        ASSERT_EQ(w->EasyModel->TotalItemCount(), 1);
        const quint64 key = w->EasyModel->Group(0).Items[0].Key;
        click(w->Easy, key);
        ASSERT_EQ(w->GetSelectedData().size(), 1u);
        ASSERT_EQ(w->GetSelectedData().front()->FullName, y);
        switch (row.command) {
        case TCommand::KeywordBox:
            w->edtKeywords->setText(QStringLiteral("sun"));
            QTest::mouseClick(w->sbAdd, Qt::LeftButton);
            EXPECT_EQ(iptcKeywords(y), (QStringList{QStringLiteral("sea"), QStringLiteral("Smith, John"), QStringLiteral("sun")}));
            break;
        case TCommand::TitleField:
            w->edtCaption->setFocus(Qt::MouseFocusReason);
            QCoreApplication::processEvents();
            QTest::keyClicks(w->edtCaption, QStringLiteral("Backup"));
            w->Easy->setFocus(Qt::MouseFocusReason);
            ASSERT_TRUE(QTest::qWaitFor([&] { return FileMD5(y) != shared; }, 30000));
            QTest::qWait(20);
            EXPECT_EQ(tag(y, QStringLiteral("IPTC"), QStringLiteral("ObjectName")), QStringLiteral("Backup"));
            break;
        case TCommand::ClearIPTC:
            w->actClearIPTC->trigger();
            EXPECT_EQ(iptcKeywords(y), QStringList());
            break;
        case TCommand::StateDropDown:
            chooseReadyToUpload(*w, 0);
            w->pcRight->setCurrentWidget(w->tsMetadata);
            break;
        case TCommand::DeleteFromSession:
            w->actDeleteFromSession->trigger();
            break;
        }

        // The first file: its bytes, its record, its session.
        EXPECT_EQ(testfiles::readAll(x), xBytes);
        EXPECT_EQ(m_cat.stockDB().GetMD5ByPath(x), shared);
        EXPECT_EQ(sessionFiles(*w, a).toStdString(), (x + QStringLiteral(" (1)")).toStdString());
        const bool writes = row.command == TCommand::KeywordBox || row.command == TCommand::TitleField ||
                            row.command == TCommand::ClearIPTC;
        if (row.command == TCommand::DeleteFromSession) {
            EXPECT_EQ(sessionFiles(*w, b).toStdString(), std::string(" (0)"));
            EXPECT_TRUE(m_cat.stockDB().ImageExists(shared));
            EXPECT_EQ(states(shared), QStringLiteral("6/77"));
        } else {
            EXPECT_EQ(sessionFiles(*w, b).toStdString(), (y + QStringLiteral(" (1)")).toStdString());
        }
        if (writes) {
            // The copy is an image of its own now, with the states it had; the agency's
            // identifier stays with the file the agency has.
            const QString own = FileMD5(y);
            ASSERT_NE(own, shared);
            EXPECT_EQ(m_cat.stockDB().GetMD5ByPath(y), own);
            EXPECT_EQ(states(shared), QStringLiteral("6/77"));
            EXPECT_EQ(states(own), QStringLiteral("6/"));
            EXPECT_EQ(m_cat.scalar(QStringLiteral("select group_concat(session_id) from IMAGE_SESSION where MD5 = ?"), {own})
                          .toString(),
                      QString::number(b));
        }
        if (row.command == TCommand::StateDropDown) {
            // One picture, one image: its state at the agency is the state of both files.
            EXPECT_EQ(testfiles::readAll(y), xBytes);
            EXPECT_EQ(m_cat.stockDB().GetMD5ByPath(y), shared);
            EXPECT_EQ(states(shared), QStringLiteral("2/77"));
        }
    }
}

// A write that makes a file identical to another catalogued file (Clear IPTC; Paste of the
// other's metadata) joins their records without losing either's: the state further along with
// the agency's identifier and upload date stays, the other state is told in the log, and each
// file stays in its session. A later write parts them again, each with its own record and
// session, the identifier staying with the file that kept the content.
TEST_F(IdenticalCopiesTest, FilesMadeIdenticalByAWriteKeepBothRecordsWhole) {
    TStock stock;
    stock.STOCKNAME = QStringLiteral("Alpha");
    stock.ENABLED = true;
    const int alpha = m_cat.stockDB().AddStockBasic(stock);
    auto w = metadataWindow();
    const struct {
        const char *name;
        bool paste;
    } rows[] = {{"Clear IPTC", false}, {"Paste", true}};
    int round = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = photo(QStringLiteral("m%1").arg(++round));
        QDir().mkpath(folder);
        const QString z = testfiles::copyFixture(QStringLiteral("camera/Canon_DIGITAL_IXUS_400.jpg"), folder);
        const QString x = folder + QStringLiteral("/x.jpg");
        ASSERT_TRUE(QFile::copy(z, x));
        QFile::setPermissions(x, QFile::ReadOwner | QFile::WriteOwner);
        if (row.paste) { // the same picture under two titles
            for (const auto &[file, title] : {std::pair{x, "one"}, std::pair{z, "two"}})
                testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"),
                                     QStringLiteral("-IPTC:ObjectName=") + QLatin1String(title),
                                     QStringLiteral("-XMP:Title=") + QLatin1String(title), file});
        } else {
            testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-IPTC:Keywords=sky"), x});
        }
        const int a = m_cat.stockDB().NewSession(QStringLiteral("X %1").arg(round));
        const int b = m_cat.stockDB().NewSession(QStringLiteral("Z %1").arg(round));
        const QString xMd5 = m_cat.stockDB().AddFileToSession(a, x), zMd5 = m_cat.stockDB().AddFileToSession(b, z);
        ASSERT_NE(xMd5, zMd5);
        m_cat.stockDB().UpdateImageState(alpha, xMd5, 6);
        m_cat.stockDB().SetImageID(alpha, xMd5, QStringLiteral("123"));
        m_cat.stockDB().SetUploadDate(alpha, xMd5, QDateTime(QDate(2024, 3, 4), QTime(10, 20)));
        m_cat.stockDB().UpdateImageState(alpha, zMd5, 2);
        m_cat.stockDB().UpdateImageComment(zMd5, QStringLiteral("z's note"), alpha);
        w->RefillSessions();
        m_log.Lines.clear();

        QString joined = zMd5;
        if (row.paste) {
            // One title pasted onto both: z's record follows z, then x's joins it.
            QGuiApplication::clipboard()->setText(QStringLiteral("Title: same\n"));
            chooseSession(*w, b);
            click(w->Easy, w->EasyModel->Group(0).Items[0].Key);
            w->actPasteMetadata->trigger();
            joined = FileMD5(z);
            ASSERT_NE(joined, zMd5);
        }
        chooseSession(*w, a);
        click(w->Easy, w->EasyModel->Group(0).Items[0].Key);
        (row.paste ? w->actPasteMetadata : w->actClearIPTC)->trigger();
        ASSERT_EQ(FileMD5(x), joined) << "the write did not make the files identical";

        const QString full = QStringLiteral("6/123/2024-03-04 10:20:00.000/");
        auto states = [&](const QString &md5) {
            return m_cat
                .scalar(QStringLiteral("select group_concat(STATE_ID || '/' || coalesce(IMAGE_ID, '') || '/' ||"
                                       " coalesce(UPLOAD_DATE, '') || '/' || coalesce(UPLOAD_COMMENT, '')) from IMAGE_STOCK"
                                       " where MD5 = ?"),
                        {md5})
                .toString();
        };
        EXPECT_EQ(states(joined), full);
        EXPECT_EQ(logLines(QStringLiteral("now holds the same picture as")).size(), 1);
        EXPECT_EQ(logLines(QStringLiteral("(comment \"z's note\") is dropped")).size(), 1);
        EXPECT_FALSE(m_cat.stockDB().ImageExists(xMd5));
        EXPECT_EQ(sessionFiles(*w, a).toStdString(), (x + QStringLiteral(" (1)")).toStdString());
        EXPECT_EQ(sessionFiles(*w, b).toStdString(), (z + QStringLiteral(" (1)")).toStdString());

        // A keyword typed for x parts them again.
        chooseSession(*w, a);
        click(w->Easy, w->EasyModel->Group(0).Items[0].Key);
        w->edtKeywords->setText(QStringLiteral("sun"));
        QTest::mouseClick(w->sbAdd, Qt::LeftButton);
        const QString own = FileMD5(x);
        ASSERT_NE(own, joined);
        EXPECT_EQ(states(joined), full);
        EXPECT_EQ(states(own), QStringLiteral("6//2024-03-04 10:20:00.000/"));
        EXPECT_EQ(sessionFiles(*w, a).toStdString(), (x + QStringLiteral(" (1)")).toStdString());
        EXPECT_EQ(sessionFiles(*w, b).toStdString(), (z + QStringLiteral(" (1)")).toStdString());
        EXPECT_EQ(m_cat.stockDB().GetMD5ByPath(x), own);
        EXPECT_EQ(m_cat.stockDB().GetMD5ByPath(z), joined);
        EXPECT_EQ(linkedKeywords(own), QStringList{QStringLiteral("sun")});
    }
}

} // namespace
