// The command runner: GetDosOutput and what it needs.
#include "CommandGuard.h"
#include "ExifTool.h"
#include "IniFile.h"
#include "Process.h"
#include "ProgramDir.h"
#include "SharedHelpers.h"
#include "TextFile.h"
#include "uLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

QString ExifToolPath() { return ProgramPath(QStringLiteral("tools/exiftool")); }

int ToolTimeLimitMs() {
    // Asked before every tool command: the settings are parsed once, and again after a change.
    const TIniFile *ini = ProgramSettings();
    const int seconds = ini ? ini->ReadInteger(QStringLiteral("Options"), QStringLiteral("ToolTimeout"), 60) : 60;
    // At most a day, so the milliseconds fit.
    return (seconds > 0 ? std::min(seconds, 86400) : 60) * 1000;
}

bool IsWriteCommand(const QStringList &Args) {
    // -TAG=, -TAG+=, -TAG-=, -TAG<SRC (also with a group: -IPTC:Keywords=, -XMP-dc:Subject=).
    static const QRegularExpression assignment(QStringLiteral("^-[A-Za-z0-9_:*#?-]+(\\+|-)?(=|<)"));
    for (const QString &a : Args) {
        if (assignment.match(a).hasMatch())
            return true;
        if (a.compare(QStringLiteral("-tagsFromFile"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool WritesNewFile(const QStringList &Args) {
    return std::any_of(Args.begin(), Args.end(), [](const QString &a) {
        return a.compare(QStringLiteral("-o"), Qt::CaseInsensitive) == 0 ||
               a.compare(QStringLiteral("-out"), Qt::CaseInsensitive) == 0;
    });
}

namespace {
bool isMetadataTool(const QString &program) {
    const QFileInfo given(program), tool(ExifToolPath());
    return given.absoluteFilePath() == tool.absoluteFilePath();
}

bool sameFile(const QString &a, const QString &b) {
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// A write stopped half-way (a time-out, a killed tool or program) leaves the tool's temporary
// beside the file, and the tool refuses to write the file again while it is there. The file
// itself is whole: the tool renames the finished temporary over it.
void removeToolTemporary(const QString &FileName) {
    if (!FileName.isEmpty())
        QFile::remove(FileName + QStringLiteral("_exiftool_tmp"));
}
} // namespace

QString GetDosOutput(const QString &FileName, const QString &Program, const QStringList &Args) {
    const TDosResult result = GetDosResult(FileName, Program, Args);
    return result.Output + result.Errors;
}

TDosResult GetDosResult(const QString &FileName, const QString &Program, const QStringList &Args) {
    CheckArguments(Program, Args);
    const bool tool = isMetadataTool(Program);
    const bool write = tool && IsWriteCommand(Args);
    // With -o the tool writes a new file and leaves the named one alone; -overwrite_original
    // would then delete the named file.
    const bool inPlace = write && !WritesNewFile(Args);
    QStringList args = Args;
    if (inPlace) {
        // A file the user made read-only stays so: refused in the words every writer uses, before
        // the tool fails on it in words of its own (never touch the tool itself).
        if (!sameFile(FileName, Program))
            RequireWritableFile(FileName);
        // The tool replaces the file through a temporary one; no "_original" copy is left.
        args.prepend(QStringLiteral("-overwrite_original"));
        removeToolTemporary(FileName);
    }
    ProcessMessages();

    const int limit = ToolTimeLimitMs();
    try {
        TDosResult result;
        if (tool && TExifTool::CanShareProcess(args)) {
            result.Output = PersistentExifTool(Program).Execute(
                args, limit, &result.ExitCode, write ? TExifTool::TCommandKind::Write : TExifTool::TCommandKind::Read,
                &result.Errors);
            return result;
        }
        const QString folder = FileName.isEmpty() ? QString() : QFileInfo(FileName).absolutePath();
        TRunLimits limits;
        limits.TimeoutMs = limit;
        limits.SeparateErrorOutput = tool;
        const TProcessResult run = RunProgram(Program, args, folder, limits);
        result.Output = QString::fromUtf8(run.Output);
        result.Errors = QString::fromUtf8(run.ErrorOutput);
        result.ExitCode = run.Crashed ? -1 : run.ExitCode;
        return result;
    } catch (const EKalvoError &e) {
        // A write that failed is not sent again (it may have been done); its file is read
        // afresh by whatever touches it next.
        if (inPlace)
            removeToolTemporary(FileName);
        if (dynamic_cast<const EProcessTimeout *>(&e))
            AppLog->Add(e.message());
        throw;
    }
}

TToolReadAhead::TToolReadAhead(const QString &FileName, const QStringList &Args) : m_fileName(FileName), m_args(Args) {
    const QString program = ExifToolPath();
    if (IsWriteCommand(Args) || !TExifTool::CanShareProcess(Args))
        return;
    // As before every tool command, pending events are let through.
    ProcessMessages();
    try {
        m_answer = PersistentExifTool(program).SendAhead(Args);
    } catch (const std::exception &) {
        // Output runs it on its own and reports why it cannot run.
    }
}

TToolReadAhead::~TToolReadAhead() = default;

QString TToolReadAhead::Output() {
    const std::shared_ptr<TToolAnswer> answer = std::exchange(m_answer, nullptr);
    if (!answer) {
        const TDosResult result = GetDosResult(m_fileName, ExifToolPath(), m_args);
        m_errors = result.Errors;
        m_exitCode = result.ExitCode;
        return result.Output;
    }
    const int limit = ToolTimeLimitMs();
    bool timedOut = false;
    // The files were sent ahead to be read while other work went on: waiting for them lets the
    // window's events through.
    if (answer->State == TToolAnswer::TState::Waiting)
        PersistentExifTool(ExifToolPath()).TakeAnswer(*answer, limit, &timedOut, [] { ProcessMessages(); });
    if (answer->State == TToolAnswer::TState::Done) {
        m_errors = QString::fromUtf8(answer->Errors);
        m_exitCode = answer->ExitStatus;
        return QString::fromUtf8(answer->Output);
    }
    const QString command = CommandLineText(ExifToolPath(), m_args);
    if (timedOut) {
        const QString message =
            QStringLiteral("Command killed after %1 s without ending: %2").arg(limit / 1000.0).arg(command);
        AppLog->Add(message);
        throw EProcessTimeout(message);
    }
    throw EKalvoError(QStringLiteral("Metadata tool ended without finishing the command: ") + command);
}
