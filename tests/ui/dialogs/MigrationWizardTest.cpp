// The migration wizard: opening an older catalogue, the image and category steps, the run.
#include "MigrationTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <sys/resource.h>

namespace {

// Every TEST_F below builds a fresh fixture: its own current catalogue, fake file dialogs,
// captured log, moved-image finder and two temporary folders, so no test sees another's files or
// rows.
class MigrationWizardTest : public MigrationFixture {};

// ---- Opening ------------------------------------------------------------------------------

TEST_F(MigrationWizardTest, OpeningShowsTheEstimateAndEveryAgencyChecked) {
    // Each case pairs an image count with the exact status text, trailing space included. The
    // expected figures imply about two seconds per image, rounded down to whole minutes: 5400
    // images give 180 minutes, shown as 3 hours 0 minutes; 1800 give 60 minutes; 29 give 58
    // seconds, shown as 0 minutes.
    const struct {
        int images;
        const char *status;
    } cases[] = {
        {5400, "5400 images ready to migration. Migration time is about 3 hours 0 minutes "},
        {1800, "1800 images ready to migration. Migration time is about 60 minutes "},
        {29, "29 images ready to migration. Migration time is about 0 minutes "},
    };
    // One wizard opens all three catalogues in turn, so each browse click must replace the
    // catalogue that is already open.
    TfrmMigrationWizard wizard(m_cat.stockDB(), m_finder);
    EXPECT_FALSE(wizard.btnNext->isEnabled()); // nothing to migrate yet
    // isVisibleTo judges visibility relative to the wizard, so the check works although the wizard
    // is never shown.
    EXPECT_FALSE(wizard.clbStock->isVisibleTo(&wizard));
    // In each case rows 1..n get MD5s M1..Mn. The extra M1 row and the LONE row take rowids n+1
    // and n+2, and LONE is left out of both link tables. The expected count therefore only holds
    // if images are counted once per distinct MD5 that has an agency row or a category row.
    for (const auto &c : cases) {
        // Half the images have agency rows, half categories; one of each is in both.
        const QString file = oldCatalogue(
            QStringLiteral("%1.dat").arg(c.images),
            QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < %1)"
                           " insert into IMAGES select 'C:\\x', 'f' || i || '.jpg', 'M' || i from n;"
                           // a row twice counts once; an image without agency or category not at all
                           "insert into IMAGES values ('C:\\x', 'f1.jpg', 'M1'), ('C:\\x', 'lone.jpg', 'LONE');"
                           "insert into IMAGE_STOCK select MD5, 0, 1, null, '', '' from IMAGES where rowid % 2 = 0 and MD5 <> 'LONE';"
                           "insert into IMAGE_STOCK select MD5, 1, 1, null, '', '' from IMAGES where rowid % 2 = 0 and MD5 <> 'LONE';"
                           "insert into IMAGE_CATEGORY select MD5, 1 from IMAGES where (rowid % 2 = 1 or rowid = 2) and MD5 <> 'LONE';"
                           "insert into STOCK (STOCK_ID, STOCKNAME) values (1, 'Beta'), (0, 'Alpha');")
                .arg(c.images));
        // The fake dialogs hand this file to the next open-file request, so the browse click picks
        // it without a real dialog.
        m_dialogs.FilesToOpen = {file};
        QTest::mouseClick(wizard.Button1, Qt::LeftButton);
        // The status reflects the catalogue opened last, not a running total: each case expects
        // exactly its own count.
        EXPECT_EQ(wizard.lbStatus->text(), QString::fromLatin1(c.status));
        EXPECT_EQ(wizard.edtDatabase->text(), file);
    }
    // STOCK gets Beta first and Alpha second, yet Alpha is listed first, so the list does not
    // follow insertion order. Both agencies start checked.
    EXPECT_EQ(checkedAgencies(wizard), QStringLiteral("Alpha+,Beta+"));
    EXPECT_TRUE(wizard.clbStock->isVisibleTo(&wizard));
    EXPECT_TRUE(wizard.btnNext->isEnabled());
    // The open dialog is asked for .dat files and starts at KalvoStock.dat in the home folder.
    EXPECT_EQ(m_dialogs.Filters.last(), QStringLiteral("Database files (*.dat)"));
    EXPECT_EQ(m_dialogs.Dirs.last(), QDir::home().filePath(QStringLiteral("KalvoStock.dat")));
    // One "Connected" log line per successful open, three in all.
    EXPECT_EQ(m_log.lines().filter(QStringLiteral("Connected")).size(), 3);
}

