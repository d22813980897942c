// Help, the maker's pages, the news page and the support request.
#include "Main.h"

#include "CommandGuard.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "ProgramDir.h"
#include "SupportText.h"
#include "SystemInfo.h"
#include "WebAddress.h"
#include "WebBrowser.h"
#include "uDM.h"
#include "uLog.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

namespace {
// The INI file that holds the [News] URL and Size keys.
QString settingsPath() { return ProgramPath(QStringLiteral("KalvoStock.ini")); }

// The address is read as Latin-1 text.
void openMakerPage(const char *address) { QDesktopServices::openUrl(QUrl(QString::fromLatin1(address))); }
} // namespace

void TfrmMain::actExtendedLoggingExecute() {
    LogCommand(QStringLiteral("Extended logging"));
    AppLog->SetExtendedLogging(true);
    Dialogs().ShowMessage(GetLangText(QStringLiteral("ExtLogging"), QStringLiteral("Extended logging started.")));
}

void TfrmMain::actShowHelpExecute() {
    LogCommand(QStringLiteral("Help"));
    // Help is loaded from the Help folder of the current LanguageDir and shown on the Guide page.
    GuideBrowser->setSource(QUrl::fromLocalFile(LanguageDir + QStringLiteral("/Help/index.html")));
    pc->setCurrentWidget(tsGuide);
}

void TfrmMain::actScriptHelpExecute() {
    LogCommand(QStringLiteral("Script help"));
    const QString page = ProgramPath(QStringLiteral("Data/Scripts/Docs/index.html"));
    // The program ships no script help: opening a missing file would do nothing visible.
    if (!QFileInfo(page).isFile()) {
        AppLog->Add(QStringLiteral("Script help page not found: ") + page);
        ShowMessage(GetLangText(QStringLiteral("NoScriptHelp"), QStringLiteral("The script help page is not installed:")) +
                    QLatin1Char('\n') + page);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}

void TfrmMain::actFAQExecute() {
    LogCommand(QStringLiteral("FAQ"));
    openMakerPage(MakerAddresses.FAQ);
}

void TfrmMain::actForumExecute() {
    LogCommand(QStringLiteral("Forum"));
    openMakerPage(MakerAddresses.Forum);
}

void TfrmMain::actVideoGuideExecute() {
    LogCommand(QStringLiteral("Video guide"));
    openMakerPage(MakerAddresses.VideoGuide);
}

void TfrmMain::actSupportRequestExecute() {
    LogCommand(QStringLiteral("Support request"));
    // The mail body carries text built from the OS and processor facts.
    const QString body =
        SupportRequestBody(SupportOsText(ReadOsFacts()), SupportProcessorText(ReadProcessorFacts()));
    SendMailTo(QString::fromLatin1(MakerAddresses.SupportMail), QStringLiteral("Support request"), body);
}

// ---- News: fetched once per run, shown when its length differs from the last one shown.
void TfrmMain::NewsTimerTimer() {
    // The timer is stopped first, so the news is tried at most once per run, even when the address
    // is missing or rejected.
    NewsTimer->stop();
    const QString address =
        TIniFile(settingsPath()).ReadString(QStringLiteral("News"), QStringLiteral("URL"), QString()).trimmed();
    if (address.isEmpty()) {
        AppLog->Add(QStringLiteral("News page not loaded: no address in [News] URL"));
        return;
    }
    // The address is parsed in strict mode; any scheme other than http or https is refused. User
    // info is removed from the logged text.
    const QUrl url(address, QUrl::StrictMode);
    if (!IsWebAddress(url)) {
        AppLog->Add(QStringLiteral("News page not loaded: not an http or https address: ") +
                    url.toDisplayString(QUrl::RemoveUserInfo));
        return;
    }
    // The fetch object and its connection are made only once, so a second timer run does not add a
    // second handler.
    if (!NewsFetch) {
        NewsFetch = new THttpFetch(this);
        NewsFetch->setObjectName(QStringLiteral("NewsFetch"));
        // The result may arrive while a command lets events through: never refused.
        connect(NewsFetch, &THttpFetch::Finished, this, [this](const THttpFetchResult &result) {
            GuardEvent(NewsFetch, [this, &result] { NewsFetchFinished(result); });
        });
    }
    NewsFetch->Start(url, NewsFetchOptions);
}

void TfrmMain::NewsFetchFinished(const THttpFetchResult &result) {
    if (!result.Ok) {
        AppLog->Add(QStringLiteral("News page not loaded: ") + result.Error);
        return;
    }
    // The final URL is given as the document's base, so NewsLinkClicked resolves relative links
    // against the address after redirects.
    NewsBrowser->SetDocumentSource(result.Body, result.FinalUrl);
    NewsBrowserNavigateComplete2();
}

void TfrmMain::NewsBrowserNavigateComplete2() {
    const QString html = GetBrowserHTML(NewsBrowser);
    TIniFile ini(settingsPath());
    // Only the length is compared: with 5120 stored and a changed page that is again 5120
    // characters long, the tab stays hidden.
    if (html.size() == ini.ReadInteger(QStringLiteral("News"), QStringLiteral("Size"), 0))
        return;
    // The new size is written to the file before the tab is shown, so the same page length is not
    // shown again on the next run.
    ini.WriteInteger(QStringLiteral("News"), QStringLiteral("Size"), int(html.size()));
    ini.UpdateFile();
    pc->setTabVisible(pc->indexOf(tsNews), true);
    pc->setCurrentWidget(tsNews);
}

void TfrmMain::NewsLinkClicked(const QUrl &link) {
    // Links are resolved against the document's base URL; only http and https targets go to the
    // system browser.
    const QUrl target = NewsBrowser->document()->baseUrl().resolved(link);
    if (IsWebAddress(target))
        QDesktopServices::openUrl(target);
    else
        AppLog->Add(QStringLiteral("Link not opened (not an http or https address): ") +
                    target.toDisplayString(QUrl::RemoveUserInfo));
}

void TfrmMain::StopNews() {
    NewsTimer->stop();
    // NewsFetch is null if the timer never reached the fetch.
    if (NewsFetch)
        NewsFetch->Abort();
}
