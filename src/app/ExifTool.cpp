#include "ExifTool.h"

#include "Process.h"
#include "uLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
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
// Finds the line that holds text alone, from a line start to its line break: at is its first
// byte, end the byte after its line break. False while it is not in.
bool findLine(const QByteArray &buffer, const QByteArray &text, qsizetype &at, qsizetype &end) {
    for (qsizetype from = 0; (at = buffer.indexOf(text, from)) >= 0; from = at + 1) {
        const qsizetype after = at + text.size();
        if (at != 0 && buffer.at(at - 1) != '\n')
            continue;
        if (after < buffer.size() && buffer.at(after) == '\n') {
            end = after + 1;
            return true;
        }
        if (after + 1 < buffer.size() && buffer.at(after) == '\r' && buffer.at(after + 1) == '\n') {
            end = after + 2;
            return true;
        }
    }
    return false;
}

// Takes the status line that ends a command's output (its -echo3 text) off the output and reads
// the status from it. False when the output does not end on it: the answer did not come whole.
bool takeStatus(QByteArray &output, const QByteArray &prefix, int &exitStatus) {
    qsizetype body = output.size();
    if (output.endsWith('\n'))
        --body;
    if (body > 0 && output.at(body - 1) == '\r')
        --body;
    const qsizetype start = output.lastIndexOf('\n', body - 1) + 1;
    const QByteArray line = output.mid(start, body - start);
    if (!line.startsWith(prefix) || !line.endsWith('}'))
        return false;
    bool ok = false;
    const int status = line.mid(prefix.size(), line.size() - prefix.size() - 1).toInt(&ok);
    if (!ok)
        return false;
    exitStatus = status;
    output.truncate(start);
    return true;
}

// A marker no file can hold: 18 random digits, drawn for each command.
QByteArray newMarker() {
    constexpr quint64 low = 100000000000000000ULL;
    return QByteArray::number(low + QRandomGenerator::system()->bounded(9 * low));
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
    // The answer and the tool's warnings apart: a warning must never become part of a value.
    p->setProcessChannelMode(QProcess::SeparateChannels);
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
    const QByteArray marker = newMarker();
    QByteArray request;
    QByteArray line;
    for (const QString &a : args) {
        if (!ArgumentLine(a, line))
            throw EKalvoError(QStringLiteral("Cannot pass an argument to the kept metadata tool: ") + a);
        request += line;
    }
    // After its processing the command prints its exit status, then the marker on standard error
    // (flushed before the ready line), then "{ready<marker>}" on standard output.
    request += "-echo3\n{status" + marker + " ${status}}\n";
    request += "-echo4\n{ready" + marker + "}\n";
    request += "-execute" + marker + "\n";
    if (m_process->write(request) != request.size())
        return nullptr;
    // Into the pipe now: the tool starts on it while the caller does other work.
    m_process->waitForBytesWritten(0);
    auto answer = std::make_shared<TToolAnswer>();
    m_inFlight.push_back({marker, answer});
    return answer;
}

void TExifTool::receive() {
    if (!m_process)
        return;
    m_received += m_process->readAllStandardOutput();
    m_receivedErrors += m_process->readAllStandardError();
}

void TExifTool::sortAnswers() {
    while (!m_inFlight.empty()) {
        const TInFlight &first = m_inFlight.front();
        // The marker is the last line the tool prints for a command on each channel.
        const QByteArray ready = "{ready" + first.marker + "}";
        qsizetype outAt = -1, outEnd = -1, errAt = -1, errEnd = -1;
        if (!findLine(m_received, ready, outAt, outEnd) || !findLine(m_receivedErrors, ready, errAt, errEnd))
            return;
        TToolAnswer &answer = *first.answer;
        answer.Output = m_received.left(outAt);
        answer.Errors = m_receivedErrors.left(errAt);
        answer.ExitStatus = 0;
        if (!takeStatus(answer.Output, "{status" + first.marker + " ", answer.ExitStatus)) {
            answer.ExitStatus = 1;
            answer.Errors += "Error: the metadata tool's answer came without its status\n";
        }
        answer.State = TToolAnswer::TState::Done;
        m_received.remove(0, outEnd);
        m_receivedErrors.remove(0, errEnd);
        m_inFlight.pop_front();
    }
}