TEST_F(MigrationWizardTest, AFileThatCannotBeOpenedSaysWhyAndKeepsTheOpenCatalogue) {
    // With a three-second tool timeout, the damaged Jet case below is expected to end with the
    // words "longer than 3 s".
    testfiles::writeAll(m_cat.dir().file(QStringLiteral("KalvoStock.ini")), "[Options]\nToolTimeout=3\n");
    const QString jet = testfiles::fixture(QStringLiteral("jet/DateTestDatabase.mdb"));
    const QByteArray jetBytes = testfiles::readAll(jet);
    // A copy of the fixture with one byte changed. The undamaged original is kept for the
    // truncated case and for the case without IMAGES.
    QByteArray damaged = jetBytes;
    damaged[151038] = char(0x87);
    // Every case must fail to open. The reason text must show up both in the label under the name
    // box and in the new log lines.
    const struct {
        const char *name;
        QString file;
        const char *reason; // in the words under the name box
    } cases[] = {
        {"missing file", path(QStringLiteral("gone.dat")), "No such file"},
        {"empty file", write(QStringLiteral("empty.dat"), ""), "neither a Jet nor an SQLite database"},
        {"text file", write(QStringLiteral("notes.dat"), "IMAGES;MD5\nC:\\a.jpg;00\n"), "neither a Jet nor an SQLite database"},
        {"first 64 KiB of a Jet file", write(QStringLiteral("cut.dat"), jetBytes.left(64 * 1024)), "IMAGES"},
        {"damaged Jet file (libmdb can loop on it for ever)", write(QStringLiteral("damaged.dat"), damaged), "longer than 3 s"},
        {"Jet file without IMAGES", jet, "no table IMAGES"},
        {"old catalogue without STOCK", oldCatalogue(QStringLiteral("nostock.dat"), QStringLiteral("drop table STOCK;")), "no table STOCK"},
    };
    // A valid catalogue is opened first, so each failure can be checked to leave it, its agency
    // list and its status untouched.
    const QString good = oldCatalogue(QStringLiteral("good.dat"), QStringLiteral("insert into STOCK (STOCK_ID, STOCKNAME) values (0, 'Alpha');"));
    TfrmMigrationWizard wizard(m_cat.stockDB(), m_finder);
    m_dialogs.FilesToOpen = {good};
    QTest::mouseClick(wizard.Button1, Qt::LeftButton);
    ASSERT_EQ(wizard.OldCatalogue()->FileName(), good);
    // The status text and the session count are recorded now, so the checks below can show that
    // failed opens change neither.
    const QString status = wizard.lbStatus->text();
    const qlonglong sessions = count(QStringLiteral("SESSIONS"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The file's bytes are taken before the attempt, to prove that a failed open never writes
        // to the file. A missing file gives empty bytes and is skipped at the end.
        const QByteArray before = QFile::exists(c.file) ? testfiles::readAll(c.file) : QByteArray();
        // Only log lines written after this point belong to the current case.
        const qsizetype lines = m_log.lines().size();
        m_dialogs.FilesToOpen = {c.file};
        QTest::mouseClick(wizard.Button1, Qt::LeftButton);
        const QStringList added = m_log.lines().mid(lines);
        EXPECT_TRUE(added.contains(QStringLiteral("Can't open database"))) << added.join(u'|').toStdString();
        // A connection that failed was never reported as made.
        EXPECT_FALSE(added.contains(QStringLiteral("Success")) || added.contains(QStringLiteral("Connected")))
            << added.join(u'|').toStdString();
        const QString shown = wizard.lbOpenStatus->text();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Can't open database: "))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QLatin1String(c.reason))) << shown.toStdString();
        EXPECT_TRUE(added.filter(QLatin1String(c.reason)).size() > 0) << added.join(u'|').toStdString();
        // After a failure the previously open catalogue stays in use, and the Next button stays
        // enabled with its normal caption.
        EXPECT_EQ(wizard.OldCatalogue()->FileName(), good);
        EXPECT_EQ(wizard.edtDatabase->text(), good);
        EXPECT_EQ(wizard.lbStatus->text(), status);
        EXPECT_EQ(checkedAgencies(wizard), QStringLiteral("Alpha+"));
        EXPECT_TRUE(wizard.btnNext->isEnabled());
        EXPECT_EQ(wizard.btnNext->text(), QStringLiteral("Next"));
        if (QFile::exists(c.file)) {
            EXPECT_EQ(testfiles::readAll(c.file), before);
        }
    }
    // Opening the good file again clears the failure text that the last case left.
    m_dialogs.FilesToOpen = {good};
    QTest::mouseClick(wizard.Button1, Qt::LeftButton);
    EXPECT_TRUE(wizard.lbOpenStatus->text().isEmpty()) << wizard.lbOpenStatus->text().toStdString();
    // Opening catalogues alone adds no sessions, images or agencies to the current catalogue.
    EXPECT_EQ(count(QStringLiteral("SESSIONS")), sessions);
    EXPECT_EQ(count(QStringLiteral("IMAGES")), 0);
    EXPECT_EQ(count(QStringLiteral("STOCK")), 0);
}

TEST_F(MigrationWizardTest, TheRunawayJetFileIsRefusedWithItsReaderUnderTheMemoryCap) {
    // A generous time limit: the memory cap must stop the reader, not the clock.
    testfiles::writeAll(m_cat.dir().file(QStringLiteral("KalvoStock.ini")), "[Options]\nToolTimeout=120\n");
    // The fixture is copied into the test's temporary folder, so the reader works on a file the
    // test owns.
    const QString runaway = testfiles::copyFixture(QStringLiteral("jet/truncated-runaway.mdb"), m_files.path());
    TfrmMigrationWizard wizard(m_cat.stockDB(), m_finder);
    m_dialogs.FilesToOpen = {runaway};
    QTest::mouseClick(wizard.Button1, Qt::LeftButton);
    EXPECT_TRUE(m_log.contains(QStringLiteral("Can't open database")));
    EXPECT_TRUE(wizard.lbOpenStatus->text().contains(QStringLiteral("memory"))) << wizard.lbOpenStatus->text().toStdString();
    // No catalogue was open before this one, so none remains and Next stays disabled.
    EXPECT_EQ(wizard.OldCatalogue(), nullptr);
    EXPECT_FALSE(wizard.btnNext->isEnabled());
    // The largest child this test process has reaped, the reader among them.
    rusage usage{};
    // RUSAGE_CHILDREN covers only children already waited for, which includes the finished reader.
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    // On Linux ru_maxrss counts kilobytes, hence the factor of 1024 before comparing with the byte
    // limit.
    EXPECT_LT(qint64(usage.ru_maxrss) * 1024, TOldCatalogue::ReaderMemoryLimit);
}

TEST_F(MigrationWizardTest, ALongReadEndsAtOnceOnCancelOrWhenTheWindowCloses) {
    // A reader that never ends: without a way out the wizard would wait the full time limit.
    QFile::remove(m_cat.dir().file(QStringLiteral("KalvoJetCopy")));
    writeScript(m_cat.dir().file(QStringLiteral("KalvoJetCopy")), "#!/bin/sh\nexec sleep 600\n");
    const QString jet = testfiles::copyFixture(QStringLiteral("jet/DateTestDatabase.mdb"), m_files.path());
    const QString good = oldCatalogue(QStringLiteral("good.dat"), QStringLiteral("insert into STOCK (STOCK_ID, STOCKNAME) values (0, 'Alpha');"));
    // The same scenario runs twice: once cancelled with the Next button, once ended by closing the
    // window.
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "window closed" : "Cancel");
        TfrmMigrationWizard wizard(m_cat.stockDB(), m_finder);
        // The wizard is shown so that closing it and checking isVisible mean something.
        wizard.show();
        m_dialogs.FilesToOpen = {good};
        QTest::mouseClick(wizard.Button1, Qt::LeftButton);
        QString caption;
        bool browseEnabled = true;
        QElapsedTimer sinceCancel;
        // The timer fires from inside the blocking browse click below. The check after the click
        // relies on the wizard processing events while the read runs.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // The timer does nothing until the read has actually started.
            if (!wizard.Reading())
                return;
            // Stopping the timer first makes the cancel or close happen only once.
            poll.stop();
            // The caption and the browse button are captured while the read is still running,
            // before the cancel changes them.
            caption = wizard.btnNext->text();
            browseEnabled = wizard.Button1->isEnabled();
            sinceCancel.start();
            if (close)
                wizard.close();
            else
                QTest::mouseClick(wizard.btnNext, Qt::LeftButton);
        });
        // The timer polls every 200 ms.
        poll.start(200);
        m_dialogs.FilesToOpen = {jet};
        // The click returns only when the read has ended. After a cancel that must take well under
        // five seconds, not the 600 seconds of the sleep.
        QTest::mouseClick(wizard.Button1, Qt::LeftButton);
        // If the poll never saw a running read, the timing and captured values below would mean
        // nothing.
        ASSERT_TRUE(sinceCancel.isValid());
        EXPECT_LT(sinceCancel.elapsed(), 5000);
        EXPECT_EQ(caption, QStringLiteral("Cancel"));
        EXPECT_FALSE(browseEnabled);
        EXPECT_FALSE(wizard.Reading());
        EXPECT_TRUE(wizard.lbOpenStatus->text().contains(QStringLiteral("cancelled"))) << wizard.lbOpenStatus->text().toStdString();
        // The cancel case keeps the window open. The close case leaves it hidden.
        EXPECT_EQ(wizard.isVisible(), !close);
        if (!close) {
            EXPECT_EQ(wizard.OldCatalogue()->FileName(), good); // the open one stays
            EXPECT_EQ(wizard.btnNext->text(), QStringLiteral("Next"));
            EXPECT_TRUE(wizard.btnNext->isEnabled());
            EXPECT_TRUE(wizard.Button1->isEnabled());
        }
    }
}

