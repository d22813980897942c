// Help, the maker's pages, the support request and the news page fetched from a local server.
#include "MainWindowFixture.h"
#include "SupportText.h"
#include "SystemInfo.h"
#include "TestServers.h"
#include "WebBrowser.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrlQuery>

namespace {

class HelpNewsTest : public MainWindowFixture {
protected:
    void TearDown() override {
        // Nothing but this machine was ever asked for anything.
        for (const QUrl &url : std::as_const(m_urls.Urls)) {
            const bool local = url.isLocalFile() || url.host() == QLatin1String("127.0.0.1");
            const bool placeholder = url.host().endsWith(QLatin1String(".example")) ||
                                     url.path().endsWith(QLatin1String(".example"));
            EXPECT_TRUE(local || placeholder) << url.toString().toStdString();
        }
        MainWindowFixture::TearDown();
    }

    // Writes the ini with the news address and the page length remembered from an earlier run; the
    // window compares a fetched page's length with Size.
    void writeNewsIni(const QString &url, int size) {
        writeIni(QStringLiteral("[MainWindow]\nState=1\n[News]\nURL=%1\nSize=%2\n").arg(url).arg(size).toUtf8());
    }
    // The news tab counts as shown when its tab is visible, not merely when it exists.
    bool newsShown(const TfrmMain &w) const { return w.pc->isTabVisible(w.pc->indexOf(w.tsNews)); }
    // Fires the news timer now and waits until the fetch it started has been handled.
    void runNews(TfrmMain &w) {
        // A zero interval makes the timer fire on the next pass of the event loop; once it is no
        // longer active, any fetch it started is waited for in turn.
        w.NewsTimer->start(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.NewsTimer->isActive(); }, 5000));
        if (w.NewsFetch) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !w.NewsFetch->Running(); }, 20000));
        }
    }
    // Clicks the link whose text is text in the news page.
    void clickNewsLink(TfrmMain &w, const QString &text) {
        // find selects the matching text; the cursor moves one character into it so its rectangle
        // lies inside the link, and the centre of that rectangle is clicked in viewport
        // coordinates.
        QTextCursor c = w.NewsBrowser->document()->find(text);
        ASSERT_FALSE(c.isNull()) << text.toStdString();
        c.setPosition(c.selectionStart() + 1);
        const QPoint at = w.NewsBrowser->cursorRect(c).center();
        QTest::mouseClick(w.NewsBrowser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    // Local HTTP server that serves added files and special paths such as /status/404, /stream/N,
    // /stall and /redirect.
    HttpTestServer m_server;
};

TEST_F(HelpNewsTest, MakerPagesScriptHelpAndHelpPage) {
    auto w = openWindow();
    w->actFAQ->trigger();
    w->actForum->trigger();
    w->actVideoGuide->trigger();
    // The program folder has no script help page: said on screen and in the log, nothing opened.
    const QString scriptHelp = m_dir.file(QStringLiteral("Data/Scripts/Docs/index.html"));
    w->actScriptHelp->trigger();
    // The first trigger finds no page: one message naming the full path, and nothing opened.
    EXPECT_EQ(m_dialogs.Messages, QStringList{QStringLiteral("The script help page is not installed:\n") + scriptHelp});
    EXPECT_EQ(logLines(QStringLiteral("Script help page not found: ") + scriptHelp).size(), 1);
    // Once there, it opens.
    QDir().mkpath(QFileInfo(scriptHelp).absolutePath());
    testfiles::writeAll(scriptHelp, "<html></html>");
    w->actScriptHelp->trigger();
    // The failed trigger added no URL, so the list is the three maker pages in trigger order
    // followed by the script help file.
    const QList<QUrl> expected = {QUrl(QString::fromLatin1(MakerAddresses.FAQ)),
                                  QUrl(QString::fromLatin1(MakerAddresses.Forum)),
                                  QUrl(QString::fromLatin1(MakerAddresses.VideoGuide)), QUrl::fromLocalFile(scriptHelp)};
    EXPECT_EQ(m_urls.Urls, expected);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_urls.Urls[i].scheme(), QStringLiteral("https"));
        EXPECT_TRUE(m_urls.Urls[i].host().endsWith(QStringLiteral(".example")));
    }

    // Starting on the files tab makes the switch to the guide tab visible.
    w->pc->setCurrentWidget(w->tsFiles);
    w->actShowHelp->trigger();
    EXPECT_EQ(w->pc->currentWidget(), w->tsGuide);
    EXPECT_EQ(w->GuideBrowser->source(), QUrl::fromLocalFile(LanguageDir + QStringLiteral("/Help/index.html")));
}

