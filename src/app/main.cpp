// The main routine: settings, language, data module, main window, message loop.
#include "CommandGuard.h"
#include "GuardedApplication.h"
#include "Language.h"
#include "Main.h"
#include "OldCatalogue.h"
#include "ProgramDir.h"
#include "SharedHelpers.h"
#include "uDM.h"
#include "uLog.h"
#include "uStartup.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

// SIGTERM and SIGINT are caught from the first moment; one that comes while the window is being
// built waits in the pipe until events are processed.
void catchSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

// A caught signal ends the program as the user would: a message box on screen is closed, the main
// window is closed (so its shutdown steps run) and the message loop ends. One that comes before
// the message loop runs is remembered, and the program ends without entering it.
class TSignalCloser {
public:
    explicit TSignalCloser(QObject *parent) {
        if (signalPipe[0] < 0)
            return;
        auto notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, parent);
        QObject::connect(notifier, &QSocketNotifier::activated, parent, [this] {
            char c;
            [[maybe_unused]] auto n = ::read(signalPipe[0], &c, 1);
            m_signalled = true;
            if (QWidget *modal = QApplication::activeModalWidget())
                modal->close();
            if (m_window)
                m_window->close();
            QCoreApplication::quit();
        });
    }
    void SetWindow(QWidget *window) { m_window = window; }
    bool Signalled() const { return m_signalled; }

private:
    QPointer<QWidget> m_window;
    bool m_signalled = false;
};
} // namespace

int main(int argc, char *argv[]) {
    // Before anything reads or writes below the program folder: a wrong folder ends here, with
    // nothing created.
    const QString homeProblem = SettleProgramDir();
    if (!homeProblem.isEmpty()) {
        std::fprintf(stderr, "KalvoStock: %s\n", homeProblem.toLocal8Bit().constData());
        return 1;
    }
    catchSignals();
    TGuardedApplication app(argc, argv);
    QApplication::setApplicationVersion(ProgramVersion());
    QApplication::setApplicationName(QStringLiteral("Kalvo Stock"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kalvo Stock"));
    TSignalCloser closer(&app);

    // A second program on the same folder ends here, before it opens (and so empties) the log; so
    // does a program that cannot take the lock. Said on screen and on stderr only: the log may be
    // a running program's.
    const TProgramFolderLock folderLock;
    if (!folderLock.Refusal().isEmpty()) {
        ShowStartupFailure(folderLock.Refusal());
        return 1;
    }

    TAppLogScope log;
    CreateScriptsDir();
    TOldCatalogue::RemoveStaleCopies();

    const TLanguageSettings language = ReadLanguageSettings();
    LanguageDir = language.Directory;
    LanguageFile = language.File;
    TLocalizer::instance().LoadLanguage(LanguageDir, LanguageFile);
    TLocalizer::instance().EnableAutoTranslate();
    if (const QString problem = SettingsProblem(); !problem.isEmpty())
        ShowStartupWarning(problem);

    int rc = 1;
    {
        TdmMain dm;
        dmMain = &dm;
        {
            // A wait for another program's lock on the catalogue shows before the window exists.
            const TStartupStatus status;
            dm.DataModuleCreate();
        }
        if (dm.TerminateRequested()) {
            ShowStartupFailure(GetLangText(QStringLiteral("CatalogueNotOpened"),
                                           QStringLiteral("KalvoStock cannot open its catalogue and closes.")) +
                               QStringLiteral("\n\n") + dm.FailureText());
        } else {
            auto frmMain = std::make_unique<TfrmMain>();
            if (!frmMain->CreationFailure().isEmpty()) {
                // Never a half-built window: the user learns why, and the settings stay as they were.
                ShowStartupFailure(GetLangText(QStringLiteral("WindowNotBuilt"),
                                               QStringLiteral("KalvoStock cannot build its window and closes.")) +
                                   QStringLiteral("\n\n") + frmMain->CreationFailure());
            } else if (closer.Signalled()) {
                frmMain->close();
                rc = 0;
            } else {
                closer.SetWindow(frmMain.get());
                frmMain->show();
                rc = QApplication::exec();
            }
        }
        dm.DataModuleDestroy();
        dmMain = nullptr;
    }
    ScriptsDir.clear();
    return rc;
}