// ---- The image step -----------------------------------------------------------------------

TEST_F(MigrationWizardTest, ImagesGetTheirStatesCommentsDatesAndIdentifiersAtTheirAgencies) {
    // a lies in the photo folder, b in a subfolder, c is deleted, d stays and belongs to the
    // agency that gets unchecked.
    const QString a = photo(QStringLiteral("a.jpg"), Qt::red);
    const QString b = photo(QStringLiteral("moved/b.jpg"), Qt::green);
    const QString c = photo(QStringLiteral("c.jpg"), Qt::blue);
    QFile::remove(c); // gone, and not in any remembered folder
    const QString d = photo(QStringLiteral("d.jpg"), Qt::yellow);
    // Each file's name as its keyword: the metadata read ahead reaches its own image.
    testfiles::exiftool({QStringLiteral("-overwrite_original"), QStringLiteral("-q"), QStringLiteral("-IPTC:Keywords<FileName"), a, b, d});
    // The finder looks only in b's folder. That is where b is found, although the old catalogue
    // records it under C:\Photos\.
    m_finder.SetFolders({QFileInfo(b).path()});
    m_finder.SetSkip(); // no dialog for c
    // "Alpha" exists already, in other letter case.
    TStock alpha;
    alpha.STOCKNAME = QStringLiteral("ALPHA");
    m_cat.stockDB().AddStock(alpha);
    const int alphaId = m_cat.stockDB().FindStock(QStringLiteral("ALPHA"));
    // The quote in O'B tests SQL quoting of old MD5s. x.jpg has neither an agency row nor a
    // category, and OLDD sits only at Gamma, which is unchecked. Beta has ENABLED -1 and
    // FTPENABLED 0.
    const QString file = oldCatalogue(
        QStringLiteral("old.dat"),
        QStringLiteral("insert into IMAGES values ('%1', 'a.jpg', 'OLDA'), ('C:\\Photos\\', 'b.jpg', 'O''B'),"
                       " ('%1', 'c.jpg', 'OLDC'), ('%1', 'd.jpg', 'OLDD'), ('%1', 'x.jpg', 'NOAGENCY');"
                       "insert into IMAGE_STOCK values"
                       " ('OLDA', 1, 0, '2009-05-01 10:20:30.000', ' nice ', '111'),"
                       " ('OLDA', 0, 1, null, null, '222'),"
                       " ('O''B', 1, 1, '', 'moved', '333'),"
                       " ('O''B', 0, 5, null, '', ''),"
                       " ('OLDC', 1, 1, null, '', '444'),"
                       " ('OLDD', 2, 3, null, 'hidden', '555');"
                       "insert into STOCK values (0, 'Alpha', 'ftp.alpha', 'http://alpha', 'al', 'alpw', 'alweb', 'alwebpw', '/up', 1, 1),"
                       " (1, 'Beta', 'ftp.beta', 'http://beta', 'be', 'bepw', 'beweb', 'bewebpw', '/in', -1, 0),"
                       " (2, 'Gamma', 'ftp.gamma', '', '', '', '', '', '', 1, 1);")
            .arg(m_photos.path()));
    auto wizard = openWizard(file);
    // Gamma is unchecked. Each agency gets its own session, categories are off, and account data
    // is copied.
    setChecked(*wizard, QStringLiteral("Gamma"), false);
    wizard->cbBySession->setChecked(true);
    wizard->cbCategory->setChecked(false);
    wizard->cbSecurity->setChecked(true);
    run(*wizard);
    // Exception handler lines contain "; sender: ", so none may appear.
    EXPECT_FALSE(m_log.contains(QStringLiteral("; sender: ")));

    // The MD5s are taken from the files as they are now, after exiftool rewrote them.
    const QString mdA = FileMD5(a), mdB = FileMD5(b), mdD = FileMD5(d);
    // Worked trace of the expected rows. OLDA at Beta goes from state 0 to 1, its comment " nice "
    // is trimmed and its date kept. OLDA at Alpha goes from 1 to 2 with a null comment stored as
    // empty. O'B at Beta has an empty date, stored as null. O'B at Alpha goes from 5 to 6. OLDC is
    // skipped and OLDD's agency is unchecked.
    const int beta = m_cat.stockDB().FindStock(QStringLiteral("Beta"));
    ASSERT_GT(beta, 0);
    EXPECT_EQ(m_cat.stockDB().FindStock(QStringLiteral("Gamma")), 0); // unchecked: not made
    // STOCK holds the existing ALPHA and the newly made Beta. Gamma is absent because it was
    // unchecked.
    EXPECT_EQ(count(QStringLiteral("STOCK")), 2);
    // Changed files are stored under their MD5 of today; states are the old ones plus one.
    EXPECT_EQ(stateRows().join(u'\n').toStdString(),
              (QStringList{
                   QStringLiteral("%1|%2|1|nice|2009-05-01 10:20:30.000|111").arg(beta).arg(mdA),
                   QStringLiteral("%1|%2|2||<null>|222").arg(alphaId).arg(mdA),
                   QStringLiteral("%1|%2|2|moved|<null>|333").arg(beta).arg(mdB),
                   QStringLiteral("%1|%2|6||<null>|").arg(alphaId).arg(mdB),
               })
                  .join(u'\n')
                  .toStdString());
    // d appears here too: an image whose only agency was unchecked is still imported with its
    // metadata.
    for (const QString &f : {a, b, d})
        EXPECT_EQ(m_cat.scalar(QStringLiteral("select group_concat(K.KEYWORD) from IMAGE_KEYWORD IK join KEYWORDS K"
                                              " on K.KEYWORD_ID = IK.KEYWORD_ID where IK.MD5 = ?"),
                               {FileMD5(f)})
                      .toString(),
                  QFileInfo(f).fileName());
    // The unchecked agency's image is migrated, without a row there; the missing one is skipped.
    EXPECT_EQ(sessionImages(QStringLiteral("Migrated Images")), sorted({mdA, mdB, mdD}));
    // The per-agency session takes the agency's name: Beta holds both images that had rows there.
    EXPECT_EQ(sessionImages(QStringLiteral("Beta")), sorted({mdA, mdB}));
    // The session is named with the existing agency's letter case, ALPHA, not the old catalogue's
    // Alpha.
    EXPECT_EQ(sessionImages(QStringLiteral("ALPHA")), sorted({mdA, mdB})); // the existing agency's, made once
    // The three sessions are Migrated Images, Beta and ALPHA. The category step was off, and Gamma
    // got no session.
    EXPECT_EQ(count(QStringLiteral("SESSIONS")), 3);
    // Each bad path is reported, followed by either the new name found or the skip notice, with
    // its spelling kept.
    EXPECT_EQ(reportLines(*wizard),
              (QStringList{QStringLiteral("Invalid file name C:\\Photos\\b.jpg"), QStringLiteral("New name is ") + b,
                           QStringLiteral("Invalid file name ") + m_photos.filePath(QStringLiteral("c.jpg")),
                           QStringLiteral("Not found. Skiped.")}));
    // The agency this run made takes the old account; the existing one is left alone.
    TStock made;
    // Beta was made by this run, so its address, folder and account come from the old STOCK row.
    m_cat.stockDB().GetStock(beta, made);
    EXPECT_EQ(made.FTPURL, QStringLiteral("ftp.beta"));
    EXPECT_EQ(made.URL, QStringLiteral("http://beta"));
    EXPECT_EQ(made.INITIALFOLDER, QStringLiteral("/in"));
    // ENABLED -1 in the old row reads as true, FTPENABLED 0 as false.
    EXPECT_TRUE(made.ENABLED);
    EXPECT_FALSE(made.FTPENABLED);
    EXPECT_EQ(made.LOGIN, QStringLiteral("be"));
    EXPECT_EQ(made.HTTPLOGIN, QStringLiteral("beweb"));
    // GetStock returns the passwords, while the next check finds no STOCK row holding a non-empty
    // password column, so the passwords are stored somewhere other than those columns.
    EXPECT_EQ(made.PASSWRD, QStringLiteral("bepw"));
    EXPECT_EQ(made.HTTPPASSWORD, QStringLiteral("bewebpw"));
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from STOCK where PASSWRD <> '' or HTTPPASSWORD <> ''")).toInt(), 0);
    TStock existing;
    // ALPHA existed before the run, so the old account data is not copied onto it.
    m_cat.stockDB().GetStock(alphaId, existing);
    EXPECT_TRUE(existing.LOGIN.isEmpty());
    EXPECT_TRUE(existing.PASSWRD.isEmpty());
    // The old-to-new map and the agency cache carry on to the statistics steps.
    EXPECT_EQ(wizard->NewMD5ByOld(QStringLiteral("O'B")), mdB);
    EXPECT_TRUE(wizard->NewMD5ByOld(QStringLiteral("OLDC")).isEmpty());
}

