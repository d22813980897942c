// The upload worker against a real FTP server on 127.0.0.1 (pyftpdlib), with a fresh catalogue
// per case.
#include "FtpTestServer.h"
#include "FtpProxy.h"
#include "FtpTexts.h"
#include "IniFile.h"
#include "SecretStore.h"
#include "StockDB.h"
#include "TestSupport.h"
#include "UploadRows.h"
#include "uDM.h"
#include "uFTP.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// These match the default login in FtpServerOptions, so a default test server accepts every agency
// that keeps these fields.
const QString User = QStringLiteral("kalvo");
const QString Password = QStringLiteral("Secr3t-Pa55word");

// The defaults describe an agency on the loopback address that uses the "upload" folder. Tests
// change single fields with designated initializers and usually only set the port.
struct AgencyLogin {
    QString host = QStringLiteral("127.0.0.1");
    int port = 21;
    QString login = User;
    QString password = Password;
    QString folder = QStringLiteral("upload");
    // An earlier upload found that the server answers SIZE for a file that is there, so its "no
    // such file" frees a name.
    bool sizeAnswers = true;
};

class UploadTest : public ::testing::Test {
protected:
    // StockDBPro is swapped for the fixture's catalogue and put back in TearDown, so the worker's
    // catalogue calls reach this test's database. The first retry delay, 0.05 s, is the one the
    // "reset once" case expects in its log line.
    void SetUp() override {
        m_previousDB = StockDBPro;
        StockDBPro = &cat.stockDB();
        // Short waits before the further attempts, so a busy server costs the test little.
        TIniFile(cat.dir().file(QStringLiteral("KalvoStock.ini")))
            .WriteString(QStringLiteral("Options"), QStringLiteral("FTPRetryDelays"), QStringLiteral("0.05,0.1,0.2"));
    }
    void TearDown() override { StockDBPro = m_previousDB; }

    // The agency is found again by its name, so the name must be unique within a test; that is why
    // table tests pass each case name. Recording a SIZE answer for the agency's server tells the
    // worker that a "no such file" reply to SIZE can be believed.
    int addAgency(const AgencyLogin &a, const QString &name = QStringLiteral("Agency")) {
        TStock s;
        s.STOCKNAME = name;
        s.FTPURL = a.host;
        s.FTPPORT = a.port;
        s.LOGIN = a.login;
        s.PASSWRD = a.password;
        s.INITIALFOLDER = a.folder;
        s.ENABLED = true;
        s.FTPENABLED = true;
        cat.stockDB().AddStock(s);
        const int id = cat.stockDB().FindStock(name);
        if (a.sizeAnswers)
            cat.stockDB().RecordFtpAnswer(id, FtpServerOf(s), QStringLiteral("SIZE"));
        return id;
    }

    // An image file in the catalogue, ready to upload (state 2) at the agency.
    std::shared_ptr<TImageData> addImage(const QString &name, const QByteArray &bytes, int stockId) {
        // The image is written into the fixture's file folder and entered in IMAGES and in
        // IMAGE_STOCK with state 2, under the MD5 of the bytes actually written.
        auto image = std::make_shared<TImageData>();
        image->FileName = name;
        image->FilePath = m_files.path() + QLatin1Char('/');
        image->FullName = m_files.filePath(name);
        testfiles::writeAll(image->FullName, bytes);
        image->FileSize = bytes.size();
        image->MD5 = FileMD5(image->FullName);
        cat.exec(QStringLiteral("insert into IMAGES (MD5, FileName, FullName, FileSize) values (?, ?, ?, ?)"),
                 {image->MD5, name, image->FullName, image->FileSize});
        cat.exec(QStringLiteral("insert into IMAGE_STOCK (MD5, STOCK_ID, STATE_ID) values (?, ?, 2)"),
                 {image->MD5, stockId});
        return image;
    }

    // This mirrors what the upload queue does before it starts a worker: it binds the worker to
    // the row, gives it slot 0 and reads who owns any file of that name on the server.
    std::unique_ptr<TXFTP> bind(TRowKey row) {
        auto worker = std::make_unique<TXFTP>();
        worker->AssignItem(rows, row);
        worker->SetIndex(0);
        // What the queue reads before it starts a worker.
        worker->ReadRemoteOwner(cat.stockDB());
        return worker;
    }

    // Starts the worker, starts it again whenever its row waits for the queue (as the queue
    // would), and waits until it has ended and every queued call has landed.
    void runToEnd(TXFTP &worker, int timeoutMs = 60000) {
        // The spy exists before the first start, so an Ended sent at once is not missed. Every 5
        // ms the loop starts the worker again if its row is back to Ready, which is the wait
        // between attempts. After Ended, wait() joins the thread and processEvents delivers the
        // calls it queued for the main thread.
        QSignalSpy ended(&worker, &TXFTP::Ended);
        ASSERT_TRUE(worker.StartAttempt());
        QElapsedTimer t;
        t.start();
        while (ended.isEmpty() && t.elapsed() < timeoutMs) {
            QTest::qWait(5);
            if (worker.CanStart() && rows.Text(worker.RowKey(), TUploadRows::ColStatus) == ftptext::Ready)
                worker.StartAttempt();
        }
        ASSERT_FALSE(ended.isEmpty()) << "worker did not end";
        worker.wait();
        QCoreApplication::processEvents();
    }

    // STATE_ID 2 means waiting to upload and 3 means Pending, the state set after a successful
    // upload; a missing row reads as 0.
    int state(const QString &md5, int stockId) {
        return cat.scalar(QStringLiteral("select STATE_ID from IMAGE_STOCK where MD5 = ? and STOCK_ID = ?"),
                          {md5, stockId})
            .toInt();
    }
    // This returns the raw QVariant so that callers can tell a null UPLOAD_DATE from a set one.
    QVariant uploadDate(const QString &md5, int stockId) {
        return cat.scalar(QStringLiteral("select UPLOAD_DATE from IMAGE_STOCK where MD5 = ? and STOCK_ID = ?"),
                          {md5, stockId});
    }
    // Only the worker's own lines are kept, the ones that start with its "[FTP thread " prefix;
    // other log output is dropped.
    QStringList workerLines() const {
        QStringList out;
        for (const QString &l : log.lines())
            if (l.startsWith(QStringLiteral("[FTP thread ")))
                out << l;
        return out;
    }

    TestCatalogue cat;
    CapturedLog log;
    TUploadRows rows;
    QTemporaryDir m_files;
    TStockDBPro *m_previousDB = nullptr;
};

// Each byte depends on its position in a way that does not repeat within short blocks, so a lost,
// doubled or shifted block shows up as a content mismatch.
QByteArray pattern(qsizetype size) {
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return b;
}
} // namespace

