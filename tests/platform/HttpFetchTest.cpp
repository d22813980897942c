// The background fetch against a local test server: bodies, redirects, and every way a fetch
// fails (status, size, protocol, stall), each ending in one result with its reason.
#include "HttpFetch.h"
#include "TestServers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QThread>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Starts one fetch and waits up to 20 s for its single Finished signal. It returns the result
// carried as that signal's first argument, or a default result when none came (the failed wait is
// already recorded).
THttpFetchResult fetch(const QString &url, const THttpFetchOptions &options = {}) {
    THttpFetch f;
    QSignalSpy spy(&f, &THttpFetch::Finished);
    f.Start(QUrl(url), options);
    EXPECT_TRUE(spy.wait(20000)) << url.toStdString();
    if (spy.isEmpty())
        return {};
    EXPECT_FALSE(f.Running());
    return spy.first().first().value<THttpFetchResult>();
}
} // namespace

TEST(HttpFetch, BodyArrivesWhole_AlsoThroughARedirect) {
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    // The body holds a UTF-8 byte, so it must come back byte for byte.
    const QByteArray page = "<html><body>News \xc3\xa4</body></html>";
    server.addFile(QStringLiteral("news.html"), page);

    const THttpFetchResult direct = fetch(server.url(QStringLiteral("/files/news.html")));
    EXPECT_TRUE(direct.Ok) << direct.Error.toStdString();
    EXPECT_EQ(direct.HttpStatus, 200);
    EXPECT_EQ(direct.Body, page);

    // The target address is percent-encoded so it travels as one query value of the redirect.
    const QString target = QString::fromLatin1(QUrl::toPercentEncoding(server.url(QStringLiteral("/files/news.html"))));
    const THttpFetchResult moved = fetch(server.url(QStringLiteral("/redirect?to=") + target));
    EXPECT_TRUE(moved.Ok) << moved.Error.toStdString();
    EXPECT_EQ(moved.Body, page);
    // FinalUrl is the address the redirect led to, not the one asked for.
    EXPECT_EQ(moved.FinalUrl, QUrl(server.url(QStringLiteral("/files/news.html"))));
}

TEST(HttpFetch, FailuresGiveNoBodyAndAReason) {
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    // One byte over 2 MiB (2097153) with no MaxBytes set, so the body exceeds the limit of 2097152
    // named in the expected reason.
    server.addFile(QStringLiteral("big.html"), QByteArray(2 * 1024 * 1024 + 1, 'x'));
    // Appending an encoded address to this prefix makes the server redirect there, which is used
    // to reach non-http schemes.
    const QString self = server.url(QStringLiteral("/redirect?to="));
    THttpFetchOptions quick;
    // A 500 ms total timeout, so the stall case ends quickly.
    quick.TotalTimeoutMs = 500;
    const struct {
        const char *name;
        QString url;
        THttpFetchOptions options;
        const char *reason;
    } cases[] = {
        {"not found", server.url(QStringLiteral("/status/404")), {}, "404"},
        {"server error", server.url(QStringLiteral("/status/500")), {}, "500"},
        {"too large, with its length", server.url(QStringLiteral("/files/big.html")), {}, "larger than 2097152"},
        {"too large, without a length", server.url(QStringLiteral("/stream/3000000")), {}, "larger than 2097152"},
        {"redirect to a local file", self + QStringLiteral("file%3A%2F%2F%2Fetc%2Fhostname"), {}, "file:///etc/hostname is not an http or https address"},
        {"redirect to ftp", self + QStringLiteral("ftp%3A%2F%2F127.0.0.1%2Fx"), {}, "ftp://127.0.0.1/x is not an http or https address"},
        {"endless redirects", server.url(QStringLiteral("/loop")), {}, "redirects"},
        {"stalled server", server.url(QStringLiteral("/stall")), quick, "timed out"},
        {"nothing listening", QStringLiteral("http://127.0.0.1:1/"), {}, "127.0.0.1"},
        {"not http", QStringLiteral("file:///etc/hostname"), {}, "file:///etc/hostname is not an http or https address"},
    };
    for (const auto &c : cases) {
        const THttpFetchResult r = fetch(c.url, c.options);
        EXPECT_FALSE(r.Ok) << c.name;
        EXPECT_TRUE(r.Body.isEmpty()) << c.name;
        // The reason is matched as a case-insensitive substring of the error text.
        EXPECT_TRUE(r.Error.contains(QLatin1String(c.reason), Qt::CaseInsensitive))
            << c.name << ": " << r.Error.toStdString();
    }
}

