#pragma once
// Running an external program: always a program and a list of arguments, never a shell, so a
// value holding quotes, "$(...)", a leading "-" or a line break reaches the program as that one
// argument. Standard input is the null device, standard output and standard error are merged.
// User-interface thread (or any single thread); blocks until the program ends or its time runs out.
#include "Exceptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

KALVO_DECLARE_ERROR(EProcessTimeout) // a program ran past its time limit and was killed

struct TProcessResult {
    QByteArray Output;   // standard output and standard error, merged, as the program wrote them
    int ExitCode = -1;
    bool Crashed = false;
};

// The command as a user would type it in a POSIX shell (arguments quoted where needed). For
// messages and log lines only; it is never run.
QString CommandLineText(const QString &program, const QStringList &args);

// Throws EKalvoError when an argument cannot be passed to a program intact (it holds NUL).
void CheckArguments(const QString &program, const QStringList &args);

// Runs program with args in workDir (empty: the current folder). Throws EKalvoError with
// "Could not execute command line <command>" when it cannot be started, and EProcessTimeout
// when it has not ended after timeoutMs (the program is killed first). Every other outcome
// (exit code, messages) is part of the result.
TProcessResult RunProgram(const QString &program, const QStringList &args, const QString &workDir,
                          int timeoutMs);