// Two images of the older catalogue whose files are identical now become one image with two
// files: each agency's session holds the file that was there, the migration's session both.
TEST_F(MigrationWizardTest, IdenticalFilesEachJoinTheirOwnAgencysSession) {
    // y is replaced by a byte-for-byte copy of x, so the two old images now share one MD5.
    const QString x = photo(QStringLiteral("x.jpg"), Qt::red);
    const QString y = photo(QStringLiteral("copies/y.jpg"), Qt::green);
    ASSERT_TRUE(QFile::remove(y) && QFile::copy(x, y));
    // Both folders end with a slash, so folder plus file name gives the full path.
    const QString file = oldCatalogue(
        QStringLiteral("old.dat"),
        QStringLiteral("insert into IMAGES values ('%1', 'x.jpg', 'OLDX'), ('%2', 'y.jpg', 'OLDY');"
                       "insert into IMAGE_STOCK values ('OLDX', 0, 5, null, '', '111'), ('OLDY', 1, 1, null, '', '222');"
                       "insert into STOCK values (0, 'Alpha', '', '', '', '', '', '', '', 1, 1),"
                       " (1, 'Beta', '', '', '', '', '', '', '', 1, 1);")
            .arg(QFileInfo(x).path() + u'/', QFileInfo(y).path() + u'/'));
    auto wizard = openWizard(file);
    wizard->cbBySession->setChecked(true);
    wizard->cbCategory->setChecked(false);
    run(*wizard);

    // For each link, the link's own FullName wins when set; otherwise the image's file is used.
    // That way each session shows which of the two files it holds.
    auto files = [&](const QString &session) {
        return m_cat
            .scalar(QStringLiteral("select group_concat(F, '|') from (select coalesce(L.FullName, I.FullName) as F"
                                   " from IMAGE_SESSION L join IMAGES I on I.MD5 = L.MD5 where L.session_id ="
                                   " (select id from SESSIONS where SESSION_NAME = ?) order by F)"),
                    {session})
            .toString()
            .toStdString();
    };
    EXPECT_EQ(files(QStringLiteral("Alpha")), x.toStdString());
    EXPECT_EQ(files(QStringLiteral("Beta")), y.toStdString());
    EXPECT_EQ(files(QStringLiteral("Migrated Images")), sorted({x, y}).join(u'|').toStdString());
    // The catalogue resolves y's path to x's MD5: one image with two files.
    EXPECT_EQ(m_cat.stockDB().GetMD5ByPath(y), FileMD5(x));
}

