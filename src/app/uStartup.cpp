#include "uStartup.h"

#include "IniFile.h"
#include "ProgramDir.h"

TLanguageSettings ReadLanguageSettings() {
    TIniFile ini(ProgramPath(QStringLiteral("KalvoStock.ini")));
    return {ini.ReadString(QStringLiteral("Language"), QStringLiteral("Directory"),
                           ProgramPath(QStringLiteral("Language/English"))),
            ini.ReadString(QStringLiteral("Language"), QStringLiteral("File"), QStringLiteral("KalvoStock.lng"))};
}

QString ProgramVersion() { return QStringLiteral(KALVO_VERSION); }