TEST_F(HelpNewsTest, ExtendedLoggingTwiceShowsTheMessageTwice) {
    auto w = openWindow();
    w->actExtendedLogging->trigger();
    w->actExtendedLogging->trigger();
    // The second trigger shows the message again rather than being skipped, and logging stays on.
    EXPECT_EQ(m_dialogs.Messages, QStringList(2, QStringLiteral("Extended logging started.")));
    EXPECT_TRUE(AppLog->ExtendedLogging);
}

TEST_F(HelpNewsTest, SupportRequestOpensAMailWithTheMachinesFacts) {
    auto w = openWindow();
    w->actSupportRequest->trigger();
    ASSERT_EQ(m_urls.Urls.size(), 1);
    const QUrl mail = m_urls.Urls[0];
    EXPECT_EQ(mail.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(mail.path(), QString::fromLatin1(MakerAddresses.SupportMail));
    const QUrlQuery query(mail);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Support request"));
    const QString body = query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
    // Every line break reaches the mail program as CR LF.
    const QString sent = SupportRequestBody(SupportOsText(ReadOsFacts()), SupportProcessorText(ReadProcessorFacts()));
    EXPECT_EQ(body.toStdString(), sent.toStdString());
    EXPECT_EQ(body.count(QStringLiteral("\r\n")), 8);
    EXPECT_TRUE(body.contains(QStringLiteral("Processor: Architecture:") + QSysInfo::currentCpuArchitecture()));
}

TEST(SupportText, LinesOfTheSupportMail) {
    TOsFacts os;
    // A default TOsFacts has its first field false, and the OS text is then empty.
    EXPECT_EQ(SupportOsText(os), QString()); // uname failed
    os = {true, QStringLiteral("Debian GNU/Linux 12 (bookworm)"), QStringLiteral("6.1.0-18-amd64"),
          QStringLiteral("#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1"), QStringLiteral("Linux")};
    EXPECT_EQ(SupportOsText(os), QStringLiteral("Debian GNU/Linux 12 (bookworm) ver 6.1.0-18-amd64 Build #1 SMP "
                                                "PREEMPT_DYNAMIC Debian 6.1.76-1 Platform ID: Linux"));

    TProcessorFacts cpu;
    cpu.Architecture = QStringLiteral("x86_64");
    cpu.PageSize = 4096;
    cpu.Vendor = QStringLiteral("GenuineIntel");
    cpu.ActiveMask = 255;
    cpu.Processors = 8;
    cpu.Model = QStringLiteral("Intel(R) Xeon(R) Processor");
    cpu.Stepping = QStringLiteral("1");
    // Each CPU family maps to its own level suffix; families outside the table, such as 25 and 0,
    // end in " level N".
    const struct {
        int family;
        const char *level;
    } levels[] = {{6, " Intel Pentium 2 processor level"}, {3, " Intel 80386 processor level"},
                  {4, " Intel 80486 processor level"},     {10, " Intel Pentium 6 processor level"},
                  {25, " level 25"},                       {0, " level 0"}};
    for (const auto &l : levels) {
        cpu.Family = l.family;
        EXPECT_EQ(SupportProcessorText(cpu),
                  QStringLiteral("Architecture:x86_64, 4 Kb page size,  OEMID:GenuineIntel, Active Mask:255, 8 processors, "
                                 "Type:Intel(R) Xeon(R) Processor, Revision:1") +
                      QLatin1String(l.level))
            << l.family;
    }
    // The page size is shown in Kb, bytes divided by 1024: 4096 gives 4, 65536 gives 64.
    cpu.PageSize = 65536;
    EXPECT_TRUE(SupportProcessorText(cpu).contains(QStringLiteral(", 64 Kb page size, ")));

    // An empty OS text still leaves the "OS Version: " line; the rule is 53 equals signs.
    EXPECT_EQ(SupportRequestBody(QString(), QStringLiteral("P")),
              QStringLiteral("Hello, I have Kalvo Stock 2.2.8 and I would like to report the following issue.\r\n"
                             "\r\n"
                             "Description: \r\n"
                             "\r\n"
                             "Steps to reproduce: \r\n"
                             "\r\n") +
                  QString(53, QLatin1Char('=')) + QStringLiteral("\r\nOS Version: \r\nProcessor: P"));
}

TEST(SupportText, FirstProcessorOfCpuInfo) {
    TProcessorFacts cpu;
    // Only the first processor block is used; the second block's values are ignored, and a flags
    // value that holds a colon of its own does not upset the parse.
    ParseCpuInfo("processor\t: 0\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel\t\t: 33\n"
                 "model name\t: AMD Ryzen 7 5800X 8-Core Processor\nstepping\t: 0\nflags\t\t: fpu: vme\n\n"
                 "processor\t: 1\nvendor_id\t: Other\ncpu family\t: 6\nmodel name\t: Other\nstepping\t: 9\n",
                 cpu);
    EXPECT_EQ(cpu.Vendor, QStringLiteral("AuthenticAMD"));
    EXPECT_EQ(cpu.Family, 25);
    EXPECT_EQ(cpu.Model, QStringLiteral("AMD Ryzen 7 5800X 8-Core Processor"));
    EXPECT_EQ(cpu.Stepping, QStringLiteral("0"));

    // With no vendor or family lines, the fields keep their defaults.
    TProcessorFacts arm; // no vendor or family lines
    ParseCpuInfo("processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n", arm);
    EXPECT_TRUE(arm.Vendor.isEmpty());
    EXPECT_EQ(arm.Family, 0);
}

TEST_F(HelpNewsTest, NewsIsShownWhenItsLengthChangedAndStaysHiddenNextRun) {
    ASSERT_TRUE(m_server.started());
    // The text is UTF-8, so its length in characters is less than its length in bytes; Size is
    // checked against QString::fromUtf8(page).size(), the decoded length.
    const QByteArray page = "<html><body><h1>News</h1><p>Gr\xc3\xbc\xc3\x9f" "e</p></body></html>";
    m_server.addFile(QStringLiteral("news.html"), page);
    // A stored Size of 0 differs from the page's length, so the first run shows the news.
    writeNewsIni(m_server.url(QStringLiteral("/files/news.html")), 0);
    {
        auto w = openWindow();
        EXPECT_FALSE(newsShown(*w));
        runNews(*w);
        EXPECT_TRUE(newsShown(*w));
        EXPECT_EQ(w->pc->currentWidget(), w->tsNews);
        EXPECT_EQ(iniInt(QStringLiteral("News"), QStringLiteral("Size")), QString::fromUtf8(page).size());
        EXPECT_TRUE(w->NewsBrowser->toPlainText().contains(QStringLiteral("Gr\u00fc\u00dfe")));
        w->close();
    }
    // Next run, same page: hidden; the stored length survives the window's own settings.
    auto w = openWindow();
    runNews(*w);
    EXPECT_EQ(m_server.requests().size(), 2);
    EXPECT_FALSE(newsShown(*w));
    EXPECT_EQ(w->pc->currentWidget(), w->tsFiles);
    EXPECT_EQ(iniInt(QStringLiteral("News"), QStringLiteral("Size")), QString::fromUtf8(page).size());
}

TEST_F(HelpNewsTest, NewsThatFailsIsLoggedOnceAndLeavesSizeAlone) {
    ASSERT_TRUE(m_server.started());
    // Each case pairs a news address with a word its single log line must contain: an HTTP error,
    // a body over the size limit, a stall, a redirect to a file, an empty address and a non-web
    // scheme.
    const struct {
        const char *name;
        QString url;
        const char *reason;
    } cases[] = {
        {"not found", m_server.url(QStringLiteral("/status/404")), "404"},
        {"too large", m_server.url(QStringLiteral("/stream/3000000")), "larger than"},
        {"stalled", m_server.url(QStringLiteral("/stall")), "timed out"},
        {"redirect to a file", m_server.url(QStringLiteral("/redirect?to=file%3A%2F%2F%2Fetc%2Fhostname")), "file"},
        {"no address", QString(), "no address"},
        {"not a web address", QStringLiteral("file:///etc/hostname"), "not an http or https address"},
    };
    for (const auto &c : cases) {
        // Size is set to 7 before each case, so any case that wrote the size would show a
        // different value.
        writeNewsIni(c.url, 7);
        // Only this round's log lines are counted.
        m_log.Lines.clear();
        auto w = openWindow();
        // A short total timeout keeps the stalled case to about a second.
        w->NewsFetchOptions.TotalTimeoutMs = 1000;
        runNews(*w);
        const QStringList lines = logLines(QStringLiteral("News page not loaded"));
        ASSERT_EQ(lines.size(), 1) << c.name << "\n" << m_log.Lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines[0].contains(QLatin1String(c.reason))) << c.name << ": " << lines[0].toStdString();
        EXPECT_FALSE(newsShown(*w)) << c.name;
        EXPECT_EQ(iniInt(QStringLiteral("News"), QStringLiteral("Size")), 7) << c.name;
    }
}