TEST(HttpFetch, BodyIntoAFileWithRedirectsOnOrOff) {
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    // JPEG start bytes followed by 70000 filler bytes, 70004 in all.
    const QByteArray picture = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(70000, 'p');
    server.addFile(QStringLiteral("p.jpg"), picture);
    QTemporaryDir dir;
    THttpFetchOptions options;
    options.OutputFile = dir.filePath(QStringLiteral("p.jpg.part"));
    const QString moved = server.url(QStringLiteral("/redirect?to=")) +
                          QString::fromLatin1(QUrl::toPercentEncoding(server.url(QStringLiteral("/files/p.jpg"))));

    const THttpFetchResult followed = fetch(moved, options);
    EXPECT_TRUE(followed.Ok) << followed.Error.toStdString();
    // With OutputFile set, the body goes to the file: Body stays empty and Bytes counts what was
    // written.
    EXPECT_TRUE(followed.Body.isEmpty());
    EXPECT_EQ(followed.Bytes, picture.size());
    QFile written(options.OutputFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), picture);
    written.close();

    options.FollowRedirects = false;
    const THttpFetchResult refused = fetch(moved, options);
    EXPECT_FALSE(refused.Ok);
    // With redirects off, the 302 itself is the result, and it is not a success.
    EXPECT_EQ(refused.HttpStatus, 302);

    // A body over the cap stops as it arrives; the file is the caller's to remove.
    options.FollowRedirects = true;
    // A cap of 65536 against a 200000-byte stream: the fetch fails, and the partial file stays at
    // or under the cap.
    options.MaxBytes = 65536;
    const THttpFetchResult large = fetch(server.url(QStringLiteral("/stream/200000")), options);
    EXPECT_FALSE(large.Ok);
    EXPECT_LE(QFileInfo(options.OutputFile).size(), 65536);
}

TEST(HttpFetch, ASilentServerFailsAtTheLowSpeedLimit) {
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    THttpFetchOptions options;
    // With the total timeout at 0, the stall is ended by the low-speed rule, under 1024 bytes per
    // second for 1000 ms, well within 10 s.
    options.TotalTimeoutMs = 0;
    options.LowSpeedBytesPerSecond = 1024;
    options.LowSpeedTimeMs = 1000;
    QElapsedTimer clock;
    clock.start();
    const THttpFetchResult r = fetch(server.url(QStringLiteral("/stall")), options);
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.Error.contains(QLatin1String("too slow"), Qt::CaseInsensitive)) << r.Error.toStdString();
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST(HttpFetch, AbortStopsAtOnceAndAnnouncesNothing) {
    HttpTestServer server;
    ASSERT_TRUE(server.started());
    THttpFetch f;
    QSignalSpy spy(&f, &THttpFetch::Finished);
    f.Start(QUrl(server.url(QStringLiteral("/stall"))));
    // Waits until the server has seen the request, so Abort meets a fetch that is under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, 10000));
    QElapsedTimer t;
    t.start();
    f.Abort();
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(f.Running());
    QTest::qWait(50);
    // After 50 ms of event handling, Abort has still let no Finished through.
    EXPECT_TRUE(spy.isEmpty());

    // A finished result still on its way is dropped too.
    server.addFile(QStringLiteral("a.html"), "a");
    f.Start(QUrl(server.url(QStringLiteral("/files/a.html"))));
    // Waiting without handling events, so the result stays queued.
    for (int i = 0; i < 500 && server.requests().size() < 2; ++i)
        QThread::msleep(20);
    // Extra sleep so the small fetch can complete and queue its result, which Abort must then
    // discard.
    QThread::msleep(200);
    f.Abort();
    QTest::qWait(50);
    EXPECT_TRUE(spy.isEmpty());

    // Destroying a running fetch joins it.
    auto running = std::make_unique<THttpFetch>();
    running->Start(QUrl(server.url(QStringLiteral("/stall"))));
    // The third request the server has seen is this one, so the fetch is running when it is
    // destroyed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 3; }, 10000));
    // Destroying it while it runs must join its work; the test passes if this returns.
    running.reset();
}
