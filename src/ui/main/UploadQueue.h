#pragma once
// How the upload queues read an upload row: done for good, waiting for its worker to start, or
// taking one of the FTPThreads places. Both upload views count with this one rule, so the limit
// holds across them. User-interface thread only.
#include "UploadRows.h"

#include <QString>

// The worker bound to a row, as FTPThreadList holds it: none, not started yet (or ready for its
// next attempt), its thread running, waiting out the delay before its next attempt, or ended.
enum class TWorkerStage { None, Waiting, Running, Retrying, Ended };
enum class TUploadPhase { Final, Waiting, Running };

// The statuses after which a row's worker has nothing more to do, or never had anything to do
// (blank account fields, a missing file, an unsupported proxy).
bool IsFinalUploadStatus(const QString &Status);
// A row whose worker's thread runs takes a place whatever it shows (after "Success!" the worker
// still closes its connection). A row waiting to try again takes none. Otherwise a final status
// is final; "Ready!" waits while its worker may start and is dead without one; every other
// status is a transfer under way.
TUploadPhase UploadRowPhase(const QString &Status, TWorkerStage Worker);
// The stage of the worker bound to the row with this key.
TWorkerStage UploadWorkerStage(TRowKey Key);
