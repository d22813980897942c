#pragma once
// Running an external program: always a program and a list of arguments, never a shell, so a
// value holding quotes, "$(...)", a leading "-" or a line break reaches the program as that one
// argument. Standard input is the null device, standard output and standard error are merged
// (unless a run sends standard error to the null device).
// User-interface thread (or any single thread); blocks until the program ends or its time runs out.
// The program runs in a process group of its own, so a kill also ends what it started, and it is
// killed by the system when this program ends, however it ends.
#include "Exceptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

KALVO_DECLARE_ERROR(EProcessTimeout) // a program ran past its time limit and was killed

struct TProcessResult {
    QByteArray Output;   // standard output and standard error, merged, as the program wrote them
    QByteArray ErrorOutput; // standard error, when the run kept it apart (SeparateErrorOutput)
    int ExitCode = -1;
    bool Crashed = false;
    bool Truncated = false; // more output came than the cap kept
    bool Cancelled = false; // the poll callback asked to stop and the program was killed
    // The most address space the program held, sampled while it ran (only with an address-space
    // limit); 0 when never sampled.
    qint64 PeakAddressSpace = 0;
};

// Limits of a run whose output is read while the program runs.
struct TRunLimits {
    int TimeoutMs = -1;     // killed (EProcessTimeout) after this; below 0: no limit
    qint64 OutputCap = -1;  // bytes of output kept; the rest is read and dropped; below 0: all
    // Called about every 50 ms while the program runs (it may process events); true kills the
    // program and ends the run with Cancelled set.
    std::function<bool()> Poll;
    // Standard error goes to the null device and only standard output is read: for a helper
    // whose library may print warnings without end.
    bool DiscardErrorOutput = false;
    // Standard error is read into ErrorOutput (same cap), Output holds standard output only.
    bool SeparateErrorOutput = false;
    // Above 0: the program's address space is capped at this many bytes (set in the child
    // before it starts), so a program that grows without end fails its allocations instead of
    // taking the machine's memory.
    qint64 AddressSpaceLimit = 0;
};

// The command as a user would type it in a POSIX shell (arguments quoted where needed). For
// messages and log lines only; it is never run.
QString CommandLineText(const QString &program, const QStringList &args);

// Why a program could not be started, in the words of a message: "exiftool was not found at
// <path>" when there is no such file, else "exiftool could not be started (<path>): <reason>".
// The arguments are never part of it: they hold the user's values, thousands of keywords say.
QString ProgramStartFailure(const QString &program, const QString &reason);

// Throws EKalvoError when an argument cannot be passed to a program intact (it holds NUL).
void CheckArguments(const QString &program, const QStringList &args);

// Runs program with args in workDir (empty: the current folder). Throws EKalvoError with
// ProgramStartFailure when it cannot be started, and EProcessTimeout
// when it has not ended after timeoutMs (the program is killed first). Every other outcome
// (exit code, messages) is part of the result.
TProcessResult RunProgram(const QString &program, const QStringList &args, const QString &workDir,
                          int timeoutMs);
// The same with an output cap and a poll callback (see TRunLimits).
TProcessResult RunProgram(const QString &program, const QStringList &args, const QString &workDir,
                          const TRunLimits &limits);