TEST_F(MigrationWizardTest, WithoutSessionsPerAgencyAndWithoutAccountsOnlyTheAgencyIsMade) {
    const QString a = photo(QStringLiteral("a.jpg"), Qt::red);
    const QString file = oldCatalogue(
        QStringLiteral("old.dat"),
        QStringLiteral("insert into IMAGES values ('%1', 'a.jpg', 'OLDA');"
                       "insert into IMAGE_STOCK values ('OLDA', 7, 2, null, '', '9');"
                       "insert into STOCK values (7, 'Beta', 'ftp.beta', '', 'be', 'bepw', '', 'webpw', '', 1, 1);")
            .arg(m_photos.path()));
    auto wizard = openWizard(file);
    // Sessions per agency, categories and account copying are all off.
    wizard->cbBySession->setChecked(false);
    wizard->cbCategory->setChecked(false);
    wizard->cbSecurity->setChecked(false);
    run(*wizard);
    const int beta = m_cat.stockDB().FindStock(QStringLiteral("Beta"));
    EXPECT_EQ(stateRows(), QStringList{QStringLiteral("%1|%2|3||<null>|9").arg(beta).arg(FileMD5(a))});
    // The one session is the one the existing comment names. Beta gets none because sessions per
    // agency are off.
    EXPECT_EQ(m_cat.scalar(QStringLiteral("select count(*) from SESSIONS")).toInt(), 1); // "Migrated Images"
    TStock made;
    m_cat.stockDB().GetStock(beta, made);
    // With account copying off, even a newly made agency gets no login or password.
    EXPECT_TRUE(made.LOGIN.isEmpty());
    EXPECT_TRUE(made.PASSWRD.isEmpty());
    // The agency cache keeps old id 7. Its session id is 0 because no agency session was made.
    ASSERT_EQ(wizard->StockCache().size(), 1u);
    EXPECT_EQ(wizard->StockCache()[0].OldID, 7);
    EXPECT_EQ(wizard->StockCache()[0].SessionID, 0);
}

TEST_F(MigrationWizardTest, AnAgencyThatCannotBeMadeGetsNoRowsAtAgencyZero) {
    const QString a = photo(QStringLiteral("a.jpg"), Qt::red);
    // The trigger makes every insert into STOCK fail, so the agency Delta cannot be made.
    m_cat.exec(QStringLiteral("create trigger refuse before insert on STOCK begin select raise(abort, 'refused'); end"));
    const QString file = oldCatalogue(
        QStringLiteral("old.dat"),
        QStringLiteral("insert into IMAGES values ('%1', 'a.jpg', 'OLDA'), ('%1', 'a.jpg', 'OLDA2');"
                       "insert into IMAGE_STOCK values ('OLDA', 3, 1, '2010-01-01 00:00:00.000', 'c', '1'),"
                       " ('OLDA2', 3, 1, null, 'c', '2');"
                       "insert into STOCK (STOCK_ID, STOCKNAME) values (3, 'Delta');")
            .arg(m_photos.path()));
    auto wizard = openWizard(file);
    wizard->cbBySession->setChecked(false);
    run(*wizard);
    // With no agency to point to, neither row is stored, not even under an agency id of zero.
    EXPECT_EQ(count(QStringLiteral("IMAGE_STOCK")), 0);
    // The image itself is still imported once, despite the failed agency.
    EXPECT_EQ(sessionImages(QStringLiteral("Migrated Images")), QStringList{FileMD5(a)});
    // The failure is reported once, although two rows needed Delta.
    EXPECT_EQ(reportLines(*wizard), QStringList{QStringLiteral("Can't migrate agency Delta")});
}

TEST_F(MigrationWizardTest, AMissingImageIsAskedForOnceAcrossBothSteps) {
    const QString a = photo(QStringLiteral("a.jpg"), Qt::red);
    const QString file = oldCatalogue(
        QStringLiteral("old.dat"),
        QStringLiteral("insert into IMAGES values ('%1', 'a.jpg', 'OLDA'), ('D:\\gone', 'z.jpg', 'OLDZ');"
                       "insert into IMAGE_STOCK values ('OLDA', 0, 1, null, '', ''), ('OLDZ', 0, 1, null, '', '');"
                       "insert into IMAGE_CATEGORY values ('OLDA', '1'), ('OLDZ', '1');"
                       "insert into CATEGORY values ('1', 'Sky');"
                       "insert into STOCK (STOCK_ID, STOCKNAME) values (0, 'Alpha');")
            .arg(m_photos.path()));
    auto wizard = openWizard(file);
    // The answerer records each modal dialog it handles and any it did not expect.
    ModalAnswerer modals;
    QString askedFor;
    // The dialog's old-path box shows what was looked for. Rejecting the dialog leaves the image
    // unfound.
    modals.Expect(QStringLiteral("TfrmImageDialog"), [&](QWidget *modal) {
        askedFor = modal->findChild<QLineEdit *>(QStringLiteral("edtOldPath"))->text();
        qobject_cast<QDialog *>(modal)->reject();
    });
    run(*wizard);
    // OLDZ appears in both the image step and the category step, yet the question is asked only
    // once.
    EXPECT_EQ(modals.Answered, QStringList{QStringLiteral("TfrmImageDialog")});
    EXPECT_TRUE(modals.Unexpected.isEmpty()) << modals.Unexpected.join(u',').toStdString();
    // The stored folder and file name are joined with a backslash.
    EXPECT_EQ(askedFor, QStringLiteral("D:\\gone\\z.jpg"));
    // The unfound image does not join its category's session.
    EXPECT_EQ(sessionImages(QStringLiteral("Sky")), QStringList{FileMD5(a)});
}

// ---- The category step --------------------------------------------------------------------