// A plain upload: the expected worker lines run in order from host and user through login, folder
// change, transfer and checksum to the state update.
TEST_F(UploadTest, HappyPathUploadsVerifiesAndRecordsPending) {
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    // The agency's default folder is "upload", and it has to exist on the server; without it the
    // worker would end with "Folder missing".
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency({.port = server.port()});
    // 300000 bytes is more than one data buffer, so the progress goes through several steps before
    // 100 %.
    const QByteArray bytes = pattern(300000);
    const auto image = addImage(QStringLiteral("sunset.jpg"), bytes, stock);
    const TRowKey row = rows.AddRow(stock, image, QStringLiteral("Agency"));
    auto worker = bind(row);
    EXPECT_EQ(rows.Text(row, TUploadRows::ColStatus), QLatin1String("Ready!"));

    // The spy is created after binding, so the "Ready!" set at binding is not in it and the first
    // status recorded is "Connecting...".
    QSignalSpy statuses(&rows, &TUploadRows::RowTextChanged);
    runToEnd(*worker);

    EXPECT_EQ(testfiles::readAll(server.file(QStringLiteral("upload/sunset.jpg"))), bytes);
    const QString p = QStringLiteral("[FTP thread sunset.jpg to Agency]: ");
    const QStringList expected{p + QStringLiteral("127.0.0.1"),
                               p + User,
                               p + QStringLiteral("Connected"),
                               p + QStringLiteral("Login done"),
                               p + QStringLiteral("Initial folder: upload"),
                               p + QStringLiteral("Start uploading"),
                               p + QStringLiteral("Uploaded"),
                               p + QStringLiteral("Verifying..."),
                               p + QStringLiteral("Verified"),
                               p + QStringLiteral("Set pending state"),
                               p + QStringLiteral("State updated")};
    EXPECT_EQ(workerLines(), expected);
    EXPECT_EQ(state(image->MD5, stock), 3);
    EXPECT_TRUE(uploadDate(image->MD5, stock).isValid());
    EXPECT_FALSE(uploadDate(image->MD5, stock).toString().isEmpty());
    EXPECT_EQ(rows.Text(row, TUploadRows::ColStatus), QLatin1String("Success!"));
    EXPECT_EQ(rows.Text(row, TUploadRows::ColState), QLatin1String("Pending"));

    // RowTextChanged carries the row key, the column and the text, in that order; only the status
    // column is kept.
    QStringList seen;
    for (const QList<QVariant> &args : statuses)
        if (args.at(1).toInt() == TUploadRows::ColStatus)
            seen << args.at(2).toString();
    // The start of the sequence is fixed, the middle holds the percentages, and the last three
    // statuses end the run.
    ASSERT_GE(seen.size(), 6);
    EXPECT_EQ(seen.mid(0, 4), (QStringList{QStringLiteral("Connecting..."), QStringLiteral("Prepare uploading..."),
                                           QStringLiteral("Starting..."), QStringLiteral("Start...")}));
    EXPECT_TRUE(seen.contains(QStringLiteral("100 %")));
    EXPECT_EQ(seen.mid(seen.size() - 3), (QStringList{QStringLiteral("Verifying..."), QStringLiteral("Verified"),
                                                      QStringLiteral("Success!")}));
    // The checksum went by the strongest command the server offers.
    EXPECT_TRUE(server.commands().contains(QStringLiteral("XSHA1 sunset.jpg")));
}

