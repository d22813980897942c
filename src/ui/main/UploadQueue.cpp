/*
 * Classifies an upload row for the queue limit from two inputs: its status text and the stage of
 * the worker that FTPThreadList holds for the row's key. UploadWorkerStage looks the worker up,
 * and UploadRowPhase weighs that stage before it looks at the status.
 */
#include "UploadQueue.h"

#include "FtpTexts.h"
#include "uFTP.h"
#include "uProcessors.h"

#include <array>

bool IsFinalUploadStatus(const QString &Status) {
    static constexpr std::array Final{
        ftptext::Success,       ftptext::SuccessNotVerified, ftptext::Aborted,        ftptext::ConnectionFailed,
        ftptext::LoginFailed,   ftptext::NotFound,           ftptext::UsernameBlank,  ftptext::PasswordBlank,
        ftptext::HostBlank,     ftptext::ErrorSeeLog,        ftptext::ProxyNotSupported, ftptext::ServerBusy,
        ftptext::ConnectionLost, ftptext::FolderMissing,     ftptext::UploadRefused,
        ftptext::FileUnreadable, ftptext::NotVerified,       ftptext::NoPassword,     ftptext::NotRecorded};
    // Exact, case-sensitive comparison with the listed texts; any other text is left to
    // IsNamedFailureText.
    for (const QLatin1StringView text : Final)
        if (Status == text)
            return true;
    return IsNamedFailureText(Status);
}

TUploadPhase UploadRowPhase(const QString &Status, TWorkerStage Worker) {
    if (Worker == TWorkerStage::Running)
        return TUploadPhase::Running;
    if (Worker == TWorkerStage::Retrying)
        return TUploadPhase::Waiting;
    if (IsFinalUploadStatus(Status))
        return TUploadPhase::Final;
    if (Status == ftptext::Ready)
        return Worker == TWorkerStage::Waiting ? TUploadPhase::Waiting : TUploadPhase::Final;
    // Any other status counts as a transfer even without a worker: a text that is neither final
    // nor "Ready!", with stage None, gives Running.
    return TUploadPhase::Running;
}

TWorkerStage UploadWorkerStage(TRowKey Key) {
    const auto slot = FTPThreadList.find(Key);
    // The stored handle may hold no object; a null worker is treated like a missing entry.
    const TXFTP *worker = slot == FTPThreadList.end() ? nullptr : slot->second.data();
    if (!worker)
        return TWorkerStage::None;
    // Until its end is taken, an attempt still counts against the limit: the other rows of its
    // agency must not start before a lasting failure is known.
    if (worker->isRunning() || worker->AttemptRunning())
        return TWorkerStage::Running;
    if (worker->RetryPending())
        return TWorkerStage::Retrying;
    // A worker that is neither running nor retrying is Waiting only while CanStart allows it, and
    // Ended otherwise.
    return worker->CanStart() ? TWorkerStage::Waiting : TWorkerStage::Ended;
}