TEST_F(MigrationWizardTest, ImagesJoinOneSessionPerCategoryAndCategorizedImagesOnce) {
    const QString a = photo(QStringLiteral("a.jpg"), Qt::red);
    const QString b = photo(QStringLiteral("b.jpg"), Qt::green);
    const QString file = oldCatalogue(
        QStringLiteral("old.dat"),
        QStringLiteral("insert into IMAGES values ('%1', 'a.jpg', 'OLDA'), ('%1', 'b.jpg', 'OLDB');"
                       "insert into IMAGE_CATEGORY values ('OLDA', 'it''s'), ('OLDA', '2'), ('OLDB', '2'), ('OLDB', '9');"
                       "insert into CATEGORY values ('it''s', 'Rock ''n'' Roll'), ('2', 'Sky');"
                       "insert into STOCK (STOCK_ID, STOCKNAME) values (0, 'Alpha');")
            .arg(m_photos.path()));
    auto wizard = openWizard(file);
    wizard->cbCategory->setChecked(true);
    wizard->cbStockStat->setChecked(false); // it would make the agency and its session
    run(*wizard);
    const QString mdA = FileMD5(a), mdB = FileMD5(b);
    // No image has an agency row, so besides the two general sessions there are only the category
    // sessions.
    EXPECT_EQ(sessionImages(QStringLiteral("Migrated Images")), sorted({mdA, mdB}));
    EXPECT_EQ(sessionImages(QStringLiteral("Categorized Images")), sorted({mdA, mdB}));
    EXPECT_EQ(sessionImages(QStringLiteral("Rock 'n' Roll")), QStringList{mdA});
    EXPECT_EQ(sessionImages(QStringLiteral("Sky")), sorted({mdA, mdB})); // met again: its session reused
    // The four sessions are Migrated Images, Categorized Images, Rock 'n' Roll and Sky.
    EXPECT_EQ(count(QStringLiteral("SESSIONS")), 4); // category 9 has no row: no session
    // Images with several categories are still stored once each.
    EXPECT_EQ(count(QStringLiteral("IMAGES")), 2);
    // The old category id is looked up as plain text, with a single quote.
    EXPECT_TRUE(wizard->CategoryKnown(QStringLiteral("it's")));
    EXPECT_FALSE(wizard->CategoryKnown(QStringLiteral("9")));
    EXPECT_EQ(wizard->NewMD5ByOld(QStringLiteral("OLDB")), mdB);
}

// ---- The run ------------------------------------------------------------------------------

// An older catalogue with everything a run stores: two images found and one missing, states at
// two agencies, two categories, agency statistics and image figures (one image's lost).
class MigrationRunTest : public MigrationWizardTest {
protected:
    // Only a.jpg and b.jpg are created, so c.jpg is missing. Its agency row and its figures under
    // image id A3 are then lost. The third STOCKINFO row holds only empty strings.
    QString fullCatalogue() {
        photo(QStringLiteral("a.jpg"), Qt::red);
        photo(QStringLiteral("b.jpg"), Qt::green);
        m_finder.SetSkip(); // c.jpg is gone: no dialog
        return oldCatalogue(
            QStringLiteral("old.dat"),
            QStringLiteral(
                "insert into IMAGES values ('%1', 'a.jpg', 'OLDA'), ('%1', 'b.jpg', 'OLDB'), ('%1', 'c.jpg', 'OLDC');"
                "insert into IMAGE_STOCK values ('OLDA', 0, 1, '2009-05-01 10:20:30.000', 'nice', 'A1'),"
                " ('OLDA', 1, 2, null, '', 'B1'), ('OLDB', 0, 0, null, '', 'A2'), ('OLDC', 0, 1, null, '', 'A3');"
                "insert into IMAGE_CATEGORY values ('OLDA', '1'), ('OLDB', '1'), ('OLDB', '2');"
                "insert into CATEGORY values ('1', 'Sky'), ('2', 'Sea');"
                "insert into STOCK (STOCK_ID, STOCKNAME) values (0, 'Alpha'), (1, 'Beta');"
                "insert into STOCKINFO values (0, '2010-01-01 00:00:00.000', '$1.50', '10', '1', '2', '3', '4', '5'),"
                " (0, '2010-02-01 00:00:00.000', '$2.50', '12', '1', '3', '3', '4', '5'),"
                " (0, '', '', '', '', '', '', '', ''),"
                " (1, '2010-01-01 00:00:00.000', '7', '7', '7', '7', '7', '7', '7'),"
                " (1, '2010-03-01 00:00:00.000', '8', '8', '8', '8', '8', '8', '8');"
                "insert into IMAGE_TRACKING2 values ('A1', 'OLDA', '1', '10', '', '0.5', '2010-01-01 00:00:00.000'),"
                " ('A1', 'OLDA', '2', '11', '', '0.5', '2010-01-02 00:00:00.000'),"
                " ('A1', 'OLDA', '3', '12', '', '', '2010-01-03 00:00:00.000'),"
                " ('B1', 'OLDA', '1', '1', '', '1', '2010-01-04 00:00:00.000'),"
                " ('B1', 'OLDA', '2', '2', '', '1', '2010-01-05 00:00:00.000'),"
                " ('A2', 'OLDB', '5', '5', '', '', '2010-01-06 00:00:00.000'),"
                " ('A2', 'OLDB', '6', '6', '', '', '2010-01-07 00:00:00.000'),"
                " ('A3', 'OLDC', '9', '9', '', '', '2010-01-08 00:00:00.000');")
                .arg(m_photos.path()));
    }
    // What a run leaves in a catalogue, by names and values rather than generated numbers.
    static QString contents(const QSqlDatabase &db) {
        // Every query orders on every column it selects, so the text does not depend on insertion
        // order or on generated ids.
        QStringList out;
        for (const char *sql : {
                 "select SESSION_NAME from SESSIONS order by 1",
                 "select s.SESSION_NAME, i.MD5 from IMAGE_SESSION i join SESSIONS s on s.id = i.session_id order by 1, 2",
                 "select MD5, FullName from IMAGES order by 1, 2",
                 "select STOCKNAME from STOCK order by 1",
                 "select t.STOCKNAME, i.MD5, i.STATE_ID, i.UPLOAD_COMMENT, i.UPLOAD_DATE, i.IMAGE_ID from IMAGE_STOCK i"
                 " join STOCK t on t.STOCK_ID = i.STOCK_ID order by 1, 2",
                 "select t.STOCKNAME, s.DATE_REC, s.MONTHBALANCE, s.TOTALBALANCE, s.MONTHDOWNLOADS, s.TOTALDOWNLOADS,"
                 " s.UPLOADS, s.ACCEPTED, s.REJECTED from STOCKINFO s join STOCK t on t.STOCK_ID = s.STOCK_ID"
                 " order by 1, 2, 3, 4, 5, 6, 7, 8, 9",
                 "select IMAGE_ID, MD5, DATE_REC, DOWNLOADS, VIEWS, EARNINGS from IMAGE_TRACKING2 order by 1, 2, 3, 4, 5, 6",
             }) {
            QSqlQuery q(db);
            EXPECT_TRUE(q.exec(QString::fromLatin1(sql))) << sql;
            out << QStringLiteral("-- ") + QString::fromLatin1(sql);
            while (q.next()) {
                QStringList values;
                // Nulls are written as <null>, so they stay distinct from empty strings in the
                // comparison.
                for (int i = 0; i < q.record().count(); ++i)
                    values << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
                out << QStringLiteral("  ") + values.join(u'|');
            }
        }
        return out.join(u'\n');
    }
    // Like openWizard, but on a catalogue the caller picks, so a run can be compared across
    // separate catalogues.
    std::unique_ptr<TfrmMigrationWizard> wizardOn(TestCatalogue &cat, const QString &file) {
        auto wizard = std::make_unique<TfrmMigrationWizard>(cat.stockDB(), m_finder);
        m_dialogs.FilesToOpen = {file};
        QTest::mouseClick(wizard->Button1, Qt::LeftButton);
        EXPECT_NE(wizard->OldCatalogue(), nullptr);
        return wizard;
    }
};