// Each server fault ends the row with a status that names it, the server's reply behind it,
// the state recorded only for a real upload, and nothing of this upload left on the server.
TEST_F(UploadTest, EachServerFaultGivesItsStatus) {
    // What the remote photo.jpg must be after a case: Sent holds this upload's bytes, Gone is
    // absent, Older is the five-byte "older" left untouched, and Partial is the first 1000 bytes
    // that the server kept.
    enum class Remote { Sent, Gone, Older, Partial };
    // The trailing fields have defaults, so most rows stop after remote. A row that sets folder or
    // olderCopy must also spell out every field before it.
    struct Case {
        const char *name;
        FtpServerOptions server;
        const char *status;
        const char *stateText;
        const char *logLine; // a line the program log must hold
        const char *detail;  // what the row's tooltip must hold, or ""
        bool recorded;
        Remote remote;
        bool closedPort = false;
        QString password = Password;
        QString folder = QStringLiteral("upload");
        bool olderCopy = false;     // a file of that name is on the server
        bool olderIsThisImage = false;
        qsizetype size = 300000; // larger than the socket buffers: the server breaks off the data
    };
    // Status texts end with the agency name, which is the case name, for example "Disk full or
    // write failed at disk full".
    const Case cases[] = {
        {"bad password", {}, "Login failed", "Upload failed", "Login failed: 530", "530 ", false, Remote::Gone,
         false, QStringLiteral("wrong-password")},
        {"closed port", {}, "Connection failed", "Upload failed", "Connection failed: ", "", false, Remote::Gone, true},
        {"always busy", ServerWith([](auto &o) { o.busy = true; }), "Server busy", "Upload failed",
         "Server busy: 421 Too many connections", "421 Too many connections", false, Remote::Gone},
        // ProFTPD with MaxClients answers the password with 530: a full server, not a wrong password.
        {"full at login once", ServerWith([](auto &o) { o.busyLogins = 1; }), "Success!", "Pending",
         "Server busy: 530 Sorry, the maximum number of allowed clients (1) are already connected.", "", true,
         Remote::Sent},
        {"full at every login", ServerWith([](auto &o) { o.busyLogins = 100; }), "Server busy", "Upload failed",
         "Trying again in", "530 Sorry, the maximum number of allowed clients (1) are already connected.", false,
         Remote::Gone},
        {"always reset", ServerWith([](auto &o) { o.resetConnections = 100; }), "Connection lost", "Upload failed",
         "Connection lost: ", "", false, Remote::Gone},
        {"reset once", ServerWith([](auto &o) { o.resetConnections = 1; }), "Success!", "Pending",
         "Trying again in 0.05 s", "", true, Remote::Sent},
        // A row not verified says why, in the log and its tooltip.
        {"no checksum command", ServerWith([](auto &o) { o.checksums = QStringLiteral("off"); }), "Success!", "Pending",
         "Not verified: the server offers no checksum command (XSHA1, XMD5, XCRC); only the sizes could be compared, "
         "and they match",
         "Not verified: the server offers no checksum command", true, Remote::Sent},
        {"XSHA1 refused", ServerWith([](auto &o) { o.checksums = QStringLiteral("no-xsha1"); }), "Success!", "Pending",
         "XSHA1 failed: 502 Command not implemented.", "", true, Remote::Sent},
        {"no checksum answered", ServerWith([](auto &o) { o.checksums = QStringLiteral("error"); }),
         "Success (not verified)", "Pending", "Not verified: the server answered none of XSHA1, XMD5, XCRC",
         "Not verified: the server answered none of XSHA1, XMD5, XCRC; only the sizes could be compared, and they match",
         true, Remote::Sent},
        {"no checksum, no size", ServerWith([](auto &o) {
             // With every checksum command failing and SIZE refused, the worker has no way to
             // compare anything, which gives the weakest success.
             o.checksums = QStringLiteral("error");
             o.sizeOffset = -1; // SIZE of what was sent is refused
         }),
         "Success (not verified)", "Pending", "Not verified: the server answered none of XSHA1, XMD5, XCRC; the server "
         "did not give the file's size either",
         "", true, Remote::Sent},
        // The server holds a file of another size than was sent: it goes.
        {"wrong size", ServerWith([](auto &o) { o.sizeOffset = 1; }), "Not verified", "Upload failed",
         "Verification failed: the uploaded file differs (SIZE 300011, here 300010 bytes)", "SIZE 300011, here 300010",
         false, Remote::Gone},
        {"wrong hash", ServerWith([](auto &o) { o.checksums = QStringLiteral("wrong"); }), "Not verified", "Upload failed",
         "Verification failed: the uploaded file differs", "differs", false, Remote::Gone},
        {"same name, another image", {}, "Another image named photo.jpg is already at same name, another image",
         "Upload failed", "Another image named photo.jpg is already at same name, another image: it was left as it is",
         "", false, Remote::Older, false, Password, QStringLiteral("upload"), true},
        {"own copy, DELE refused", ServerWith([](auto &o) { o.refuseDele = true; }), "Success!", "Pending",
         "Can't delete photo.jpg file", "", true, Remote::Sent, false, Password, QStringLiteral("upload"), true, true},
        {"store refused", ServerWith([](auto &o) { o.readOnly = true; }), "Upload refused", "Upload failed",
         "Server reply: 550 Not enough privileges.", "550 Not enough privileges.", false, Remote::Gone},
        {"missing initial folder", {}, "Folder missing", "Upload failed",
         "Can't change to initial folder no/such/folder: 550", "550 ", false, Remote::Gone, false, Password,
         QStringLiteral("no/such/folder")},
        {"disk full", ServerWith([](auto &o) { o.diskFullAfter = 1000; }), "Disk full or write failed at disk full",
         "Upload failed", "Deleted the partial file photo.jpg", "452 Insufficient storage space", false, Remote::Gone},
        {"disk full at the last byte", ServerWith([](auto &o) { o.diskFullAfter = 300000; }),
         "Disk full or write failed at disk full at the last byte", "Upload failed",
         "Deleted the partial file photo.jpg", "452 Insufficient storage space", false, Remote::Gone},
        // The three servers' own words for a full disk, each a 451 while the data still flows.
        {"vsftpd disk full", ServerWith([](auto &o) {
             // The 8 MiB size keeps data flowing after the 451 arrives at 1000 bytes, so the reply
             // comes during the transfer and not after it.
             o.diskFullAfter = 1000;
             o.diskFullReply = QStringLiteral("451 Failure writing to local file.");
         }),
         "Disk full or write failed at vsftpd disk full", "Upload failed",
         "Server reply: 451 Failure writing to local file.", "451 Failure writing to local file.", false,
         Remote::Gone, false, Password, QStringLiteral("upload"), false, false, 8 << 20},
        {"ProFTPD disk full", ServerWith([](auto &o) {
             // ProFTPD's wording carries the file name, and the tooltip must show it unchanged.
             o.diskFullAfter = 1000;
             o.diskFullReply = QStringLiteral("451 photo.jpg: Input/output error");
         }),
         "Disk full or write failed at ProFTPD disk full", "Upload failed",
         "Server reply: 451 photo.jpg: Input/output error", "451 photo.jpg: Input/output error", false, Remote::Gone,
         false, Password, QStringLiteral("upload"), false, false, 8 << 20},
        // pure-ftpd says why on the first line of two: both reach the tooltip and the log.
        {"pure-ftpd disk full", ServerWith([](auto &o) {
             // The two-line reply must reach the tooltip whole, and the log must hold its last
             // line.
             o.diskFullAfter = 1000;
             o.diskFullReply = QStringLiteral(
                 "451-Error during write to file\n451 0.001 seconds (measured here), 941.54 Mbytes per second");
         }),
         "Disk full or write failed at pure-ftpd disk full", "Upload failed",
         "451 0.001 seconds (measured here), 941.54 Mbytes per second",
         "451-Error during write to file\n451 0.001 seconds (measured here), 941.54 Mbytes per second", false,
         Remote::Gone, false, Password, QStringLiteral("upload"), false, false, 8 << 20},
        // A server that will not list: the file itself is asked for, and what stays unknown is left alone.
        {"listing refused, SIZE finds another image's file", ServerWith([](auto &o) { o.refuseList = true; }),
         "Another image named photo.jpg is already at listing refused, SIZE finds another image's file",
         "Upload failed", "SIZE says photo.jpg is there: 213 5", "", false, Remote::Older, false, Password,
         QStringLiteral("upload"), true},
        {"listing refused, SIZE finds nothing", ServerWith([](auto &o) { o.refuseList = true; }), "Success!", "Pending",
         "Start uploading", "", true, Remote::Sent},
        {"listing and SIZE refused", ServerWith([](auto &o) {
             // With listing, SIZE, MLST and MDTM all refused, the tooltip lists each refusal in
             // the order the worker asked.
             o.refuseList = true;
             o.refuseSize = QStringLiteral("Not enough privileges.");
         }),
         "Cannot check whether photo.jpg is already at listing and SIZE refused", "Upload failed",
         "Cannot check whether photo.jpg is already at listing and SIZE refused, so nothing was sent.",
         "SIZE: 550 Not enough privileges.\nMLST: 550 Not enough privileges.\nMDTM: 550 Not enough privileges.\n"
         "LIST: 550 Not enough privileges.",
         false, Remote::Older, false, Password, QStringLiteral("upload"), true},
        {"connection dropped", ServerWith([](auto &o) { o.dropAfter = 1000; }), "Connection lost", "Upload failed",
         "Deleted the partial file photo.jpg", "", false, Remote::Gone},
        {"disk full, DELE refused", ServerWith([](auto &o) { o.diskFullAfter = 1000; o.refuseDele = true; }),
         "Disk full or write failed at disk full, DELE refused", "Upload failed",
         "The partial file upload/photo.jpg remains on disk full, DELE refused: 550 Deleting is not allowed here.",
         "452 Insufficient storage space", false, Remote::Partial},
    };
    // Every case gets its own server and its own agency; the row model and the catalogue are
    // shared and cleaned at the end of the loop.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FtpTestServer server(c.server);
        ASSERT_TRUE(server.started());
        QDir(server.root()).mkpath(QStringLiteral("upload"));
        const QString remote = server.file(QStringLiteral("upload/photo.jpg"));
        // The case name is appended, so every case has its own bytes and MD5. For "wrong size"
        // this gives 300000 + 10 = 300010 bytes, and sizeOffset 1 makes SIZE answer 300011.
        const QByteArray bytes = pattern(c.size) + c.name;
        // The placeholder "older" is 5 bytes long, which is where "213 5" in the "SIZE finds
        // another image's file" case comes from.
        if (c.olderCopy)
            testfiles::writeAll(remote, "older");
        AgencyLogin a;
        // ClosedPort makes the connect itself fail, so the worker never reaches a login.
        a.port = c.closedPort ? ClosedPort() : server.port();
        a.password = c.password;
        a.folder = c.folder;
        const int stock = addAgency(a, QString::fromLatin1(c.name));
        const auto image = addImage(QStringLiteral("photo.jpg"), bytes, stock);
        // Recording an upload date and the uploaded file makes the catalogue see the server's
        // photo.jpg as this image's own earlier copy, so the worker treats it as its own and not
        // as another image's.
        if (c.olderIsThisImage) {
            cat.stockDB().SetUploadDateNow(stock, image->MD5);
            cat.stockDB().RecordUploadedFile(stock, c.folder, QStringLiteral("photo.jpg"), image->MD5);
        }
        const TRowKey row = rows.AddRow(stock, image, QString::fromLatin1(c.name));
        auto worker = bind(row);
        worker->ReadRemoteOwner(cat.stockDB());
        QStringList seen;
        // The lambda collects every status text of the run. It is disconnected right after,
        // because the row model is shared and later cases would keep adding to this case's list.
        const QMetaObject::Connection watch = QObject::connect(
            &rows, &TUploadRows::RowTextChanged, [&](TRowKey, int column, const QString &text) {
                if (column == TUploadRows::ColStatus)
                    seen << text;
            });
        runToEnd(*worker);
        QObject::disconnect(watch);
        // 100 % stands for a file the server confirmed (a wrong checksum comes after that).
        const bool confirmed = c.remote == Remote::Sent || QLatin1String(c.status) == ftptext::NotVerified;
        EXPECT_EQ(seen.contains(QStringLiteral("100 %")), confirmed) << seen.join(u',').toStdString();

        EXPECT_EQ(rows.Text(row, TUploadRows::ColStatus), QLatin1String(c.status));
        EXPECT_EQ(rows.Text(row, TUploadRows::ColState), QLatin1String(c.stateText));
        EXPECT_TRUE(log.contains(QStringLiteral("[FTP thread photo.jpg to %1]: ").arg(QLatin1String(c.name)) +
                                 QLatin1String(c.logLine)))
            << log.lines().join(QLatin1Char('\n')).toStdString();
        // An empty detail is contained in any text, so rows with "" accept any tooltip.
        EXPECT_TRUE(rows.Text(row, TUploadRows::ColDetail).contains(QLatin1String(c.detail)))
            << rows.Text(row, TUploadRows::ColDetail).toStdString();
        EXPECT_EQ(state(image->MD5, stock), c.recorded ? 3 : 2);
        // The upload date stays null unless the upload was recorded or the case set it before the
        // run.
        EXPECT_EQ(uploadDate(image->MD5, stock).isNull(), !c.recorded && !c.olderIsThisImage);
        switch (c.remote) {
        case Remote::Sent: EXPECT_EQ(testfiles::readAll(remote), bytes); break;
        case Remote::Gone: EXPECT_FALSE(QFile::exists(remote)); break;
        case Remote::Older: EXPECT_EQ(testfiles::readAll(remote), QByteArray("older")); break;
        case Remote::Partial: EXPECT_EQ(testfiles::readAll(remote), bytes.left(1000)); break;
        }
        // The catalogue knows of a partial file exactly while one is left.
        EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from UPLOAD_PARTIAL where STOCK_ID = ? and FOLDER = ? and "
                                            "FILE_NAME = 'photo.jpg' and MD5 = ?"),
                             {stock, c.folder, image->MD5})
                      .toInt(),
                  c.remote == Remote::Partial ? 1 : 0);
        // Image records are cleared for the next case. Agencies stay, each under its own case
        // name, so their rows do not mix.
        cat.exec(QStringLiteral("delete from IMAGES"));
        cat.exec(QStringLiteral("delete from IMAGE_STOCK"));
    }
}