TEST_F(HelpNewsTest, NewsPageFetchesNothingItselfAndOpensOnlyWebLinks) {
    ASSERT_TRUE(m_server.started());
    // The page carries a stylesheet, a script, a web image and a file image; none of these may be
    // fetched, and only the web link may open.
    m_server.addFile(QStringLiteral("news.html"),
                     "<html><head><link rel=\"stylesheet\" href=\"/files/style.css\">"
                     "<script>document.location = '/files/evil.html';</script></head><body>"
                     "<img src=\"/files/picture.png\"><img src=\"file:///etc/hostname\">"
                     "<p><a href=\"file:///etc/hostname\">LocalLink</a></p>"
                     "<p><a href=\"/files/more.html\">WebLink</a></p></body></html>");
    writeNewsIni(m_server.url(QStringLiteral("/files/news.html")), 0);
    auto w = openWindow();
    // A large window lays out both links on screen so clicks can reach them.
    w->resize(1200, 900);
    runNews(*w);
    ASSERT_TRUE(newsShown(*w));
    const QString shown = GetBrowserHTML(w->NewsBrowser);

    // The file link opens nothing and is logged once.
    clickNewsLink(*w, QStringLiteral("LocalLink"));
    EXPECT_TRUE(m_urls.Urls.isEmpty());
    EXPECT_EQ(logLines(QStringLiteral("Link not opened")).size(), 1);

    clickNewsLink(*w, QStringLiteral("WebLink"));
    EXPECT_EQ(m_urls.Urls, QList<QUrl>{QUrl(m_server.url(QStringLiteral("/files/more.html")))});

    // Only the page itself was asked for, and the control still shows it.
    EXPECT_EQ(m_server.requests(), QStringList{QStringLiteral("/files/news.html")});
    EXPECT_EQ(GetBrowserHTML(w->NewsBrowser), shown);
    // An empty source shows the HTML was set as content rather than loaded by the browser itself.
    EXPECT_EQ(w->NewsBrowser->source(), QUrl());
}

TEST_F(HelpNewsTest, ClosingTheWindowAbortsAStalledFetch) {
    ASSERT_TRUE(m_server.started());
    writeNewsIni(m_server.url(QStringLiteral("/stall")), 0);
    auto w = openWindow();
    w->NewsTimer->start(0);
    // Waiting until the server has the request makes sure the fetch is under way before the close.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_server.requests().size() == 1; }, 10000));
    ASSERT_TRUE(w->NewsFetch && w->NewsFetch->Running());
    QElapsedTimer t;
    t.start();
    // Closing must stop the fetch quickly and quietly: no failure is logged and no news tab
    // appears.
    w->close();
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(w->NewsFetch->Running());
    // A short wait lets any queued completion of the aborted fetch run before the log is checked.
    QTest::qWait(50);
    EXPECT_TRUE(logLines(QStringLiteral("News page not loaded")).isEmpty());
    EXPECT_FALSE(newsShown(*w));
}

} // namespace
