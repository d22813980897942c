#pragma once
// Start-up steps of the main routine that need no window.
#include <QString>

struct TLanguageSettings {
    QString Directory; // the language folder
    QString File;      // the language file's name
};
// Section Language of "KalvoStock.ini" in the program folder, with its defaults
// (the program folder's "Language/English", "KalvoStock.lng").
TLanguageSettings ReadLanguageSettings();

// The program's version, as the About box and the log's version line show it.
QString ProgramVersion();
