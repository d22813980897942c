/*
 * Reads the language settings and any settings-file problem from the program folder's ini file,
 * takes the program-folder lock, and builds the text that refuses a start when that lock is
 * unavailable. It also reports start-up failures and warnings on standard error and in a message
 * box. TStartupStatus installs itself as the status panel for its lifetime and makes its window
 * only when first needed. Progress values set before that window exists are kept and applied when
 * it is made.
 */
#include "uStartup.h"

#include "Dialogs.h"
#include "IniFile.h"
#include "ProgramDir.h"
#include "SharedHelpers.h"
#include "uLog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

TLanguageSettings ReadLanguageSettings() {
    TIniFile ini(ProgramPath(QStringLiteral("KalvoStock.ini")));
    return {ini.ReadString(QStringLiteral("Language"), QStringLiteral("Directory"),
                           ProgramPath(QStringLiteral("Language/English"))),
            ini.ReadString(QStringLiteral("Language"), QStringLiteral("File"), QStringLiteral("KalvoStock.lng"))};
}

QString ProgramVersion() { return QStringLiteral(KALVO_VERSION); }

TProgramFolderLock::TProgramFolderLock() : m_lock(ProgramPath(QStringLiteral("KalvoStock.lock")), ProgramHolder()) {
    // Held means this program has the lock, so the refusal stays empty and the folder may be used.
    if (m_lock.Held())
        return;
    // Neither held nor taken means the lock file itself could not be used, rather than another
    // program holding it; Problem() says why.
    if (!m_lock.Taken()) {
        m_refusal = GetLangText(QStringLiteral("FolderNotLocked"),
                                QStringLiteral("KalvoStock cannot lock its program folder %1: the lock file %2 cannot be "
                                               "used, %3. Without that lock KalvoStock cannot tell whether another "
                                               "KalvoStock is using the folder, so it closes and changes nothing "
                                               "there. Remove what is in the way or make the folder writable, and "
                                               "start again."))
                        .arg(ProgramDir(), m_lock.Path(), m_lock.Problem());
        return;
    }
    m_refusal = GetLangText(QStringLiteral("AlreadyRunning"),
                            QStringLiteral("Another KalvoStock (process %2 on %3) is using the program folder %1. "
                                           "Only one KalvoStock can use a program folder at a time: switch to the "
                                           "running one, or close it and start again."))
                    .arg(ProgramDir(), m_lock.Holder().value(QStringLiteral("process"), QStringLiteral("?")),
                         m_lock.Holder().value(QStringLiteral("host"), QStringLiteral("?")));
}

QMap<QString, QString> ProgramHolder() {
    return {{QStringLiteral("process"), QString::number(QCoreApplication::applicationPid())},
            {QStringLiteral("host"), QSysInfo::machineHostName()},
            {QStringLiteral("folder"), ProgramDir()}};
}

QString SettingsProblem() {
    const QString path = ProgramPath(QStringLiteral("KalvoStock.ini"));
    const TIniFile ini(path);
    // An empty result is how callers tell that there is nothing to warn about.
    if (ini.ReadProblem().isEmpty())
        return {};
    return GetLangText(QStringLiteral("SettingsNotRead"),
                       QStringLiteral("The settings file %1 cannot be read (%2). KalvoStock starts with its default "
                                      "settings and leaves that file as it is: what you change in this run is not "
                                      "saved. Make the file readable and start KalvoStock again to use your settings."))
        .arg(path, ini.ReadProblem());
}

namespace {
void sayOnStderr(const QString &text) {
    // Line breaks become spaces so each message stays on one stderr line, and the flush puts it
    // out before anything else happens.
    std::fprintf(stderr, "KalvoStock: %s\n", QString(text).replace(u'\n', u' ').toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

void ShowStartupFailure(const QString &text) {
    // Standard error is written first, so the text is already out while the modal box waits.
    sayOnStderr(text);
    MessageDlg(text, TMsgDlgType::Error, TMsgDlgBtn::OK);
}

void ShowStartupWarning(const QString &text) {
    AppLog->Add(text);
    sayOnStderr(text);
    MessageDlg(text, TMsgDlgType::Warning, TMsgDlgBtn::OK);
}

TStartupStatus::TStartupStatus() { SetStatusPanel(this); }

TStartupStatus::~TStartupStatus() { SetStatusPanel(nullptr); }

void TStartupStatus::makeWindow() {
    // This is called both from SetStatusVisible and SetCounterText, so the window is made once, on
    // the first of either.
    if (m_window)
        return;
    m_window = std::make_unique<QWidget>();
    m_window->setObjectName(QStringLiteral("StartupStatus"));
    m_window->setWindowTitle(QStringLiteral("Kalvo Stock"));
    auto layout = new QVBoxLayout(m_window.get());
    m_text = new QLabel(m_window.get());
    m_text->setMinimumWidth(420);
    m_text->setWordWrap(true);
    m_bar = new QProgressBar(m_window.get());
    // Range and value come from the stored fields, so a maximum or position set before the window
    // existed still shows.
    m_bar->setRange(0, m_max);
    m_bar->setValue(m_position);
    m_cancel = new QPushButton(GetLangText(QStringLiteral("Cancel"), QStringLiteral("Cancel")), m_window.get());
    m_cancel->setObjectName(QStringLiteral("btnCancel"));
    // Only a flag is set here; waits such as the catalogue opening's busy handler check
    // CancelRequested and give up.
    QObject::connect(m_cancel, &QPushButton::clicked, [] { CancelRequested = true; });
    layout->addWidget(m_text);
    layout->addWidget(m_bar);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
}

void TStartupStatus::SetStatusVisible(bool visible) {
    if (!visible) {
        // Hiding before anything was shown makes no window.
        if (m_window)
            m_window->hide();
        return;
    }
    makeWindow();
    m_window->show();
    m_window->raise();
}

void TStartupStatus::SetProgressMax(int max) {
    // The value is kept even without a bar, for makeWindow and ProgressMax().
    m_max = max;
    // A maximum of 0 is a wait of unknown length: the bar moves without counting.
    if (m_bar)
        m_bar->setRange(0, max);
}

void TStartupStatus::SetProgressPosition(int position) {
    m_position = position;
    if (m_bar)
        m_bar->setValue(position);
}

void TStartupStatus::SetCounterText(const QString &text) {
    // Setting the text makes the window but does not show it; SetStatusVisible does that.
    makeWindow();
    m_text->setText(text);
}