// Whether a file of the name is there is asked of the name itself: a listing that leaves it out, or
// one this program cannot read, never counts as its absence; a "no such file" counts from a
// command the server answers for a file that is there; what stays unknown is sent over only when
// the user chose to.
TEST_F(UploadTest, PresenceIsAskedOfTheNameItself) {
    enum class There { Nothing, Theirs, Other }; // the folder before: empty, another image's photo.jpg, other.jpg only
    // What the remote photo.jpg holds afterwards: the six-byte "theirs" unchanged, this upload's
    // bytes, or nothing.
    enum class After { Theirs, Sent, Nothing };
    // An empty status stands for the "Cannot check" text, and the taken prefix stands for the
    // "name taken" text; both are built with the agency name when they are compared.
    struct Case {
        const char *name;
        FtpServerOptions server;
        There there;
        bool sizeAnswers; // an earlier upload found that SIZE answers for a file that is there
        const char *status; // "" for "Cannot check whether photo.jpg is already at <case>"
        const char *logLine;
        After after;
        bool sendIfUnknown = false;
    };
    // With SIZE, MLST and MDTM all refused, only the listing in the given format can tell whether
    // photo.jpg is there.
    const auto refusedCommands = [](const char *form) {
        FtpServerOptions o;
        o.refuseSize = QStringLiteral("Not enough privileges.");
        o.listingFormat = QString::fromLatin1(form);
        return o;
    };
    // This prefix is compared by content, so a row marks "name taken" by giving exactly this text.
    const char *const taken = "Another image named photo.jpg is already at ";
    const Case cases[] = {
        // Listings that leave the file out: SIZE finds it.
        {"empty listing", ServerWith([](auto &o) { o.emptyListing = true; }), There::Theirs, false, taken,
         "SIZE says photo.jpg is there: 213 6", After::Theirs},
        {"hidden file", ServerWith([](auto &o) { o.hide = QStringLiteral("*.jpg"); }), There::Theirs, false, taken,
         "SIZE says photo.jpg is there: 213 6", After::Theirs},
        {"empty listing, SIZE never seen answering", ServerWith([](auto &o) { o.emptyListing = true; }), There::Nothing,
         false, "", "LIST: nothing listed", After::Nothing},
        // Where the server answers none of SIZE, MLST and MDTM, a listing read whole decides.
        {"ISO dates", refusedCommands("iso"), There::Theirs, true, taken, "The listing shows photo.jpg", After::Theirs},
        {"day before month", refusedCommands("day-first"), There::Theirs, true, taken, "The listing shows photo.jpg",
         After::Theirs},
        {"fact lines", refusedCommands("facts"), There::Theirs, true, taken, "The listing shows photo.jpg",
         After::Theirs},
        {"French month names", refusedCommands("french"), There::Theirs, true, "", "LIST: 1 line(s) not understood",
         After::Theirs},
        {"ISO dates, other file", refusedCommands("iso"), There::Other, true, "Success!",
         "The listing does not show photo.jpg, and every line of it was read", After::Sent},
        {"fact lines, other file", refusedCommands("facts"), There::Other, true, "Success!",
         "The listing does not show photo.jpg, and every line of it was read", After::Sent},
        {"French month names, other file", refusedCommands("french"), There::Other, true, "",
         "LIST: 1 line(s) not understood", After::Nothing},
        // A refusal worded as "no such file" frees the name once SIZE is known to answer.
        {"ProFTPD's words", {}, There::Nothing, true, "Success!", "Start uploading", After::Sent},
        {"vsftpd's words", ServerWith([](auto &o) { o.missingReply = QStringLiteral("Could not get file size."); }),
         There::Nothing, true, "Success!", "Start uploading", After::Sent},
        {"other words", ServerWith([](auto &o) { o.missingReply = QStringLiteral("File not found"); }), There::Nothing,
         true, "Success!", "Start uploading", After::Sent},
        {"vsftpd's words, SIZE never seen answering",
         ServerWith([](auto &o) {
             o.missingReply = QStringLiteral("Could not get file size.");
             o.refuseList = true;
         }),
         There::Nothing, false, "", "SIZE: 550 Could not get file size.", After::Nothing},
        {"vsftpd's words, SIZE answers for a listed file",
         ServerWith([](auto &o) { o.missingReply = QStringLiteral("Could not get file size."); }), There::Other, false,
         "Success!", "SIZE answers for other.jpg, which is there, and says photo.jpg is not there", After::Sent},
        // An upload-only account: nothing tells, so nothing is sent unless the user chose to.
        {"upload-only account", ServerWith([](auto &o) { o.uploadOnly = true; }), There::Nothing, false, "",
         "LIST: 550 Not enough privileges.", After::Nothing},
        {"upload-only account, sent as chosen", ServerWith([](auto &o) { o.uploadOnly = true; }), There::Nothing, false,
         "Success (not verified)", "Sent as the user chose, replacing any file of that name there: Cannot check", After::Sent,
         true},
    };
    // Each case gets a fresh server and a fresh agency, with the case name as the agency name,
    // which also ends the status texts.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FtpTestServer server(c.server);
        ASSERT_TRUE(server.started());
        QDir(server.root()).mkpath(QStringLiteral("upload"));
        const QString remote = server.file(QStringLiteral("upload/photo.jpg"));
        if (c.there == There::Theirs)
            testfiles::writeAll(remote, "theirs");
        if (c.there == There::Other)
            testfiles::writeAll(server.file(QStringLiteral("upload/other.jpg")), "other");
        AgencyLogin a;
        a.port = server.port();
        // Without a recorded SIZE answer, a "no such file" from SIZE does not free the name, and
        // the case relies on other evidence.
        a.sizeAnswers = c.sizeAnswers;
        const QString agency = QString::fromLatin1(c.name);
        const int stock = addAgency(a, agency);
        // The appended case name gives each case its own content; the "213 6" in the log lines is
        // the length of "theirs".
        const QByteArray bytes = pattern(5000) + c.name;
        const auto image = addImage(QStringLiteral("photo.jpg"), bytes, stock);
        const TRowKey row = rows.AddRow(stock, image, agency);
        auto worker = bind(row);
        // When set, a name whose presence stays unknown is sent anyway, replacing any file of that
        // name.
        worker->SetSendIfPresenceUnknown(c.sendIfUnknown);
        runToEnd(*worker);

        const QString status = rows.Text(row, TUploadRows::ColStatus);
        // An empty C string has its NUL as its first character, which selects the "Cannot check"
        // text.
        if (!*c.status)
            EXPECT_EQ(status, CannotCheckText(QStringLiteral("photo.jpg"), agency));
        else if (QLatin1String(c.status) == QLatin1String(taken))
            EXPECT_EQ(status, NameTakenText(QStringLiteral("photo.jpg"), agency));
        else
            EXPECT_EQ(status, QLatin1String(c.status));
        EXPECT_TRUE(log.contains(QStringLiteral("[FTP thread photo.jpg to %1]: ").arg(agency) + QLatin1String(c.logLine)))
            << log.lines().join(QLatin1Char('\n')).toStdString();
        switch (c.after) {
        case After::Theirs: EXPECT_EQ(testfiles::readAll(remote), QByteArray("theirs")); break;
        case After::Sent: EXPECT_EQ(testfiles::readAll(remote), bytes); break;
        case After::Nothing: EXPECT_FALSE(QFile::exists(remote)); break;
        }
        // No case here may delete anything on the server, whatever it decides about the name.
        EXPECT_EQ(server.commands().filter(QStringLiteral("DELE ")), QStringList());
        EXPECT_EQ(state(image->MD5, stock), c.after == After::Sent ? 3 : 2);
        // A SIZE seen answering for a file that is there is kept for the next upload.
        if (c.there == There::Theirs && !c.server.emptyListing && c.server.hide.isEmpty())
            continue;
        // A SIZE answer is expected on record in three cases: it was recorded before; the log line
        // starts with "SIZE " (a SIZE that answered, while "SIZE: 550" does not match); or the
        // file was sent on an account that may ask SIZE, whose check after the upload gets an
        // answer. For example, the "empty listing" case starts without a record and must end with
        // one.
        const bool seen = c.sizeAnswers || QLatin1String(c.logLine).startsWith(QLatin1String("SIZE ")) ||
                          (c.after == After::Sent && !c.server.uploadOnly && c.server.refuseSize.isEmpty());
        // The record is kept per agency and server, so the stock is read back to form its server
        // key.
        TStock s;
        cat.stockDB().GetStock(stock, s);
        EXPECT_EQ(cat.stockDB().FtpAnswers(stock, FtpServerOf(s)).contains(QStringLiteral("SIZE")), seen);
    }
}

