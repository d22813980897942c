#pragma once
#include <QString>

// The program folder: KALVOSTOCK_HOME when set, else the folder of the running executable.
// Read on every call, so a test may point it at a fresh folder.
QString ProgramDir();
// A path below the program folder, e.g. ProgramPath(u"Data/Log").
QString ProgramPath(const QString &relative);

// Settles the program folder once, at start, before anything uses it: a relative KALVOSTOCK_HOME
// is made absolute against the current folder (which the data module changes later), so every
// later ProgramDir() names the same folder. Returns an empty text when the folder is usable, else
// the one line to tell the user ("... does not exist" / "... is not a folder"); nothing is created.
QString SettleProgramDir();

// A path of a file or folder inside a folder the program set at run time (the data folder, the
// log folder). A folder that is not set (empty) or not absolute is refused with an EInOutError:
// such a path would land in the file-system root or the current folder.
QString PathInFolder(const QString &folder, const QString &name);
