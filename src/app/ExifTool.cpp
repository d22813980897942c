#include "ExifTool.h"

#include "Process.h"
#include "uLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>

TExifTool::TExifTool(const QString &program) : m_program(program) {}

TExifTool::~TExifTool() { Shutdown(); }

qint64 TExifTool::ProcessId() const {
    return m_process && m_process->state() == QProcess::Running ? m_process->processId() : 0;
}

bool TExifTool::CanShareProcess(const QStringList &args) {
    QByteArray line;
    for (const QString &a : args) {
        if (a == QStringLiteral("-") || !ArgumentLine(a, line))
            return false;
        if (!a.startsWith(QLatin1Char('-')))
            continue;
        const QString opt = a.mid(1).toLower();
        if (opt == QStringLiteral("@") || opt == QStringLiteral("stay_open") ||
            opt == QStringLiteral("common_args") || opt == QStringLiteral("config") ||
            opt == QStringLiteral("use") || opt == QStringLiteral("k") || opt == QStringLiteral("pause") ||
            opt.startsWith(QStringLiteral("execute")))
            return false;
    }
    return true;
}

namespace {
// Whether the tool reads a plain argument-file line back as exactly this argument: it drops
// blank lines, comment lines and leading white space, and the blanks around "=" of an assignment.
bool plainLineKeeps(const QString &arg) {
    static const QRegularExpression assignmentBlanks(QStringLiteral("^(-[-:A-Za-z0-9_]+#?)\\s*([-+<]?=) ?"));
    if (arg.isEmpty() || arg.startsWith(QLatin1Char('#')) || arg.contains(QLatin1Char('\n')) ||
        arg.contains(QLatin1Char('\r')) || arg.at(0).isSpace())
        return false;
    QString filtered = arg;
    filtered.replace(assignmentBlanks, QStringLiteral("\\1\\2"));
    return filtered == arg;
}
} // namespace

namespace {
// Removes the status line that ends a command's output and reads the status from it.
void takeStatus(QByteArray &output, const QByteArray &mark, int &exitStatus) {
    const qsizetype at = output.lastIndexOf(mark);
    if (at < 0)
        return;
    qsizetype end = output.indexOf('\n', at);
    end = end < 0 ? output.size() : end + 1;
    const QByteArray line = output.mid(at + mark.size(), end - at - mark.size()).trimmed();
    bool ok = false;
    const int status = line.left(line.indexOf('}')).toInt(&ok);
    if (ok)
        exitStatus = status;
    output.remove(at, end - at);
}
} // namespace

bool TExifTool::ArgumentLine(const QString &arg, QByteArray &line) {
    const QByteArray utf8 = arg.toUtf8();
    // The C-string form keeps blanks, quotes and line breaks, but the tool leaves "$" and "@"
    // escaped in it, so an argument holding them travels as a plain line where that is exact.
    if (utf8.contains('$') || utf8.contains('@')) {
        if (!plainLineKeeps(arg))
            return false;
        line = utf8 + '\n';
        return true;
    }
    line = "#[CSTR]";
    for (const char c : utf8) {
        switch (c) {
        case '\\': line += "\\\\"; break;
        case '"': line += "\\\""; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        case '\t': line += "\\t"; break;
        default: line += c;
        }
    }
    line += '\n';
    return true;
}

void TExifTool::start() {
    Shutdown();
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::MergedChannels);
    // Commands name their files by full path; the tool's own folder is where a console command's
    // relative names have always been resolved.
    p->setWorkingDirectory(QFileInfo(m_program).absolutePath());
    // The kept process ends with the program, also when the program is killed: the system sends
    // it SIGKILL when the thread that started it (the user-interface thread) ends. A program that
    // died before the request took hold is no longer the parent: then the child ends at once.
    p->setChildProcessModifier([parent = ::getpid()] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
    });
    p->start(m_program, {QStringLiteral("-stay_open"), QStringLiteral("True"), QStringLiteral("-@"),
                         QStringLiteral("-")});
    if (!p->waitForStarted(-1))
        throw EKalvoError(ProgramStartFailure(m_program, p->errorString()));
    m_process = std::move(p);
}

std::shared_ptr<TToolAnswer> TExifTool::send(const QStringList &args) {
    // A process that ended while idle has not seen this command.
    if (!m_process || m_process->state() != QProcess::Running || m_process->waitForFinished(0))
        return nullptr;
    const quint64 number = ++m_counter;
    QByteArray request;
    QByteArray line;
    for (const QString &a : args) {
        if (!ArgumentLine(a, line))
            throw EKalvoError(QStringLiteral("Cannot pass an argument to the kept metadata tool: ") + a);
        request += line;
    }
    // The command's exit status, printed after its processing and taken out of the output again.
    request += "-echo3\n{status" + QByteArray::number(number) + " ${status}}\n";
    request += "-execute" + QByteArray::number(number) + "\n";
    if (m_process->write(request) != request.size())
        return nullptr;
    // Into the pipe now: the tool starts on it while the caller does other work.
    m_process->waitForBytesWritten(0);
    auto answer = std::make_shared<TToolAnswer>();
    m_inFlight.push_back({number, answer});
    return answer;
}