// The digest changes after binding, so the worker still holds the old MD5 when it finishes. The
// file reaches the server, but no IMAGE_STOCK row matches, and the status must be "Not recorded",
// not "Success!".
TEST_F(UploadTest, AnUploadTheCatalogueCannotRecordIsNoSuccess) {
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency({.port = server.port()});
    const auto image = addImage(QStringLiteral("stale.jpg"), pattern(4000), stock);
    const TRowKey row = rows.AddRow(stock, image, QStringLiteral("Agency"));
    auto worker = bind(row);
    // The record moved to another digest after the row was bound.
    cat.stockDB().ChangeImageMD5(image->MD5, QStringLiteral("0123456789abcdef0123456789abcdef"));
    runToEnd(*worker);
    EXPECT_EQ(rows.Text(row, TUploadRows::ColStatus), QLatin1String("Not recorded"));
    EXPECT_TRUE(log.contains(QStringLiteral("[FTP thread stale.jpg to Agency]: stale.jpg reached Agency, but the "
                                            "catalogue holds no record of it to mark as Pending")));
    EXPECT_FALSE(log.contains(QStringLiteral("State updated")));
    // No IMAGE_STOCK row may appear under the old digest, which means marking the image as Pending
    // did not insert a row.
    EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from IMAGE_STOCK where MD5 = ?"), {image->MD5}).toInt(), 0);
}

TEST_F(UploadTest, SecondUploadDeletesThePreviousFileAndKeepsOnlyTheLatestDialogue) {
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency({.port = server.port()});
    const auto image = addImage(QStringLiteral("sunset.jpg"), pattern(20000), stock);
    const TRowKey row = rows.AddRow(stock, image, QStringLiteral("Agency"));
    QString dialogue;
    {
        auto first = bind(row);
        // The dialogue file name is known as soon as the worker is bound, before anything runs.
        dialogue = first->LogFileName();
        runToEnd(*first);
    }
    EXPECT_EQ(QFileInfo(dialogue).fileName(),
              QStringLiteral("(%1) sunset.jpg (Contains password!!!).log").arg(stock));
    EXPECT_EQ(QFileInfo(dialogue).absolutePath(), QDir(GetLogDir()).absolutePath());
    ASSERT_TRUE(QFile::exists(dialogue));

    // The first upload set the state to 3, so it goes back to 2 to make the image ready for a
    // second upload.
    cat.exec(QStringLiteral("update IMAGE_STOCK set STATE_ID = 2"));
    auto second = bind(row);
    // The file on the server is this image's: the catalogue sent it there last.
    second->ReadRemoteOwner(cat.stockDB());
    // Binding a worker again removes the dialogue file of the earlier attempt.
    EXPECT_FALSE(QFile::exists(dialogue)) << "binding drops the older dialogue";
    QSignalSpy statuses(&rows, &TUploadRows::RowTextChanged);
    runToEnd(*second);

    QStringList seen;
    for (const QList<QVariant> &args : statuses)
        seen << args.at(2).toString();
    EXPECT_TRUE(seen.contains(QStringLiteral("Delete previous...")));
    EXPECT_TRUE(log.contains(QStringLiteral("[FTP thread sunset.jpg to Agency]: Delete existing sunset.jpg file")));
    const QStringList commands = server.commands();
    // DELE must come before the last STOR, so the old file is gone before the new one is written.
    const qsizetype dele = commands.indexOf(QStringLiteral("DELE sunset.jpg"));
    ASSERT_GE(dele, 0);
    EXPECT_GT(commands.lastIndexOf(QStringLiteral("STOR sunset.jpg")), dele);
    EXPECT_EQ(rows.Text(row, TUploadRows::ColStatus), QLatin1String("Success!"));

    const QByteArray text = testfiles::readAll(dialogue);
    // One "220" greeting means the file holds only the latest connection.
    EXPECT_EQ(text.count("Recv: 220 "), 1) << "only the latest attempt";
    EXPECT_TRUE(text.contains("Sent: DELE sunset.jpg"));
}

