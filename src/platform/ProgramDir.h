#pragma once
#include <QString>

// The program folder: KALVOSTOCK_HOME when set, else the folder of the running executable.
// Read on every call, so a test may point it at a fresh folder.
QString ProgramDir();
// A path below the program folder, e.g. ProgramPath(u"Data/Log").
QString ProgramPath(const QString &relative);