void TExifTool::sortAnswers() {
    while (!m_inFlight.empty()) {
        const TInFlight &first = m_inFlight.front();
        // The marker is the last line the tool prints for a command.
        const QByteArray marker = "{ready" + QByteArray::number(first.number) + "}";
        qsizetype at = -1, end = -1;
        for (qsizetype from = 0; (at = m_received.indexOf(marker, from)) >= 0; from = at + 1) {
            const qsizetype after = at + marker.size();
            const bool lineStart = at == 0 || m_received.at(at - 1) == '\n';
            if (lineStart && after < m_received.size() && m_received.at(after) == '\n') {
                end = after + 1;
                break;
            }
            if (lineStart && after + 1 < m_received.size() && m_received.at(after) == '\r' &&
                m_received.at(after + 1) == '\n') {
                end = after + 2;
                break;
            }
        }
        if (end < 0)
            return;
        TToolAnswer &answer = *first.answer;
        answer.Output = m_received.left(at);
        answer.ExitStatus = 0;
        takeStatus(answer.Output, "{status" + QByteArray::number(first.number) + " ", answer.ExitStatus);
        answer.State = TToolAnswer::TState::Done;
        m_received.remove(0, end);
        m_inFlight.pop_front();
    }
}

void TExifTool::loseWaiting() {
    for (const TInFlight &f : m_inFlight)
        f.answer->State = TToolAnswer::TState::Lost;
    m_inFlight.clear();
    m_received.clear();
}

TExifTool::TOutcome TExifTool::await(TToolAnswer &answer, int timeoutMs) {
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    // An answer that none of this process's commands waits for was lost with an earlier one.
    if (answer.State == TToolAnswer::TState::Waiting &&
        std::none_of(m_inFlight.begin(), m_inFlight.end(), [&](const TInFlight &f) { return f.answer.get() == &answer; }))
        answer.State = TToolAnswer::TState::Lost;
    for (;;) {
        if (m_process) {
            m_received += m_process->readAll();
            sortAnswers();
        }
        if (answer.State != TToolAnswer::TState::Waiting)
            return answer.State == TToolAnswer::TState::Done ? TOutcome::Done : TOutcome::Died;
        if (!m_process || m_process->state() != QProcess::Running) {
            loseWaiting();
            continue;
        }
        if (deadline.hasExpired())
            return TOutcome::TimedOut;
        m_process->waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 1000)));
    }
}

TExifTool::TOutcome TExifTool::runOnce(const QStringList &args, int timeoutMs, QByteArray &output, int &exitStatus) {
    output.clear();
    exitStatus = 0;
    const std::shared_ptr<TToolAnswer> answer = send(args);
    if (!answer)
        return TOutcome::NotSent;
    const TOutcome outcome = await(*answer, timeoutMs);
    if (outcome == TOutcome::Done) {
        output = answer->Output;
        exitStatus = answer->ExitStatus;
    }
    return outcome;
}

std::shared_ptr<TToolAnswer> TExifTool::SendAhead(const QStringList &args) {
    CheckArguments(m_program, args);
    if (!m_process || m_process->state() != QProcess::Running)
        start();
    return send(args);
}

bool TExifTool::TakeAnswer(TToolAnswer &answer, int timeoutMs, bool *timedOut) {
    const TOutcome outcome = await(answer, timeoutMs);
    if (timedOut)
        *timedOut = outcome == TOutcome::TimedOut;
    if (outcome == TOutcome::TimedOut)
        kill();
    return outcome == TOutcome::Done;
}

QString TExifTool::Execute(const QStringList &args, int timeoutMs, int *exitStatus, TCommandKind kind) {
    CheckArguments(m_program, args);
    QByteArray output;
    int status = 0;
    TOutcome outcome = TOutcome::Died;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!m_process || m_process->state() != QProcess::Running)
            start();
        outcome = runOnce(args, timeoutMs, output, status);
        if (outcome == TOutcome::Done) {
            if (exitStatus)
                *exitStatus = status;
            return QString::fromUtf8(output);
        }
        const QString command = CommandLineText(m_program, args);
        const bool again = attempt == 0 && (outcome == TOutcome::NotSent || kind == TCommandKind::Read);
        const QString next = again ? QStringLiteral("restarting it") : QStringLiteral("the command is not sent again");
        AppLog->Add(outcome == TOutcome::TimedOut
                        ? QStringLiteral("Metadata tool did not answer within %1 s, %2: %3")
                              .arg(timeoutMs / 1000.0)
                              .arg(next, command)
                        : QStringLiteral("Metadata tool ended unexpectedly, %1: %2").arg(next, command));
        kill();
        if (!again)
            break;
    }
    const QString command = CommandLineText(m_program, args);
    if (outcome == TOutcome::TimedOut)
        throw EProcessTimeout(QStringLiteral("Command killed after %1 s without ending: %2")
                                  .arg(timeoutMs / 1000.0)
                                  .arg(command));
    throw EKalvoError(QStringLiteral("Metadata tool ended without finishing the command: ") + command);
}

void TExifTool::kill() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(-1);
    }
    m_process.reset();
    loseWaiting();
}

void TExifTool::Shutdown() {
    if (!m_process)
        return;
    if (m_process->state() == QProcess::Running) {
        m_process->write("-stay_open\nFalse\n");
        m_process->closeWriteChannel();
        if (m_process->waitForFinished(2000)) {
            // The tool finished the commands sent ahead before it ended.
            m_received += m_process->readAll();
            sortAnswers();
            m_process.reset();
            loseWaiting();
            return;
        }
    }
    kill();
}

namespace {
std::unique_ptr<TExifTool> &keptTool() {
    static std::unique_ptr<TExifTool> tool;
    return tool;
}
} // namespace

TExifTool &PersistentExifTool(const QString &program) {
    auto &tool = keptTool();
    if (!tool || tool->Program() != program) {
        static const bool registered = (qAddPostRoutine(ShutdownPersistentExifTool), true);
        Q_UNUSED(registered);
        tool = std::make_unique<TExifTool>(program);
    }
    return *tool;
}

void ShutdownPersistentExifTool() { keptTool().reset(); }