// The port is stored in its raw catalogue form so that text, out-of-range and zero values can be
// tried; each falls back to 21. Blank means empty or whitespace only. The host is checked last
// among blank fields, so it wins, and a missing file wins over every blank field.
TEST_F(UploadTest, BindingShowsBlankFieldsMissingFilesAndPorts) {
    struct Case {
        const char *name;
        const char *login, *password, *host;
        QVariant port; // stored as the catalogue holds it
        bool fileExists;
        const char *status;
        int effectivePort;
    };
    const Case cases[] = {
        {"ready", "u", "p", "h", 2121, true, "Ready!", 2121},
        {"blank user", "  ", "p", "h", 21, true, "Username is blank!", 21},
        {"blank password", "u", " ", "h", 21, true, "Password is blank!", 21},
        {"blank host", "u", "p", "", 21, true, "Host is blank!", 21},
        {"all blank: the last check wins", "", "", "", 21, true, "Host is blank!", 21},
        {"missing file beats a blank field", "u", "", "h", 21, false, "Not found", 21},
        {"missing file", "u", "p", "h", 21, false, "Not found", 21},
        {"port abc", "u", "p", "h", QStringLiteral("abc"), true, "Ready!", 21},
        {"port 70000", "u", "p", "h", 70000, true, "Ready!", 21},
        {"port 0", "u", "p", "h", 0, true, "Ready!", 21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AgencyLogin a;
        a.login = QString::fromLatin1(c.login);
        a.password = QString::fromLatin1(c.password);
        a.host = QString::fromLatin1(c.host);
        const int stock = addAgency(a, QString::fromLatin1(c.name));
        // Writing FTPPORT with SQL skips TStock's integer field, so "abc" reaches the catalogue as
        // text.
        cat.exec(QStringLiteral("update STOCK set FTPPORT = ? where STOCK_ID = ?"), {c.port, stock});
        // The file name includes the stock id, so every case has its own file, and its content is
        // the case name.
        const auto image = addImage(QStringLiteral("b%1.jpg").arg(stock), QByteArray(c.name), stock);
        if (!c.fileExists)
            QFile::remove(image->FullName);
        const TRowKey row = rows.AddRow(stock, image, QString::fromLatin1(c.name));
        auto worker = bind(row);
        EXPECT_EQ(rows.Text(row, TUploadRows::ColStatus), QLatin1String(c.status));
        EXPECT_EQ(rows.Text(row, TUploadRows::ColState), QString()) << "the state text waits for the upload";
        EXPECT_EQ(worker->Port(), c.effectivePort);
    }
    // A row without an image binds the agency only.
    const int stock = addAgency({}, QStringLiteral("no image"));
    const TRowKey row = rows.AddRow(stock, nullptr, QStringLiteral("no image"));
    auto worker = bind(row);
    // With no image there is nothing to check, so the status stays empty.
    EXPECT_EQ(rows.Text(row, TUploadRows::ColStatus), QString());
}

// Proxy kind 1 with a proxy login is refused in the planning test too. The settings are written
// before binding, because binding reads them and shows the refusal there.
TEST_F(UploadTest, UnsupportedProxyKindIsShownAtBinding) {
    {
        TIniFile ini(cat.dir().file(QStringLiteral("KalvoStock.ini")));
        ini.WriteBool(QStringLiteral("FTPProxy"), QStringLiteral("Enabled"), true);
        ini.WriteInteger(QStringLiteral("FTPProxy"), QStringLiteral("ProxyType"), 1);
        ini.WriteString(QStringLiteral("FTPProxy"), QStringLiteral("Login"), QStringLiteral("pu"));
    }
    const int stock = addAgency({});
    const auto image = addImage(QStringLiteral("p.jpg"), "x", stock);
    const TRowKey row = rows.AddRow(stock, image, QStringLiteral("Agency"));
    auto worker = bind(row);
    EXPECT_FALSE(worker->ProxySupported());
    EXPECT_EQ(rows.Text(row, TUploadRows::ColStatus), QLatin1String("Proxy not supported!"));
}

TEST_F(UploadTest, UserAtSiteProxyLogsInThroughTheProxyWithTheKeyringPassword) {
    // The test server plays the proxy: it accepts the composed user name.
    FtpServerOptions options;
    options.logins = {{User + QStringLiteral("@example.org"), Password}};
    FtpTestServer server(options);
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    {
        TIniFile ini(cat.dir().file(QStringLiteral("KalvoStock.ini")));
        ini.WriteBool(QStringLiteral("FTPProxy"), QStringLiteral("Enabled"), true);
        ini.WriteInteger(QStringLiteral("FTPProxy"), QStringLiteral("ProxyType"), 0);
        ini.WriteString(QStringLiteral("FTPProxy"), QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
        ini.WriteInteger(QStringLiteral("FTPProxy"), QStringLiteral("Port"), server.port());
    }
    const int stock = addAgency({.host = QStringLiteral("example.org"), .port = 21});
    const auto image = addImage(QStringLiteral("proxied.jpg"), pattern(1000), stock);
    const TRowKey row = rows.AddRow(stock, image, QStringLiteral("Agency"));
    auto worker = bind(row);
    runToEnd(*worker);
    EXPECT_EQ(rows.Text(row, TUploadRows::ColStatus), QLatin1String("Success!"));
    EXPECT_TRUE(server.commands().contains(QStringLiteral("USER kalvo@example.org")));
}

// An empty file has to show 100 % and never 0 %, the same as PercentText(0, 0).
TEST_F(UploadTest, EmptyFileShowsOneHundredPercent) {
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency({.port = server.port()});
    const auto image = addImage(QStringLiteral("empty.jpg"), QByteArray(), stock);
    const TRowKey row = rows.AddRow(stock, image, QStringLiteral("Agency"));
    auto worker = bind(row);
    QSignalSpy statuses(&rows, &TUploadRows::RowTextChanged);
    runToEnd(*worker);
    QStringList seen;
    for (const QList<QVariant> &args : statuses)
        seen << args.at(2).toString();
    EXPECT_TRUE(seen.contains(QStringLiteral("100 %")));
    EXPECT_FALSE(seen.contains(QStringLiteral("0 %")));
    EXPECT_EQ(rows.Text(row, TUploadRows::ColStatus), QLatin1String("Success!"));
    EXPECT_TRUE(QFile::exists(server.file(QStringLiteral("upload/empty.jpg"))));
}

// At 100 KiB a second, 8 MiB takes about 82 s, so an end well under 50 s shows that the abort cut
// the transfer short. The worker is started with start(), not StartAttempt, and waits until 100000
// bytes have arrived on the server.
TEST_F(UploadTest, AbortStopsTheTransferThenDeletesThePartialFile) {
    FtpServerOptions options;
    options.throttle = 100 * 1024;
    FtpTestServer server(options);
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency({.port = server.port()});
    const auto image = addImage(QStringLiteral("big.jpg"), pattern(8 * 1024 * 1024), stock);
    const TRowKey row = rows.AddRow(stock, image, QStringLiteral("Agency"));
    auto worker = bind(row);
    QSignalSpy ended(worker.get(), &TXFTP::Ended);
    worker->start();
    // Wait until part of the file has reached the server, then stop it.
    const QString remote = server.file(QStringLiteral("upload/big.jpg"));
    QElapsedTimer t;
    t.start();
    while (QFileInfo(remote).size() < 100000 && t.elapsed() < 30000)
        QTest::qWait(20);
    ASSERT_GE(QFileInfo(remote).size(), 100000);
    worker->Abort();
    ASSERT_TRUE(ended.wait(30000));
    worker->wait();
    QCoreApplication::processEvents();

    EXPECT_LT(t.elapsed(), 50000) << "the abort did not wait for the transfer";
    EXPECT_EQ(rows.Text(row, TUploadRows::ColStatus), QLatin1String("Aborted"));
    EXPECT_EQ(rows.Text(row, TUploadRows::ColState), QLatin1String("Upload failed"));
    const QStringList lines = workerLines();
    // The deletion of the partial file is logged right before "Aborted", so the clean-up happens
    // before the worker reports the abort.
    const qsizetype deleted = lines.indexOf(QStringLiteral("[FTP thread big.jpg to Agency]: Deleted"));
    ASSERT_GE(deleted, 0) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.value(deleted + 1), QStringLiteral("[FTP thread big.jpg to Agency]: Aborted"));
    EXPECT_FALSE(QFile::exists(remote));
    const QStringList commands = server.commands();
    // DELE must come after STOR, so the worker removes the partial file itself after stopping the
    // transfer.
    EXPECT_GT(commands.lastIndexOf(QStringLiteral("DELE big.jpg")), commands.indexOf(QStringLiteral("STOR big.jpg")));
    EXPECT_EQ(state(image->MD5, stock), 2);
}

// The password must appear in no log file: the dialogue shows "PASS ****", and neither the program
// log nor any file in the log folder holds the password.
TEST_F(UploadTest, PasswordsReachNoLogAndControlCharactersNoServer) {
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency({.port = server.port()});
    const auto image = addImage(QStringLiteral("secret.jpg"), pattern(4000), stock);
    const TRowKey row = rows.AddRow(stock, image, QStringLiteral("Agency"));
    auto worker = bind(row);
    const QString dialogue = worker->LogFileName();
    runToEnd(*worker);
    ASSERT_EQ(rows.Text(row, TUploadRows::ColStatus), QLatin1String("Success!"));

    const QByteArray text = testfiles::readAll(dialogue);
    EXPECT_TRUE(text.contains("Sent: PASS ****"));
    EXPECT_FALSE(text.contains(Password.toUtf8()));
    EXPECT_FALSE(log.lines().join(QLatin1Char('\n')).contains(Password));
    for (const QString &f : QDir(GetLogDir()).entryList(QDir::Files))
        EXPECT_FALSE(testfiles::readAll(QDir(GetLogDir()).filePath(f)).contains(Password.toUtf8())) << f.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dialogue).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A name with CR LF would smuggle a second command: refused before anything is sent.
    FtpTestServer quiet;
    ASSERT_TRUE(quiet.started());
    const int stock2 = addAgency({.port = quiet.port()}, QStringLiteral("quiet"));
    const auto evil = addImage(QStringLiteral("evil\r\nDELE x.jpg"), "x", stock2);
    const TRowKey evilRow = rows.AddRow(stock2, evil, QStringLiteral("quiet"));
    auto refused = bind(evilRow);
    // Binding still shows "Ready!": the check for control characters happens when the upload
    // starts.
    ASSERT_EQ(rows.Text(evilRow, TUploadRows::ColStatus), QLatin1String("Ready!"));
    runToEnd(*refused);
    EXPECT_EQ(rows.Text(evilRow, TUploadRows::ColStatus), QLatin1String("Error... See the log."));
    EXPECT_TRUE(quiet.commands().isEmpty()) << quiet.commands().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[FTP thread evil??DELE x.jpg to quiet]: File name holds a control character")));
}

