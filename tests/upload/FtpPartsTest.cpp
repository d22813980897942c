// The pieces of the upload worker that need no server: progress texts, listings, URLs, the
// dialogue log's masking and rights, and how each proxy kind logs in.
#include "FtpClient.h"
#include "FtpDialogueLog.h"
#include "FtpProxy.h"
#include "FtpTexts.h"
#include "IniFile.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

// Each row gives bytes done, the total and the expected text, and the expected texts show halves
// rounding to the even neighbour: 505/1000 is 50.5 and shows 50 %, 515/1000 is 51.5 and shows 52
// %, 5/1000 is 0.5 and shows 0 %, 15/1000 is 1.5 and shows 2 %, and 25/1000 is 2.5 and shows 2 %.
// A total of zero counts as complete, so 0/0 shows 100 %.
TEST(FtpPercent, RoundsHalvesToEvenAndShowsEmptyFilesAsDone) {
    struct Row { qint64 done, total; const char *text; };
    const Row rows[] = {
        {505, 1000, "50 %"}, {515, 1000, "52 %"}, {0, 0, "100 %"},   {0, 1000, "0 %"},
        {1000, 1000, "100 %"}, {5, 1000, "0 %"},  {15, 1000, "2 %"}, {25, 1000, "2 %"},
        // Past 2 GiB the percentage stays exact.
        {qint64(3) << 31, qint64(6) << 31, "50 %"},
    };
    // Streaming done and total after the check names the failing row in the message, since every
    // row runs through the same assertion.
    for (const Row &r : rows)
        EXPECT_EQ(PercentText(r.done, r.total), QLatin1String(r.text)) << r.done << "/" << r.total;
}

// A line is read when its form is known, else set aside: only a listing read whole tells what a
// folder lacks.
TEST(FtpListing, ReadsTheKnownFormsAndSetsAsideTheRest) {
    // The rows feed both the listing text and the expected results; regularFile is compared only
    // for rows that are read, in the order they were read.
    struct Row {
        const char *line;
        const char *name; // nullptr: the line is not read
        bool regularFile;
    };
    // The read rows cover Unix lines with two blanks inside a name, a symbolic link whose name
    // stops before " -> ", numeric owners, a group column that looks like a date, a missing group
    // column, ISO and full ISO dates, day-before-month dates, fact lines and DOS lines. The rows
    // with a null name must land in Unread word for word.
    const Row rows[] = {
        {"-rw-r--r--   1 owner    group        1234 Dec 12 18:20 sunset.jpg", "sunset.jpg", true},
        {"-rw-r--r--   1 owner    group        1234 Jan  2  2025 with  two blanks.jpg", "with  two blanks.jpg", true},
        {"lrwxrwxrwx   1 owner    group           9 Dec 12 18:20 link.jpg -> sunset.jpg", "link.jpg", false},
        {"-rw-r--r--   1 1000     1000          12 Mar  3 09:05 Sunset.JPG", "Sunset.JPG", true},
        {"drwxr-xr-x   2 Dec      12          4096 Feb 28 10:00 folder", "folder", false},
        {"-rw-r--r--   1 owner          1234 Dec 12 18:20 no group.jpg", "no group.jpg", true},
        {"-rw-r--r--   1 owner    group        1234 2024-12-12 18:20 iso.jpg", "iso.jpg", true},
        {"-rw-r--r--+  1 owner    group        1234 2024-12-12 18:20:05.123456789 +0100 full iso.jpg", "full iso.jpg",
         true},
        {"-rw-r--r--   1 owner    group        1234 12 Dec 18:20 day first.jpg", "day first.jpg", true},
        {"type=file;size=1234;modify=20241212182000; facts.jpg", "facts.jpg", true},
        {"type=dir;modify=20241212182000; a folder", "a folder", false},
        {"Type=cdir;Perm=el; /upload", "/upload", false},
        {"12-12-26  06:00PM       <DIR>          dos folder", "dos folder", false},
        {"12-12-26  06:01PM                 4321 dos.jpg", "dos.jpg", true},
        // Month names of other languages, a bare name, a line cut short, a name alone after facts.
        {"-rw-r--r--   1 owner    group        1234 d\xc3\xa9""c. 12 18:20 french.jpg", nullptr, false},
        {"-rw-r--r--   1 owner    group        1234 Dez 12 18:20 german.jpg", nullptr, false},
        {"-rw-r--r--   1 owner    group        1234 12 \xd0\xb4\xd0\xb5\xd0\xba 18:20 russian.jpg", nullptr, false},
        {"bare-name.jpg", nullptr, false},
        {"-rw-r--r--   1 owner    group        1234", nullptr, false},
        {"; no facts.jpg", nullptr, false},
    };
    // The leading "total 3" line is added to neither names nor unread, so the parser must pass it
    // over silently; a parser that set it aside would fail the Unread comparison.
    QByteArray listing = "total 3\r\n";
    QStringList names, unread;
    std::vector<bool> regular;
    // Lines are joined with CR LF as a server sends them, and the expected names and unread lines
    // keep the order of the rows.
    for (const Row &r : rows) {
        listing += QByteArray(r.line) + "\r\n";
        if (r.name) {
            names << QString::fromUtf8(r.name);
            regular.push_back(r.regularFile);
        } else {
            unread << QString::fromUtf8(r.line);
        }
    }
    // ParseListing takes the raw bytes of the whole listing and splits them into Entries, in the
    // order their lines came, and Unread.
    const TFtpListing read = TFtpClient::ParseListing(listing);
    EXPECT_EQ(read.Names(), names);
    EXPECT_EQ(read.Unread, unread);
    // The loop stops at the shorter of the two lists, so a count mismatch is reported only by the
    // Names comparison above and never reads past the end of either vector.
    for (size_t i = 0; i < read.Entries.size() && i < regular.size(); ++i)
        EXPECT_EQ(read.Entries[i].RegularFile, regular[i]) << read.Entries[i].Name.toStdString();
    // Shows looks only at read entries and matches case-sensitively: "ISO.jpg" is not "iso.jpg",
    // and "french.jpg" sits in Unread, so it is not shown.
    EXPECT_TRUE(read.Shows(QStringLiteral("iso.jpg")));
    EXPECT_FALSE(read.Shows(QStringLiteral("french.jpg")));
    EXPECT_FALSE(read.Shows(QStringLiteral("ISO.jpg")));
    // An empty listing reads whole and shows nothing.
    EXPECT_TRUE(TFtpClient::ParseListing("").Entries.empty());
    EXPECT_TRUE(TFtpClient::ParseListing("").Unread.isEmpty());
}

