#include "uStartup.h"

#include "Dialogs.h"
#include "IniFile.h"
#include "ProgramDir.h"
#include "SharedHelpers.h"
#include "uLog.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <cstdio>

TLanguageSettings ReadLanguageSettings() {
    TIniFile ini(ProgramPath(QStringLiteral("KalvoStock.ini")));
    return {ini.ReadString(QStringLiteral("Language"), QStringLiteral("Directory"),
                           ProgramPath(QStringLiteral("Language/English"))),
            ini.ReadString(QStringLiteral("Language"), QStringLiteral("File"), QStringLiteral("KalvoStock.lng"))};
}

QString ProgramVersion() { return QStringLiteral(KALVO_VERSION); }

TProgramFolderLock::TProgramFolderLock() : m_lock(ProgramPath(QStringLiteral("KalvoStock.lock")), ProgramHolder()) {
    if (!m_lock.Taken())
        return;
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
    std::fprintf(stderr, "KalvoStock: %s\n", QString(text).replace(u'\n', u' ').toLocal8Bit().constData());
    std::fflush(stderr);
}
} // namespace

void ShowStartupFailure(const QString &text) {
    sayOnStderr(text);
    MessageDlg(text, TMsgDlgType::Error, TMsgDlgBtn::OK);
}

void ShowStartupWarning(const QString &text) {
    AppLog->Add(text);
    sayOnStderr(text);
    MessageDlg(text, TMsgDlgType::Warning, TMsgDlgBtn::OK);
}