// Each worker gets its own slot and a file of its own size, from 200000 to 200002 bytes. Giving
// &rows as the context runs the counting lambda in the main thread, during qWait, because Ended
// comes from the worker threads.
TEST_F(UploadTest, ThreeWorkersAtOnce) {
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency({.port = server.port()});
    std::vector<std::unique_ptr<TXFTP>> workers;
    std::vector<TRowKey> keys;
    std::vector<std::shared_ptr<TImageData>> images;
    int endedCount = 0;
    for (int i = 0; i < 3; ++i) {
        images.push_back(addImage(QStringLiteral("img%1.jpg").arg(i), pattern(200000 + i), stock));
        keys.push_back(rows.AddRow(stock, images.back(), QStringLiteral("Agency")));
        workers.push_back(bind(keys.back()));
        workers.back()->SetIndex(i);
        QObject::connect(workers.back().get(), &TXFTP::Ended, &rows, [&endedCount](TRowKey, int) { ++endedCount; });
    }
    for (auto &w : workers)
        w->start();
    QElapsedTimer t;
    t.start();
    while (endedCount < 3 && t.elapsed() < 60000)
        QTest::qWait(20);
    ASSERT_EQ(endedCount, 3);
    for (auto &w : workers)
        w->wait();
    QCoreApplication::processEvents();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows.Text(keys[i], TUploadRows::ColStatus), QLatin1String("Success!")) << i;
        EXPECT_EQ(testfiles::readAll(server.file(QStringLiteral("upload/img%1.jpg").arg(i))), pattern(200000 + i));
        EXPECT_EQ(state(images[i]->MD5, stock), 3);
    }
}

// The worker is created with new and watched by a QPointer, which becomes null once
// SetFreeOnTerminate has deleted it. Its row is removed before the start, so its updates have
// nowhere to land, while the other row of the same image must stay untouched.
TEST_F(UploadTest, AWorkerWhoseRowIsGoneWritesNowhereAndFreesItself) {
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency({.port = server.port()});
    const auto image = addImage(QStringLiteral("gone.jpg"), pattern(1000), stock);
    const TRowKey row = rows.AddRow(stock, image, QStringLiteral("Agency"));
    const TRowKey other = rows.AddRow(stock, image, QStringLiteral("Agency"));
    QPointer<TXFTP> worker = new TXFTP;
    worker->AssignItem(rows, row);
    worker->ReadRemoteOwner(cat.stockDB());
    worker->SetFreeOnTerminate(true);
    QSignalSpy ended(worker.data(), &TXFTP::Ended);
    rows.RemoveRow(row);
    worker->start();
    ASSERT_TRUE(ended.wait(30000));
    QElapsedTimer t;
    t.start();
    while (worker && t.elapsed() < 5000)
        QTest::qWait(10);
    EXPECT_TRUE(worker.isNull()) << "free on terminate";
    EXPECT_EQ(rows.Text(other, TUploadRows::ColStatus), QString());
    // The upload still sets the catalogue state to 3, although no row shows it.
    EXPECT_EQ(state(image->MD5, stock), 3) << "the catalogue does not depend on the row";
}

// The file is removed after binding showed "Ready!", so the worker has to check the file again at
// the start, before it connects.
TEST_F(UploadTest, AFileGoneBeforeTheStartEndsNotFoundWithoutConnecting) {
    FtpTestServer server;
    ASSERT_TRUE(server.started());
    const int stock = addAgency({.port = server.port()});
    const auto image = addImage(QStringLiteral("moved.jpg"), pattern(100), stock);
    const TRowKey row = rows.AddRow(stock, image, QStringLiteral("Agency"));
    auto worker = bind(row);
    ASSERT_EQ(rows.Text(row, TUploadRows::ColStatus), QLatin1String("Ready!"));
    QFile::remove(image->FullName);
    runToEnd(*worker);
    EXPECT_EQ(rows.Text(row, TUploadRows::ColStatus), QLatin1String("Not found"));
    EXPECT_TRUE(server.commands().isEmpty());
    EXPECT_TRUE(workerLines().isEmpty());
    EXPECT_EQ(state(image->MD5, stock), 2);
}

