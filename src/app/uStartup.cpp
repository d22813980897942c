#include "uStartup.h"

#include "Dialogs.h"
#include "IniFile.h"
#include "ProgramDir.h"
#include "SharedHelpers.h"

#include <cstdio>

TLanguageSettings ReadLanguageSettings() {
    TIniFile ini(ProgramPath(QStringLiteral("KalvoStock.ini")));
    return {ini.ReadString(QStringLiteral("Language"), QStringLiteral("Directory"),
                           ProgramPath(QStringLiteral("Language/English"))),
            ini.ReadString(QStringLiteral("Language"), QStringLiteral("File"), QStringLiteral("KalvoStock.lng"))};
}

QString ProgramVersion() { return QStringLiteral(KALVO_VERSION); }

TProgramFolderLock::TProgramFolderLock() : m_lock(ProgramPath(QStringLiteral("KalvoStock.lock"))) {
    // A program runs for days: only a dead owner makes the lock stale, never its age.
    m_lock.setStaleLockTime(0);
    if (m_lock.tryLock(0) || m_lock.error() != QLockFile::LockFailedError)
        return;
    qint64 pid = 0;
    QString host, application;
    m_lock.getLockInfo(&pid, &host, &application);
    m_refusal = GetLangText(QStringLiteral("AlreadyRunning"),
                            QStringLiteral("Another KalvoStock (process %2 on %3) is using the program folder %1. "
                                           "Only one KalvoStock can use a program folder at a time: switch to the "
                                           "running one, or close it and start again."))
                    .arg(ProgramDir(), QString::number(pid), host);
}

void ShowStartupFailure(const QString &text) {
    std::fprintf(stderr, "KalvoStock: %s\n", QString(text).replace(u'\n', u' ').toLocal8Bit().constData());
    std::fflush(stderr);
    MessageDlg(text, TMsgDlgType::Error, TMsgDlgBtn::OK);
}
