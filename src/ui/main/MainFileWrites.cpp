// The frame of every command that writes the files of images: the regular-file check, progress
// and Cancel, one log line for each file refused, the catalogue following each file written, the
// count of files written, and a failure shown where the user acted. Commands that write with the
// built-in writers hand their files to worker threads, a few at once.
#include "Main.h"

#include "CommandGuard.h"
#include "FileWrite.h"
#include "ImageFileFrame.h"
#include "MetadataTool.h"
#include "OrderedJobs.h"
#include "StatusPanel.h"
#include "TextFile.h"
#include "dIPTC.h"
#include "uImages.h"
#include "uLog.h"
#include "uXMP.h"

#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QTabWidget>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <span>

namespace {

// The errors that refuse one file; any other ends the command (the tool cannot be started, it ran
// past its time, the catalogue failed).
bool refusesOneFile(const std::exception &e) {
    return dynamic_cast<const EInOutError *>(&e) || dynamic_cast<const EFOpenError *>(&e) ||
           dynamic_cast<const EIPTCError *>(&e) || dynamic_cast<const EXMPError *>(&e) ||
           dynamic_cast<const EMetadataToolError *>(&e);
}

TfrmMain::TFileWrite refused(const QString &message) {
    return {TfrmMain::TFileWrite::Failed, message, {}};
}

// A file's work with its refusal turned into an outcome; log lines kept when it runs on a worker;
// what failed after a rename of the file (it is written).
struct TDone {
    bool PassedOver = false;
    TfrmMain::TFileWrite Write;
    QStringList Log;
    QStringList AfterRename;
};

// Writes through the metadata tool: how many files the tool has ahead of the one being finished,
// how many finished files are committed together (the disk syncs them at once, each folder once),
// and how many new files wait at most: a few groups being committed (a disk's syncs take longer
// than the tool's work on a group) while the next one gathers, fewer when the files are large (the
// new files take room beside the old ones), never fewer than one group and the tool's.
constexpr size_t ToolWritesAhead = 8;
constexpr size_t ToolCommitGroup = 8;
constexpr size_t ToolWritesHeld = ToolWritesAhead + 4 * ToolCommitGroup;
constexpr size_t ToolWritesHeldAlways = ToolWritesAhead + ToolCommitGroup;
constexpr qint64 ToolBytesHeld = qint64(256) << 20;

// The job on the file, every write of it beginning from the file as it was before the command
// planned it (began).
TDone runJob(const TfrmMain::TFileJob &job, const TWriteLog &log, const QString &file, const TFileState &began) {
    TDone done;
    TFileWriteScope scope(file, began);
    try {
        done.Write = job(log);
    } catch (const EKalvoError &e) {
        if (!refusesOneFile(e))
            throw;
        done.Write = refused(e.message());
    }
    done.AfterRename = scope.AfterRename();
    return done;
}

} // namespace

