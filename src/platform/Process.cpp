#include "Process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// Kills the program and its process group, then reaps it.
void killGroup(QProcess &p) {
    const qint64 pid = p.processId();
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
    p.kill();
    p.waitForFinished(-1);
}

// The process's peak address space ("VmPeak" of /proc/<pid>/status) in bytes; 0 when unknown.
qint64 peakAddressSpace(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmPeak:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024; // "123 kB"
    return 0;
}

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

QString ProgramStartFailure(const QString &program, const QString &reason) {
    const QFileInfo file(program);
    if (!file.exists())
        return QStringLiteral("%1 was not found at %2").arg(file.fileName(), program);
    return QStringLiteral("%1 could not be started (%2): %3").arg(file.fileName(), program, reason);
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
    TRunLimits limits;
    limits.TimeoutMs = timeoutMs;
    return RunProgram(program, args, workDir, limits);
}

TProcessResult RunProgram(const QString &program, const QStringList &args, const QString &workDir,
                          const TRunLimits &limits) {
    CheckArguments(program, args);
    QProcess p;
    if (limits.DiscardErrorOutput) {
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.setStandardErrorFile(QProcess::nullDevice());
    } else if (limits.SeparateErrorOutput) {
        p.setProcessChannelMode(QProcess::SeparateChannels);
    } else {
        p.setProcessChannelMode(QProcess::MergedChannels);
    }
    p.setStandardInputFile(QProcess::nullDevice());
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    const rlim_t addressSpace = limits.AddressSpaceLimit > 0 ? rlim_t(limits.AddressSpaceLimit) : RLIM_INFINITY;
    // Between fork and exec: only async-signal-safe calls. The program ends with ours, also when
    // ours is killed: the system sends it SIGKILL when the thread that started it ends (this call
    // waits for it, so that thread lives as long as the run). One whose parent died before the
    // request took hold ends at once.
    p.setChildProcessModifier([addressSpace, parent = ::getpid()] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::setpgid(0, 0);
        if (addressSpace != RLIM_INFINITY) {
            const rlimit cap{addressSpace, addressSpace};
            ::setrlimit(RLIMIT_AS, &cap);
        }
    });
    p.start(program, args, QIODevice::ReadOnly);
    if (!p.waitForStarted(-1))
        throw EKalvoError(ProgramStartFailure(program, p.errorString()));

    TProcessResult result;
    // Output is taken in small pieces, so a program that prints far more than is kept never
    // fills the memory; it is read to the end, so the program does not block on a full pipe.
    auto keep = [&](QByteArray &kept, const QByteArray &chunk) {
        if (chunk.isEmpty())
            return;
        const qint64 room = limits.OutputCap < 0 ? chunk.size() : limits.OutputCap - kept.size();
        if (chunk.size() > room) {
            kept += chunk.left(std::max<qint64>(room, 0));
            result.Truncated = true;
        } else {
            kept += chunk;
        }
    };
    auto take = [&] {
        keep(result.Output, p.readAllStandardOutput());
        if (limits.SeparateErrorOutput)
            keep(result.ErrorOutput, p.readAllStandardError());
    };
    // Once the program closed its output, waiting for more would return at once: wait for its end.
    bool outputClosed = false;
    QObject::connect(&p, &QProcess::readChannelFinished, [&outputClosed] { outputClosed = true; });

    constexpr qint64 pollMs = 50;
    QElapsedTimer clock;
    clock.start();
    qint64 lastPoll = 0;
    while (p.state() != QProcess::NotRunning) {
        qint64 wait = pollMs;
        if (limits.TimeoutMs >= 0) {
            const qint64 left = limits.TimeoutMs - clock.elapsed();
            if (left <= 0) {
                killGroup(p);
                throw EProcessTimeout(QStringLiteral("Command killed after %1 s without ending: %2")
                                          .arg(limits.TimeoutMs / 1000.0)
                                          .arg(CommandLineText(program, args)));
            }
            wait = std::min(wait, left);
        }
        if (outputClosed)
            p.waitForFinished(int(wait));
        else
            p.waitForReadyRead(int(wait));
        take();
        if (clock.elapsed() - lastPoll >= pollMs) {
            lastPoll = clock.elapsed();
            if (limits.AddressSpaceLimit > 0)
                result.PeakAddressSpace = std::max(result.PeakAddressSpace, peakAddressSpace(p.processId()));
            if (limits.Poll && limits.Poll()) {
                killGroup(p);
                result.Cancelled = true;
                break;
            }
        }
    }
    take();
    result.ExitCode = p.exitCode();
    result.Crashed = p.exitStatus() == QProcess::CrashExit;
    return result;
}
