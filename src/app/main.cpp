// The main routine: settings, language, data module, main window, message loop.
#include "CommandGuard.h"
#include "Language.h"
#include "Main.h"
#include "ProgramDir.h"
#include "uDM.h"
#include "uLog.h"
#include "uStartup.h"

#include <QApplication>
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
// built waits in the pipe until the message loop runs.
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

// A caught signal closes the main window as the user's close would, so the shutdown steps run.
void closeOnSignals(QWidget *window) {
    if (signalPipe[0] < 0)
        return;
    auto notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char c;
        [[maybe_unused]] auto n = ::read(signalPipe[0], &c, 1);
        window->close();
        QCoreApplication::quit();
    });
}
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
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(ProgramVersion());
    TAppLogScope log;
    CreateScriptsDir();

    const TLanguageSettings language = ReadLanguageSettings();
    LanguageDir = language.Directory;
    LanguageFile = language.File;
    TLocalizer::instance().LoadLanguage(LanguageDir, LanguageFile);
    TLocalizer::instance().EnableAutoTranslate();
    QApplication::setApplicationName(QStringLiteral("Kalvo Stock"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kalvo Stock"));

    int rc = 0;
    {
        TdmMain dm;
        dmMain = &dm;
        dm.DataModuleCreate();
        {
            auto frmMain = std::make_unique<TfrmMain>();
            if (!dm.TerminateRequested()) {
                closeOnSignals(frmMain.get());
                frmMain->show();
                rc = QApplication::exec();
            } else {
                rc = 1;
            }
        }
        dm.DataModuleDestroy();
        dmMain = nullptr;
    }
    ScriptsDir.clear();
    return rc;
}