bool TfrmMain::WriteFiles(const std::vector<std::shared_ptr<TImageData>> &items,
                          const TWriteCommand &command) {
    const int total = int(items.size());
    int written = 0;
    // The files not written, each with its reason; the files written with a step after the
    // rename that failed; the values the writes shortened.
    QStringList failures, troubles, notes;
    bool stop = false, cancelled = false;
    // The items given out and not yet taken back, with their digest from before the write and
    // the file their name stands for; a write through the tool with its outcome once known.
    struct TPending {
        std::shared_ptr<TImageData> item;
        QString md5;
        TFileIdentity file;
        // The file before anything of its write read it: what its rename must still find.
        TFileState began;
        std::unique_ptr<TToolWrite> tool;
        // The tool's answers are taken: the outcome is known, or the new file is being checked
        // (check) or waits checked in tool.
        bool finished = false;
        TDone done;
        // Declared after tool, so its thread is waited for before tool goes.
        std::future<bool> check;
        QString writtenMd5; // the new content's digest as the check read it
        TFileState writtenFile; // the file right after the rename, which that digest vouches for
        // A write through the tool: the file its name leads to (once renamed, before it is
        // recorded, that file is another one under the same path), and its size.
        QString target = {};
        qint64 bytes = 0;
    };
    std::deque<TPending> pending;
    TOrderedJobs<TDone> jobs(command.Parallel ? ParallelFileWrites : 1);

    // The files this command has renamed a new file over, as they were before.
    std::vector<TFileIdentity> replaced;
    // An item pending, with its file's state taken first, before the plan or the job reads it.
    auto pend = [&](size_t index) -> TPending & {
        const std::shared_ptr<TImageData> &item = items[index];
        TFileState began = command.ReadFrom ? command.ReadFrom(index) : FileState(item->FullName);
        // Another name of a file written already (a hard link): that rename changed the file's
        // link count, and so its change time, and nothing else.
        if (command.ReadFrom &&
            std::find(replaced.begin(), replaced.end(), TFileIdentity{began.Device, began.Inode, began.Valid}) !=
                replaced.end())
            if (const TFileState now = FileState(item->FullName); now.SameContent(began))
                began = now;
        pending.push_back({item, {}, FileIdentity(item->FullName), began, {}, false, {}, {}, {}, {}});
        return pending.back();
    };
    auto give = [&](size_t index) {
        const std::shared_ptr<TImageData> &item = items[index];
        const TPending &p = pend(index);
        try {
            RequireRegularFile(item->FullName);
            pending.back().md5 = CatalogueMD5(*item);
            const TFileJob job = command.Plan(*item, index);
            const QString file = item->FullName;
            const TFileState began = p.began;
            if (!job)
                jobs.GiveResult({true, {}, {}, {}});
            else if (command.Parallel && ImageKindOfFile(item->FullName) == TImageKind::Jpeg)
                jobs.Give([job, file, began] {
                    QStringList lines;
                    TDone done = runJob(job, [&lines](const QString &line) { lines << line; }, file, began);
                    done.Log = lines;
                    return done;
                });
            else if (command.Parallel) {
                // The built-in writers write JPEGs; another kind of file goes through the
                // metadata tool, which runs on this thread: done now, its lines kept for its turn.
                QStringList lines;
                TDone done = runJob(job, [&lines](const QString &line) { lines << line; }, file, began);
                done.Log = lines;
                jobs.GiveResult(std::move(done));
            } else
                jobs.Give([job, file, began] {
                    return runJob(job, [](const QString &line) { AppLog->Add(line); }, file, began);
                });
        } catch (const EKalvoError &e) {
            if (!refusesOneFile(e)) {
                pending.pop_back();
                failures << e.message();
                throw;
            }
            jobs.GiveResult({false, refused(e.message()), {}, {}});
        }
    };
    // An item's outcome on this thread, in file order: its log lines, its catalogue step, its
    // progress step.
    auto record = [&](const TPending &p, const TDone &done) {
        for (const QString &line : std::as_const(done.Log))
            AppLog->Add(line);
        if (done.PassedOver)
            return;
        if (done.Write.Outcome == TFileWrite::Failed) {
            AppLog->Add(done.Write.Error);
            failures << done.Write.Error;
        } else {
            if (done.Write.Outcome == TFileWrite::Written) {
                ++written;
                replaced.push_back(p.file);
            }
            notes << done.Write.Notes;
            for (const QString &trouble : done.AfterRename) {
                AppLog->Add(trouble);
                troubles << trouble;
            }
            try {
                try {
                    FileRewritten(*p.item, p.md5, p.writtenMd5, p.writtenFile);
                } catch (const EDatabaseError &) {
                    throw;
                } catch (const EKalvoError &e) {
                    // The file is written; the catalogue did not follow it (the record stays as
                    // it was, for the next listing to follow).
                    const QString trouble = CatalogueNotFollowedMessage(p.item->FullName, e.message());
                    AppLog->Add(trouble);
                    troubles << trouble;
                }
                if (command.Record)
                    command.Record(*p.item, p.md5);
            } catch (const std::exception &e) {
                // The catalogue itself failed: nothing more is written.
                failures << exceptionMessage(e);
                throw;
            }
        }
        IncProgress();
        if (CancelRequested)
            stop = cancelled = true;
    };
    // The oldest item back on this thread.
    auto take = [&] {
        const TPending p = std::move(pending.front());
        pending.pop_front();
        TDone done;
        try {
            done = jobs.TakeNext([] { ProcessMessages(); });
        } catch (const std::exception &e) {
            failures << exceptionMessage(e);
            throw;
        }
        record(p, done);
    };

    // ---- Writes through the metadata tool: sent a few files ahead, the oldest finished (the
    // tool's answer taken, the new file checked) while the tool works on the next, and the files
    // finished committed together.
    auto giveTool = [&](size_t index) {
        const std::shared_ptr<TImageData> &item = items[index];
        TPending &p = pend(index);
        const QFileInfo file(item->FullName);
        p.target = file.canonicalFilePath();
        p.bytes = file.size();
        // The plan's lines wait for the file's outcome, as a job's do.
        const TWriteLog log = [&p](const QString &line) { p.done.Log << line; };
        try {
            RequireRegularFile(item->FullName);
            p.md5 = CatalogueMD5(*item);
            const QStringList args = command.PlanTool(*item, index, log);
            if (args.isEmpty())
                p.finished = true;
            else
                p.tool = std::make_unique<TToolWrite>(item->FullName, args, &p.began);
        } catch (const EKalvoError &e) {
            if (!refusesOneFile(e)) {
                for (const QString &line : std::as_const(p.done.Log))
                    AppLog->Add(line);
                pending.pop_back();
                failures << e.message();
                throw;
            }
            p.done.Write = refused(e.message());
            p.finished = true;
        }
    };
    // Called while e is handled: the file refused alone, or the command ends (the tool ended
    // or ran out of time) and this file is not written.
    auto toolFailed = [&](TPending &p, const EKalvoError &e) {
        p.tool.reset();
        if (!refusesOneFile(e)) {
            p.done.PassedOver = true;
            failures << e.message();
            throw;
        }
        p.done.Write = refused(e.message());
    };
    auto finishTool = [&](TPending &p) {
        p.finished = true;
        try {
            p.tool->TakeAnswers();
            if (p.tool->ChecksAnywhere()) {
                // Checked and synced on a thread of its own while the tool works on the next
                // files and this thread commits the files before it.
                p.check = std::async(std::launch::async, [tool = p.tool.get()] {
                    const bool changed = tool->Check();
                    if (changed)
                        tool->Replacement().Sync();
                    return changed;
                });
                return;
            }
            if (!p.tool->Check())
                p.tool.reset();
        } catch (const EKalvoError &e) {
            toolFailed(p, e);
        }
    };
    auto finishedAhead = [&] {
        size_t n = 0;
        while (n < pending.size() && pending[n].finished)
            ++n;
        return n;
    };
    // Finished items committed together on a thread of their own, while this thread sends the tool
    // the next files: each new file's check and sync waited for, then the files renamed and their
    // folder synced. A group covers the items at the front of pending after the groups before it.
    struct TCommitItem {
        TToolWrite *tool = nullptr; // none: nothing to commit
        std::future<bool> check;
        bool changed = true;
        std::exception_ptr refusal; // of the check, or of the file's own commit
    };
    struct TCommitGroup {
        std::vector<TCommitItem> items;
        std::future<void> done;
    };
    // Declared after pending: a group still at work is waited for before its items go.
    std::deque<TCommitGroup> commits;
    // The writes recorded: their frame's folders go on a thread of their own.
    std::vector<std::future<void>> spent;
    auto grouped = [&] {
        size_t n = 0;
        for (const TCommitGroup &g : commits)
            n += g.items.size();
        return n;
    };
    // Runs on the group's thread, touching only its items' writes.
    auto commitGroup = [](std::span<TCommitItem> items) {
        std::vector<TFileReplacement *> group;
        for (TCommitItem &c : items) {
            if (!c.tool)
                continue;
            if (c.check.valid())
                try {
                    c.changed = c.check.get();
                } catch (...) {
                    c.refusal = std::current_exception();
                }
            if (c.changed && !c.refusal)
                group.push_back(&c.tool->Replacement());
        }
        try {
            CommitReplacements(group);
        } catch (const EInOutError &) {
            // A file whose step fails is committed on its own, or refused alone for its own error.
            for (TCommitItem &c : items)
                if (c.tool && c.changed && !c.refusal && !c.tool->Replacement().Committed())
                    try {
                        CommitReplacements({&c.tool->Replacement()});
                    } catch (const EInOutError &) {
                        c.refusal = std::current_exception();
                    }
        }
    };
    // The finished items from the front that are in no group yet go to a group of their own.
    auto commitFinished = [&] {
        const size_t from = grouped(), to = finishedAhead();
        if (to <= from)
            return;
        TCommitGroup g;
        for (size_t i = from; i < to; ++i)
            g.items.push_back({pending[i].tool.get(), std::move(pending[i].check), true, {}});
        // The items stay where they are when the group moves.
        g.done = std::async(std::launch::async, commitGroup, std::span<TCommitItem>(g.items));
        commits.push_back(std::move(g));
    };
    // The oldest group, once committed: each item's outcome, then each recorded in file order. An
    // error that ends the command is thrown once all of them are recorded.
    auto recordCommitted = [&] {
        TCommitGroup g = std::move(commits.front());
        commits.pop_front();
        while (g.done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
            ProcessMessages();
        g.done.get();
        std::exception_ptr fatal;
        std::vector<std::unique_ptr<TToolWrite>> done;
        for (size_t i = 0; i < g.items.size(); ++i) {
            TPending &p = pending[i];
            const TCommitItem &c = g.items[i];
            if (!p.tool)
                continue;
            if (c.refusal) {
                try {
                    try {
                        std::rethrow_exception(c.refusal);
                    } catch (const EKalvoError &e) {
                        toolFailed(p, e);
                    }
                } catch (...) {
                    p.tool.reset();
                    p.done.PassedOver = true;
                    if (!fatal)
                        fatal = std::current_exception();
                }
                continue;
            }
            if (!c.changed) {
                p.tool.reset();
                continue;
            }
            p.done.Write.Outcome = TFileWrite::Written;
            p.done.Write.Notes = p.tool->Shortened();
            p.writtenMd5 = p.tool->NewFileMD5();
            p.writtenFile = p.tool->Replacement().Written();
            if (!p.tool->Replacement().AfterRename().isEmpty())
                p.done.AfterRename << p.tool->Replacement().AfterRename();
            done.push_back(std::move(p.tool));
        }
        // Its answers all taken, a write touches nothing of the tool as it goes.
        std::erase_if(spent, [](const std::future<void> &f) {
            return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        spent.push_back(std::async(std::launch::async, [done = std::move(done)]() mutable { done.clear(); }));
        for (size_t i = 0; i < g.items.size(); ++i) {
            const TPending p = std::move(pending.front());
            pending.pop_front();
            record(p, p.done);
        }
        if (fatal)
            std::rethrow_exception(fatal);
    };

    StartProgress(total);
    std::exception_ptr fatal;
    try {
        // A file listed twice (an image in two agencies' groups), or under two names (a link and
        // the file it names, two hard links), is written by one job at a time: the second reads
        // what the first wrote.
        auto beingWritten = [&](const QString &name) {
            const TFileIdentity file = FileIdentity(name);
            const QString target = command.PlanTool ? QFileInfo(name).canonicalFilePath() : QString();
            return std::any_of(pending.begin(), pending.end(), [&](const TPending &p) {
                return p.item->FullName == name || (file.Valid && p.file == file) ||
                       (!target.isEmpty() && p.target == target);
            });
        };
        if (command.PlanTool) {
            for (size_t next = 0;;) {
                // A Cancel seen while a file was sent stops the sending at once: only the files
                // the tool has are still written.
                auto room = [&] {
                    if (pending.size() < ToolWritesHeldAlways)
                        return true;
                    qint64 held = 0;
                    for (const TPending &p : pending)
                        held += p.bytes;
                    return pending.size() < ToolWritesHeld && held < ToolBytesHeld;
                };
                while (!stop && !CancelRequested && next < items.size() && room() &&
                       pending.size() - finishedAhead() < ToolWritesAhead && !beingWritten(items[next]->FullName))
                    giveTool(next++);
                if (pending.empty())
                    break;
                while (!commits.empty() && commits.front().done.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                    recordCommitted();
                // A group's worth of finished files is committed; fewer when the tool has nothing
                // more to do.
                const size_t finished = finishedAhead();
                if (finished - grouped() >= ToolCommitGroup || (finished == pending.size() && finished > grouped()))
                    commitFinished();
                if (finished < pending.size())
                    finishTool(pending[finished]);
                else if (!commits.empty())
                    recordCommitted();
            }
        } else {
            for (size_t next = 0;;) {
                while (!stop && next < items.size() && jobs.HasRoom() && !beingWritten(items[next]->FullName))
                    give(next++);
                if (jobs.Empty())
                    break;
                take();
            }
        }
    } catch (...) {
        fatal = std::current_exception();
        // What was handed out is written or being written: it is waited for and recorded.
        while (!jobs.Empty()) {
            try {
                take();
            } catch (...) {
            }
        }
        for (size_t left = 0; command.PlanTool && !pending.empty() && pending.size() != left;) {
            left = pending.size();
            try {
                for (TPending &p : pending)
                    if (!p.finished)
                        finishTool(p);
            } catch (...) {
            }
            try {
                commitFinished();
            } catch (...) {
            }
            while (!commits.empty())
                try {
                    recordCommitted();
                } catch (...) {
                }
        }
    }
    // Nothing of the frame is left beside the files once the command ends.
    for (std::future<void> &f : spent)
        f.wait();
    Stop();
    // What shows the files shows what they hold now, however the command ended.
    for (const std::function<void()> &refresh : {command.Refresh, std::function<void()>([this] { RefreshPanes(); })}) {
        if (!refresh)
            continue;
        try {
            refresh();
        } catch (...) {
            if (!fatal)
                fatal = std::current_exception();
        }
    }
    ReportWrites(written, total, failures, cancelled, notes, troubles);
    if (fatal)
        std::rethrow_exception(fatal);
    return cancelled;
}

TfrmMain::TFileWrite TfrmMain::RunToolWrite(const QString &FileName, const QStringList &Args) {
    TFileWrite write;
    write.Outcome = RunMetadataToolWrite(FileName, Args, &write.Notes) ? TFileWrite::Written : TFileWrite::Unchanged;
    return write;
}

void TfrmMain::ReportWrites(int written, int total, const QStringList &failures, bool cancelled,
                            const QStringList &notes, const QStringList &troubles) {
    QString line = QStringLiteral("%1 of %2 files written").arg(written).arg(total);
    if (!failures.isEmpty())
        line += QStringLiteral(", %1 not written").arg(failures.size());
    if (cancelled)
        line += QStringLiteral(" (cancelled)");
    AppLog->Add(line);
    // A failure says most and goes first, then what went wrong after a rename, then what the
    // writes shortened. The status bar says the first; its tooltip lists each (every one is in
    // the log already, as it happened).
    const bool problems = !failures.isEmpty() || !troubles.isEmpty();
    if (problems)
        for (const QString &note : notes)
            AppLog->Add(note);
    QString shown;
    if (failures.size() == 1 && troubles.isEmpty())
        shown = failures.first();
    else if (!failures.isEmpty())
        shown = QStringLiteral("%1 of %2 files were not written. %3").arg(failures.size()).arg(total).arg(failures.first());
    else if (troubles.size() == 1)
        shown = troubles.first();
    else if (!troubles.isEmpty())
        shown = QStringLiteral("%1 files were written, but a step after the write failed. %2")
                    .arg(troubles.size())
                    .arg(troubles.first());
    else if (notes.size() == 1)
        shown = notes.first();
    else if (!notes.isEmpty()) {
        for (const QString &note : notes)
            AppLog->Add(note);
        shown = QStringLiteral("%1 values were cut to fit the IPTC block. %2").arg(notes.size()).arg(notes.first());
    }
    if (shown.isEmpty())
        return;
    // Each failure and trouble is in the log already, and the count of files not written.
    if (!problems)
        AppLog->Add(shown);
    ShowFailedWrite(shown, failures + troubles + notes);
}

void TfrmMain::ShowFailedWrite(const QString &message, const QStringList &details) {
    // The panes already show what the files hold (WriteFiles refreshed them): a refused title, a
    // keyword typed or a mark clicked does not look written.
    StatusPanels[3]->SetText(message, details.isEmpty() ? message : details.join(QLatin1Char('\n')));
}