// Every path segment is percent-encoded on its own, including '#', '?' and '%' in the name. A
// trailing slash on the folder adds no empty segment, and a leading slash becomes "%2F", so
// "/in/box" stays absolute instead of joining the login folder. Non-ASCII letters are encoded as
// their UTF-8 bytes.
TEST(FtpUrl, EncodesEverySegmentAndKeepsAbsoluteFolders) {
    struct Row { const char *folder, *name, *url; };
    const Row rows[] = {
        {"", "a b#?%.jpg", "ftp://h:21/a%20b%23%3F%25.jpg"},
        {"upload", "x.jpg", "ftp://h:21/upload/x.jpg"},
        {"upload/", "x.jpg", "ftp://h:21/upload/x.jpg"},
        {"/in/box", "x.jpg", "ftp://h:21/%2Fin/box/x.jpg"},
        {"/", "x.jpg", "ftp://h:21/%2F/x.jpg"},
        {"ü", "ä.jpg", "ftp://h:21/%C3%BC/%C3%A4.jpg"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(TFtpClient::MakeUrl(QStringLiteral("h"), 21, QString::fromUtf8(r.folder), QString::fromUtf8(r.name)),
                  QByteArray(r.url))
            << r.folder;
    // An IPv6 literal host is put in brackets before the port, and an empty folder and name leave
    // only the root "/".
    EXPECT_EQ(TFtpClient::MakeUrl(QStringLiteral("::1"), 2121, QString(), QString()), QByteArray("ftp://[::1]:2121/"));
}

// CR, LF, tab, DEL and NUL each count as control characters, while blanks and parentheses in a
// name do not.
TEST(FtpNames, ControlCharactersAreRefused) {
    for (const char *bad : {"a\rb.jpg", "a\nb.jpg", "tab\t.jpg", "del\x7f.jpg"})
        EXPECT_TRUE(TFtpClient::HasControlCharacter(QString::fromLatin1(bad))) << bad;
    // NUL is built with QChar(0) because a C string literal would end at that byte.
    EXPECT_TRUE(TFtpClient::HasControlCharacter(QString(QChar(0)) + QStringLiteral("x")));
    EXPECT_FALSE(TFtpClient::HasControlCharacter(QStringLiteral("plain name (1).jpg")));
}

// How real servers refuse a login: a full server is asked again later, a wrong account is not.
TEST(FtpReplies, AFullServerIsToldFromAWrongPassword) {
    // Several replies share the code 530 or 421, so IsBusyRefusal must decide busy against wrong
    // account from the wording of the reply, not from its code.
    const struct {
        const char *reply;
        bool busy;
    } cases[] = {
        {"530 Sorry, the maximum number of allowed clients (1) are already connected.", true}, // ProFTPD
        {"530 Sorry, the maximum number of clients (3) from your host are already connected.", true},
        {"421 There are too many connected users, please try later.", true}, // vsftpd
        {"421 5 users (the maximum) are already logged in, sorry", true},      // pure-ftpd
        {"530 Login incorrect.", false},
        {"530 Login authentication failed", false},
        {"530 Authentication failed.", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TFtpClient::IsBusyRefusal(QString::fromLatin1(c.reply)), c.busy) << c.reply;
    // A multi-line reply opens with "451-" and closes with "451 "; ReplyCode must take 451 from
    // these lines.
    EXPECT_EQ(TFtpClient::ReplyCode({"451-Error during write to file",
                                     "451 0.001 seconds (measured here), 941.54 Mbytes per second"}),
              451);
    // Text with no leading reply code gives 0.
    EXPECT_EQ(TFtpClient::ReplyCode({"no reply here"}), 0);
}

// The file name has the same form as the dialogue files the worker writes in the log folder.
TEST(FtpDialogueLog, MasksPasswordsAndIsPrivate) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("(3) a.jpg (Contains password!!!).log"));
    // An older attempt is left with a world-readable mode, so the test shows that Open truncates
    // the file and sets its mode back to owner-only.
    testfiles::writeAll(path, "older attempt\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    {
        TFtpDialogueLog log;
        log.SetFileName(path);
        log.SetSecrets({QStringLiteral("hunter22"), QStringLiteral("px")});
        ASSERT_TRUE(log.Open());
        // The user name is not a secret and is logged as sent.
        log.Sent("USER kalvo\r\n");
        log.Sent("PASS hunter22\r\n");
        // The lowercase "pass" is masked too, which makes two "PASS ****" lines in all.
        log.Sent("pass hunter22\r\n");
        // "firewall-secret" was never given to SetSecrets, so the ACCT argument is masked because
        // of the command itself.
        log.Sent("ACCT firewall-secret\r\n");
        // The Basic credentials after "Proxy-Authorization:" are masked whole, even though they
        // were not passed to SetSecrets.
        log.Sent("CONNECT h:21 HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
        // Received lines are masked as well: a secret echoed inside a reply becomes "****".
        log.Received("530 Login incorrect for hunter22.\r\n");
        log.Status("no px replaced: too short");
    }
    // The file is read only after the block has destroyed the log, so everything written must be
    // in the file by then.
    const QByteArray text = testfiles::readAll(path);
    EXPECT_FALSE(text.contains("older attempt"));
    EXPECT_FALSE(text.contains("hunter22"));
    EXPECT_FALSE(text.contains("firewall-secret"));
    EXPECT_FALSE(text.contains("dTpw"));
    EXPECT_EQ(text.count("PASS ****"), 2);
    EXPECT_TRUE(text.contains("Sent: USER kalvo"));
    EXPECT_TRUE(text.contains("ACCT ****"));
    EXPECT_TRUE(text.contains("Proxy-Authorization: ****"));
    EXPECT_TRUE(text.contains("Recv: 530 Login incorrect for ****."));
    // Only the permission bits are compared: 0600 is read and write for the owner alone.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// With login, kinds 1, 2, 4 and 8 are refused, and kind 0 works only without a proxy login. Kinds
// 3, 5 and 6 fold the proxy login into the user name and put the proxy password after "@", into
// the account, or after "$". Kind 7 logs in at the site and names an HTTP proxy, and kind 4
// without login and the unknown kind 9 log in at the site directly.
TEST(FtpProxy, EachKindLogsInItsWayOrIsRefused) {
    TFtpProxySettings proxy;
    proxy.Enabled = true;
    proxy.Host = QStringLiteral("proxy.lan");
    proxy.Port = 2121;
    proxy.Login = QStringLiteral("pu");
    proxy.Password = QStringLiteral("pp");
    // Empty strings stand for fields that go unchecked, because unsupported rows skip every check
    // after Supported.
    struct Row {
        int type;
        bool withLogin;
        bool supported;
        const char *host;
        const char *user, *password, *account, *httpProxy;
    };
    const Row rows[] = {
        {0, false, true, "proxy.lan", "u@site:990", "p", "", ""},
        {0, true, false, "", "", "", "", ""},
        {1, true, false, "", "", "", "", ""},
        {2, true, false, "", "", "", "", ""},
        {3, true, true, "proxy.lan", "u@pu@site:990", "p@pp", "", ""},
        {4, false, true, "site", "u", "p", "", ""},
        {4, true, false, "", "", "", "", ""},
        {5, true, true, "proxy.lan", "u@site:990 pu", "p", "pp", ""},
        {6, true, true, "proxy.lan", "u@site:990 pu", "p$pp", "", ""},
        {7, true, true, "site", "u", "p", "", "proxy.lan"},
        {8, true, false, "", "", "", "", ""},
        {9, true, true, "site", "u", "p", "", ""}, // unknown kinds mean no proxy
    };
    for (const Row &r : rows) {
        // Each row starts from a fresh copy, so clearing Login for one row does not reach the next
        // one.
        TFtpProxySettings s = proxy;
        s.ProxyType = r.type;
        if (!r.withLogin)
            s.Login.clear();
        const TFtpLogin l = PlanFtpLogin(QStringLiteral("site"), 990, QStringLiteral("u"), QStringLiteral("p"), s);
        SCOPED_TRACE(r.type);
        // ASSERT stops the whole test at the first wrong Supported, since the fields after it mean
        // nothing for a refused plan.
        ASSERT_EQ(l.Supported, r.supported);
        if (!r.supported)
            continue;
        EXPECT_EQ(l.Host, QLatin1String(r.host));
        // The expected port follows from the host: the proxy host goes with the proxy port 2121,
        // and the site goes with its own port 990.
        EXPECT_EQ(l.Port, l.Host == QLatin1String("proxy.lan") ? 2121 : 990);
        EXPECT_EQ(l.User, QLatin1String(r.user));
        EXPECT_EQ(l.Password, QLatin1String(r.password));
        EXPECT_EQ(l.Account, QLatin1String(r.account));
        EXPECT_EQ(l.HttpProxyHost, QLatin1String(r.httpProxy));
        // Only kind 7 fills the HTTP proxy port and user, and it takes them from the proxy
        // settings.
        if (r.type == 7) {
            EXPECT_EQ(l.HttpProxyPort, 2121);
            EXPECT_EQ(l.HttpProxyUser, QLatin1String("pu"));
        }
    }
    // With the proxy disabled, the plan goes straight to the site whatever the other fields hold.
    proxy.Enabled = false;
    EXPECT_EQ(PlanFtpLogin(QStringLiteral("site"), 21, QStringLiteral("u"), QStringLiteral("p"), proxy).Host,
              QLatin1String("site"));
}

// The first ini file has no Enabled key, so ReadFtpProxySettings must ignore the Host written
// there and return an empty host.
TEST(FtpProxy, SettingsAreReadOnlyWhenEnabledAndKeepNoPassword) {
    TempProgramDir dir(false);
    const QString ini = dir.file(QStringLiteral("KalvoStock.ini"));
    {
        TIniFile f(ini);
        f.WriteString(QStringLiteral("FTPProxy"), QStringLiteral("Host"), QStringLiteral("proxy.lan"));
        f.WriteString(QStringLiteral("FTPProxy"), QStringLiteral("Password"), QStringLiteral("in-the-clear"));
    }
    EXPECT_EQ(ReadFtpProxySettings(ini).Host, QString());
    {
        TIniFile f(ini);
        f.WriteBool(QStringLiteral("FTPProxy"), QStringLiteral("Enabled"), true);
    }
    const TFtpProxySettings s = ReadFtpProxySettings(ini);
    EXPECT_TRUE(s.Enabled);
    EXPECT_EQ(s.Host, QLatin1String("proxy.lan"));
    // Port and ProxyType fall back to 21 and 8 when the ini file does not name them.
    EXPECT_EQ(s.Port, 21);
    EXPECT_EQ(s.ProxyType, 8);
    // A Password written into the ini file is never taken from it, even when the proxy is enabled.
    EXPECT_TRUE(s.Password.isEmpty());
}