TEST_F(MigrationRunTest, TheReportStaysWithASummaryAndIsInTheLog) {
    auto wizard = openWizard(fullCatalogue());
    // The wizard is shown, so the checks can tell that the run leaves it open and that Finish
    // closes it.
    wizard->show();
    run(*wizard);
    EXPECT_TRUE(wizard->isVisible());
    // After the run the wizard is on its report page, and Next has become Finish.
    EXPECT_EQ(wizard->PageControl->currentWidget(), wizard->Step2);
    EXPECT_EQ(wizard->btnNext->text(), QStringLiteral("Finish"));
    EXPECT_EQ(wizard->lbComment->text(), QStringLiteral("Migration finished"));
    // 5 agency rows and the 7 figures of the two images found; c.jpg skipped, its figures lost.
    EXPECT_EQ(summary(*wizard), QStringLiteral("Images migrated: 2, skipped: 1, lost: 1. Statistics rows stored: 12. Statistics rows not read: 0."));
    // Every report line, not only those before the summary, must also be in the log.
    const QStringList report = wizard->Memo->toPlainText().split(u'\n');
    EXPECT_TRUE(report.contains(QStringLiteral("Not found. Skiped.")));
    EXPECT_TRUE(report.contains(QStringLiteral("Lost MD5 value OLDC. File not found. Image ID A3")));
    for (const QString &line : report)
        EXPECT_TRUE(m_log.lines().contains(line)) << line.toStdString();
    // Finish closes the dialog with an accepted result.
    QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_EQ(wizard->result(), int(QDialog::Accepted));
}

TEST_F(MigrationRunTest, ASecondRunOrARunAfterCancelEndsAsOneRun) {
    const QString file = fullCatalogue();
    QString once;
    {
        // A separate catalogue gets one complete run. Its contents are the yardstick for every
        // case below.
        TestCatalogue reference;
        // The wizard is a temporary and is destroyed as soon as its run ends.
        run(*wizardOn(reference, file));
        once = contents(reference.db());
    }
    // Checks that the reference holds category sessions, agency statistics and image figures, so
    // the comparisons cover all the steps.
    ASSERT_TRUE(once.contains(QStringLiteral("Sky|")) && once.contains(QStringLiteral("Beta|2010-03-01")) &&
                once.contains(QStringLiteral("B1|")))
        << once.toStdString();
    // Cancel when a step reaches a row: the step's caption and the progress position.
    const struct {
        const char *name;
        const char *cancelIn; // null: the first run is not cancelled
        int at;
        bool sameWizard; // the second run through Back and Next
    } cases[] = {
        {"run twice", nullptr, 0, false},
        {"run, Back, Next", nullptr, 0, true},
        {"cancelled among the images", "Import images and image states", 2, false},
        {"cancelled among the categories", "Import images from categories", 2, false},
        {"cancelled among the agency statistics", "Import stock sites statistics", 2, false},
        {"cancelled among the image figures", "Import each image statistics", 4, true},
    };
    // Each case starts from a fresh catalogue. It runs once, possibly cancelled, then runs again,
    // and must end with the same contents as the single run.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestCatalogue cat;
        auto wizard = wizardOn(cat, file);
        bool cancelled = false;
        // The wizard is the connection's context object, so the slot goes away with the wizard.
        // The slot clicks Next, captioned Cancel during a run, once the named step reaches the
        // given progress value.
        const QMetaObject::Connection cancel =
            QObject::connect(wizard->ProgressBar, &QProgressBar::valueChanged, wizard.get(), [&](int value) {
                if (c.cancelIn && !cancelled && value == c.at && wizard->lbComment->text() == QLatin1String(c.cancelIn)) {
                    cancelled = true;
                    QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
                }
            });
        run(*wizard);
        EXPECT_EQ(cancelled, c.cancelIn != nullptr);
        // Disconnecting first means the second run is never cancelled.
        QObject::disconnect(cancel);
        // The second run either goes Back and then Next on the same wizard, or uses a new wizard
        // on the same catalogue.
        if (c.sameWizard) {
            QTest::mouseClick(wizard->btnPrev, Qt::LeftButton);
            run(*wizard);
        } else {
            wizard = wizardOn(cat, file);
            run(*wizard);
        }
        // Equal contents show that the second run added no duplicate sessions, links, states or
        // statistics.
        EXPECT_EQ(contents(cat.db()).toStdString(), once.toStdString());
        // When the first run finished, the second finds every statistics row already present and
        // stores none.
        if (!c.cancelIn) {
            EXPECT_TRUE(summary(*wizard).endsWith(QStringLiteral("Statistics rows stored: 0. Statistics rows not read: 0."))) << summary(*wizard).toStdString();
        }
    }
}


