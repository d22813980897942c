#include "Process.h"

#include <QProcess>
#include <QRegularExpression>

namespace {
QString shellQuoted(const QString &arg) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plain.match(arg).hasMatch())
        return arg;
    QString quoted = arg;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
} // namespace

QString CommandLineText(const QString &program, const QStringList &args) {
    QStringList parts{shellQuoted(program)};
    for (const QString &a : args)
        parts << shellQuoted(a);
    return parts.join(QLatin1Char(' '));
}

void CheckArguments(const QString &program, const QStringList &args) {
    // execve takes NUL-terminated strings: a NUL would silently cut the value short.
    auto hasNul = [](const QString &s) { return s.contains(QChar(u'\0')); };
    if (hasNul(program))
        throw EKalvoError(QStringLiteral("Refused to run a program whose name holds a NUL character"));
    for (const QString &a : args)
        if (hasNul(a))
            throw EKalvoError(QStringLiteral("Refused to run ") + program +
                              QStringLiteral(": an argument holds a NUL character"));
}

TProcessResult RunProgram(const QString &program, const QStringList &args, const QString &workDir,
                          int timeoutMs) {
    CheckArguments(program, args);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args, QIODevice::ReadOnly);
    if (!p.waitForStarted(-1))
        throw EKalvoError(QStringLiteral("Could not execute command line ") + CommandLineText(program, args));

    TProcessResult result;
    if (!p.waitForFinished(timeoutMs < 0 ? -1 : timeoutMs)) {
        p.kill();
        p.waitForFinished(-1);
        throw EProcessTimeout(QStringLiteral("Command killed after %1 s without ending: %2")
                                  .arg(timeoutMs / 1000.0)
                                  .arg(CommandLineText(program, args)));
    }
    result.Output = p.readAll();
    result.ExitCode = p.exitCode();
    result.Crashed = p.exitStatus() == QProcess::CrashExit;
    return result;
}