void TExifTool::loseWaiting() {
    for (const TInFlight &f : m_inFlight)
        f.answer->State = TToolAnswer::TState::Lost;
    m_inFlight.clear();
    m_received.clear();
    m_receivedErrors.clear();
}

TExifTool::TOutcome TExifTool::await(TToolAnswer &answer, int timeoutMs, const std::function<void()> &meanwhile) {
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    // An answer that none of this process's commands waits for was lost with an earlier one.
    if (answer.State == TToolAnswer::TState::Waiting &&
        std::none_of(m_inFlight.begin(), m_inFlight.end(), [&](const TInFlight &f) { return f.answer.get() == &answer; }))
        answer.State = TToolAnswer::TState::Lost;
    for (;;) {
        receive();
        sortAnswers();
        if (answer.State != TToolAnswer::TState::Waiting)
            return answer.State == TToolAnswer::TState::Done ? TOutcome::Done : TOutcome::Died;
        if (!m_process || m_process->state() != QProcess::Running) {
            loseWaiting();
            continue;
        }
        if (deadline.hasExpired())
            return TOutcome::TimedOut;
        // The tool flushes standard error before it prints the ready line: once that is in, only
        // the rest of standard error is still to come.
        const bool outputIn = !m_inFlight.empty() && m_received.contains("{ready" + m_inFlight.front().marker + "}");
        m_process->setReadChannel(outputIn ? QProcess::StandardError : QProcess::StandardOutput);
        const qint64 slice = meanwhile ? 10 : 1000;
        m_process->waitForReadyRead(int(deadline.isForever() ? slice : std::min(deadline.remainingTime(), slice)));
        // What runs meanwhile may send commands of its own (their answers come after this one's,
        // which is sorted out on the way), or end the process (this answer is then lost).
        if (meanwhile)
            meanwhile();
    }
}

TExifTool::TOutcome TExifTool::runOnce(const QStringList &args, int timeoutMs, TToolAnswer &result) {
    result = TToolAnswer{};
    const std::shared_ptr<TToolAnswer> answer = send(args);
    if (!answer)
        return TOutcome::NotSent;
    const TOutcome outcome = await(*answer, timeoutMs);
    if (outcome == TOutcome::Done)
        result = *answer;
    return outcome;
}

std::shared_ptr<TToolAnswer> TExifTool::SendAhead(const QStringList &args) {
    CheckArguments(m_program, args);
    if (!m_process || m_process->state() != QProcess::Running)
        start();
    return send(args);
}

bool TExifTool::TakeAnswer(TToolAnswer &answer, int timeoutMs, bool *timedOut, const std::function<void()> &meanwhile) {
    const TOutcome outcome = await(answer, timeoutMs, meanwhile);
    if (timedOut)
        *timedOut = outcome == TOutcome::TimedOut;
    if (outcome == TOutcome::TimedOut)
        kill();
    return outcome == TOutcome::Done;
}

QString TExifTool::Execute(const QStringList &args, int timeoutMs, int *exitStatus, TCommandKind kind, QString *errors) {
    CheckArguments(m_program, args);
    TToolAnswer result;
    TOutcome outcome = TOutcome::Died;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!m_process || m_process->state() != QProcess::Running)
            start();
        outcome = runOnce(args, timeoutMs, result);
        if (outcome == TOutcome::Done) {
            if (exitStatus)
                *exitStatus = result.ExitStatus;
            if (errors)
                *errors = QString::fromUtf8(result.Errors);
            return QString::fromUtf8(result.Output);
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
            receive();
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