// The proxy password comes from the secret store under FtpProxySecretKey, not from the ini file.
// The server doubles as a tunnelling HTTP proxy, so CONNECT lines show in its command log.
TEST_F(UploadTest, HttpProxyTunnelsBothConnectionsWithTheKeyringPassword) {
    const QString proxyPassword = QStringLiteral("Proxy-Pa55word");
    FtpServerOptions options;
    options.httpProxy = true;
    options.proxyLogin = {QStringLiteral("pu"), proxyPassword};
    FtpTestServer server(options);
    ASSERT_TRUE(server.started());
    ASSERT_NE(server.proxyPort(), 0);
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    {
        TIniFile ini(cat.dir().file(QStringLiteral("KalvoStock.ini")));
        ini.WriteBool(QStringLiteral("FTPProxy"), QStringLiteral("Enabled"), true);
        ini.WriteInteger(QStringLiteral("FTPProxy"), QStringLiteral("ProxyType"), 7);
        ini.WriteString(QStringLiteral("FTPProxy"), QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
        ini.WriteInteger(QStringLiteral("FTPProxy"), QStringLiteral("Port"), server.proxyPort());
        ini.WriteString(QStringLiteral("FTPProxy"), QStringLiteral("Login"), QStringLiteral("pu"));
    }
    QString error;
    ASSERT_TRUE(cat.secrets().WriteSecret(FtpProxySecretKey(), QStringLiteral("FTP proxy password"), proxyPassword, &error));
    const int stock = addAgency({.port = server.port()});
    const QByteArray bytes = pattern(70000);
    const auto image = addImage(QStringLiteral("tunnel.jpg"), bytes, stock);
    const TRowKey row = rows.AddRow(stock, image, QStringLiteral("Agency"));
    auto worker = bind(row);
    const QString dialogue = worker->LogFileName();
    runToEnd(*worker);

    EXPECT_EQ(rows.Text(row, TUploadRows::ColStatus), QLatin1String("Success!"));
    EXPECT_EQ(testfiles::readAll(server.file(QStringLiteral("upload/tunnel.jpg"))), bytes);
    const QStringList commands = server.commands();
    EXPECT_TRUE(commands.contains(QStringLiteral("CONNECT 127.0.0.1:%1").arg(server.port())));
    // One CONNECT is for the control connection, and at least one more is for a data connection.
    EXPECT_GE(commands.filter(QStringLiteral("CONNECT ")).size(), 2) << "the data connections go through it too";
    const QByteArray text = testfiles::readAll(dialogue);
    EXPECT_TRUE(text.contains("Proxy-Authorization: ****"));
    EXPECT_FALSE(text.contains(proxyPassword.toUtf8()));
    // Basic credentials are the base64 of "user:password", so that form must be absent from the
    // dialogue as well.
    EXPECT_FALSE(text.contains(QByteArray("pu:" + proxyPassword.toUtf8()).toBase64()));
}

// The server dies in the middle of a transfer and comes back: the partial file it kept is this
// image's to replace, and no other image's.
TEST_F(UploadTest, APartialFileLeftByADeadServerIsReplacedByItsImageOnly) {
    // The root is a folder of its own, passed in the options, so it outlives the first server and
    // the restarted server sees the partial file. At 400 KiB a second, 4 MiB takes about 10 s, so
    // the kill after 200000 bytes lands in the middle of the transfer.
    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("upload"));
    FtpServerOptions options;
    options.root = root.path();
    options.throttle = 400 * 1024;
    // The server is held by a unique_ptr so that it can be replaced; assigning a new one destroys
    // the old object.
    auto server = std::make_unique<FtpTestServer>(options);
    ASSERT_TRUE(server->started());
    const int stock = addAgency({.port = server->port()});
    const QByteArray bytes = pattern(4 << 20);
    const auto image = addImage(QStringLiteral("huge1.jpg"), bytes, stock);
    const TRowKey row = rows.AddRow(stock, image, QStringLiteral("Agency"));
    const QString remote = server->file(QStringLiteral("upload/huge1.jpg"));
    {
        auto worker = bind(row);
        worker->ReadRemoteOwner(cat.stockDB());
        QSignalSpy ended(worker.get(), &TXFTP::Ended);
        ASSERT_TRUE(worker->StartAttempt());
        QElapsedTimer t;
        t.start();
        while (QFileInfo(remote).size() < 200000 && t.elapsed() < 30000)
            QTest::qWait(20);
        ASSERT_GE(QFileInfo(remote).size(), 200000);
        // kill gives no reply and no clean-up, so the partial file stays on disk and the worker
        // can only see its connection drop.
        server->kill();
        ASSERT_TRUE(ended.wait(60000));
        worker->wait();
        QCoreApplication::processEvents();
    }
    const QByteArray partial = testfiles::readAll(remote);
    ASSERT_LT(partial.size(), bytes.size());
    EXPECT_EQ(rows.Text(row, TUploadRows::ColStatus), QLatin1String("Connection lost"));
    EXPECT_TRUE(log.contains(QStringLiteral("[FTP thread huge1.jpg to Agency]: The partial file upload/huge1.jpg "
                                            "remains on Agency")));
    // The catalogue keeps the partial file under the image's MD5, and that decides later who may
    // replace it.
    EXPECT_EQ(cat.scalar(QStringLiteral("select MD5 from UPLOAD_PARTIAL where STOCK_ID = ? and FOLDER = 'upload' and "
                                        "FILE_NAME = 'huge1.jpg'"),
                         {stock})
                  .toString(),
              image->MD5);

    options.throttle = 0;
    server = std::make_unique<FtpTestServer>(options);
    ASSERT_TRUE(server->started());
    // The restarted server listens on a new port, so every agency gets that port.
    cat.exec(QStringLiteral("update STOCK set FTPPORT = ?"), {server->port()});

    // Another image under the same name leaves the partial file alone, and says whose it is.
    QTemporaryDir elsewhere;
    const QString otherPath = elsewhere.filePath(QStringLiteral("huge1.jpg"));
    testfiles::writeAll(otherPath, pattern(5000));
    // The second image lives outside the fixture's file folder but has the same file name, so its
    // upload meets the partial file under its own name.
    auto other = std::make_shared<TImageData>();
    other->FileName = QStringLiteral("huge1.jpg");
    other->FullName = otherPath;
    other->MD5 = FileMD5(otherPath);
    cat.stockDB().AddImage(otherPath, other->MD5);
    cat.stockDB().UpdateImageState(stock, other->MD5, 2);
    const TRowKey otherRow = rows.AddRow(stock, other, QStringLiteral("Agency"));
    {
        auto worker = bind(otherRow);
        worker->ReadRemoteOwner(cat.stockDB());
        runToEnd(*worker);
    }
    EXPECT_EQ(rows.Text(otherRow, TUploadRows::ColStatus),
              QLatin1String("Another image named huge1.jpg is already at Agency"));
    EXPECT_TRUE(rows.Text(otherRow, TUploadRows::ColDetail)
                    .contains(QStringLiteral("the partial file an unfinished upload of %1 left").arg(image->FullName)));
    EXPECT_EQ(testfiles::readAll(remote), partial);

    // The image itself replaces its own partial file.
    {
        auto worker = bind(row);
        worker->ReadRemoteOwner(cat.stockDB());
        runToEnd(*worker);
    }
    EXPECT_EQ(rows.Text(row, TUploadRows::ColStatus), QLatin1String("Success!"));
    EXPECT_TRUE(log.contains(QStringLiteral("[FTP thread huge1.jpg to Agency]: Replacing the partial file an unfinished "
                                            "upload of %1 left (this image)")
                                 .arg(image->FullName)));
    EXPECT_EQ(testfiles::readAll(remote), bytes);
    EXPECT_EQ(state(image->MD5, stock), 3);
    // Replacing the partial file clears its record, so no UPLOAD_PARTIAL rows remain.
    EXPECT_EQ(cat.scalar(QStringLiteral("select count(*) from UPLOAD_PARTIAL")).toInt(), 0);
}

// The percentage follows what the server has taken, not what was handed to the connection.
TEST_F(UploadTest, ProgressShowsWhatTheServerAcknowledged) {
    // The server writes 512 KiB a second through a fixed 16 KiB receive buffer, so 1 MiB takes
    // about 2 s and shows many percentages. 16 KiB is about 1.6 % of the file, so the limit of 10
    // points leaves room.
    FtpServerOptions options;
    options.writeRate = 512 * 1024;
    options.dataBuffer = 16 * 1024;
    FtpTestServer server(options);
    ASSERT_TRUE(server.started());
    QDir(server.root()).mkpath(QStringLiteral("upload"));
    const int stock = addAgency({.port = server.port()});
    const qsizetype size = 1 << 20;
    const auto image = addImage(QStringLiteral("steady.jpg"), pattern(size), stock);
    const TRowKey row = rows.AddRow(stock, image, QStringLiteral("Agency"));
    auto worker = bind(row);
    const QString remote = server.file(QStringLiteral("upload/steady.jpg"));
    // How far the row runs ahead of the file on the server: the server's small buffer at most.
    int worstLead = -100;
    QStringList shown;
    QObject::connect(&rows, &TUploadRows::RowTextChanged, [&](TRowKey, int column, const QString &text) {
        if (column != TUploadRows::ColStatus || !text.endsWith(QLatin1String(" %")))
            return;
        shown << text;
        const int percent = text.section(QLatin1Char(' '), 0, 0).toInt();
        // 100 % is left out: by then the server may hold the whole file already, and there is no
        // lead left to measure.
        if (percent < 100)
            worstLead = std::max(worstLead, percent - PercentOf(QFileInfo(remote).size(), size));
    });
    runToEnd(*worker);
    EXPECT_EQ(rows.Text(row, TUploadRows::ColStatus), QLatin1String("Success!"));
    EXPECT_GE(shown.size(), 10) << shown.join(u',').toStdString();
    EXPECT_LE(worstLead, 10) << shown.join(u',').toStdString();
}