TEST_F(MigrationWizardTest, CancelStopsBetweenImagesAndKeepsWhatWasStored) {
    QStringList md5s;
    QString rows;
    for (int i = 0; i < 4; ++i) {
        // Four hues 60 degrees apart give four different files, and so four different MD5s.
        md5s << FileMD5(photo(QStringLiteral("%1.jpg").arg(i), QColor::fromHsv(i * 60, 200, 200)));
        rows += QStringLiteral("insert into IMAGES values ('%1', '%2.jpg', 'OLD%2');"
                               "insert into IMAGE_STOCK values ('OLD%2', 0, 1, null, '', '');")
                    .arg(m_photos.path())
                    .arg(i);
    }
    auto wizard = openWizard(oldCatalogue(QStringLiteral("old.dat"),
                                          rows + QStringLiteral("insert into STOCK (STOCK_ID, STOCKNAME) values (0, 'Alpha');")));
    bool backEnabled = true, backVisible = false;
    QString nextCaption;
    // The button states are captured before the cancel click, while the run is still going.
    QObject::connect(wizard->ProgressBar, &QProgressBar::valueChanged, wizard.get(), [&](int value) {
        if (value != 3)
            return; // the third image is about to start
        // During the run Back is shown but disabled.
        backEnabled = wizard->btnPrev->isEnabled();
        backVisible = !wizard->btnPrev->isHidden();
        nextCaption = wizard->btnNext->text();
        QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
    });
    run(*wizard);
    EXPECT_FALSE(backEnabled);
    EXPECT_TRUE(backVisible);
    EXPECT_EQ(nextCaption, QStringLiteral("Cancel"));
    // Only the two images stored before the cancel remain. Cancelling does not undo them.
    EXPECT_EQ(sessionImages(QStringLiteral("Migrated Images")), sorted({md5s[0], md5s[1]}));
    EXPECT_EQ(count(QStringLiteral("IMAGE_STOCK")), 2);
    EXPECT_EQ(count(QStringLiteral("SESSIONS")), 2); // the agency's session; no category step began
    EXPECT_EQ(reportLines(*wizard), QStringList{QStringLiteral("Migration cancelled")});
    // The summary counts only what was stored before the stop.
    EXPECT_EQ(summary(*wizard), QStringLiteral("Images migrated: 2, skipped: 0, lost: 0. Statistics rows stored: 0. Statistics rows not read: 0."));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Migration cancelled")));
    // After a cancel the run counts as ended: Next reads Finish and the wizard is no longer
    // running.
    EXPECT_EQ(wizard->btnNext->text(), QStringLiteral("Finish"));
    EXPECT_FALSE(wizard->Running());
}

TEST_F(MigrationWizardTest, ClosingTheWindowDuringTheRunStopsItFirst) {
    QString rows;
    for (int i = 0; i < 3; ++i) {
        photo(QStringLiteral("%1.jpg").arg(i), QColor::fromHsv(i * 60, 200, 200));
        // The three images have categories only: no agency rows and no agencies.
        rows += QStringLiteral("insert into IMAGES values ('%1', '%2.jpg', 'OLD%2');"
                               "insert into IMAGE_CATEGORY values ('OLD%2', '1');")
                    .arg(m_photos.path())
                    .arg(i);
    }
    auto wizard = openWizard(oldCatalogue(QStringLiteral("old.dat"), rows + QStringLiteral("insert into CATEGORY values ('1', 'Sky');")));
    // The wizard must be shown for the close request to be tested.
    wizard->show();
    bool closedAtOnce = true;
    QObject::connect(wizard->ProgressBar, &QProgressBar::valueChanged, wizard.get(), [&](int value) {
        // The window is closed once, as soon as progress reaches 2 while it is still visible.
        if (value == 2 && wizard->isVisible()) {
            wizard->close();
            // Right after close() the window is still visible. It hides only after the steps have
            // stopped.
            closedAtOnce = !wizard->isVisible();
        }
    });
    run(*wizard);
    EXPECT_FALSE(closedAtOnce); // it waited for the steps
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_EQ(wizard->OldCatalogue(), nullptr); // freed once the steps stopped
    // Exactly one link row was stored before the steps stopped.
    EXPECT_EQ(count(QStringLiteral("IMAGE_SESSION")), 1);
}

TEST_F(MigrationWizardTest, AnErrorEndsTheRunWithOneLogLineAndTheReportSaysWhy) {
    // Errors are routed to the application log, whose lines contain "; sender: ".
    SetExceptionHandler([](const QObject *sender, const std::exception &e) { AppLog->HandleException(sender, e); });
    const QString a = photo(QStringLiteral("a.jpg"), Qt::red);
    // No CATEGORY table: the category step fails on its first image.
    const QString file = oldCatalogue(
        QStringLiteral("old.dat"),
        QStringLiteral("drop table CATEGORY;"
                       "insert into IMAGES values ('%1', 'a.jpg', 'OLDA');"
                       "insert into IMAGE_CATEGORY values ('OLDA', '1');")
            .arg(m_photos.path()));
    auto wizard = openWizard(file);
    wizard->cbCategory->setChecked(true);
    run(*wizard);
    // Clearing the handler keeps it from outliving this test.
    SetExceptionHandler({});
    const QStringList errors = m_log.lines().filter(QStringLiteral("; sender: "));
    // The error is logged once, and its text names the missing table.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("CATEGORY"))) << errors[0].toStdString();
    const QStringList report = reportLines(*wizard);
    // The report holds just one line before the summary: the error and its text.
    ASSERT_EQ(report.size(), 1);
    EXPECT_TRUE(report[0].startsWith(QStringLiteral("Migration stopped by an error: "))) << report[0].toStdString();
    EXPECT_TRUE(report[0].contains(QStringLiteral("CATEGORY"))) << report[0].toStdString();
    EXPECT_EQ(wizard->lbComment->text(), QStringLiteral("Migration stopped by an error"));
    // The image joined Categorized Images before the CATEGORY lookup failed, and the error does
    // not remove it.
    EXPECT_EQ(sessionImages(QStringLiteral("Categorized Images")), QStringList{FileMD5(a)}); // kept
}

} // namespace
