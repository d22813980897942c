/*
 * Test helpers that share process-wide state and restore it when they end: KALVOSTOCK_HOME
 * (TempProgramDir), the global AppLog (CapturedLog), the installed dialogs (FakeDialogs) and the
 * tools/exiftool link (ToolStandIn). TestCatalogue stacks a TempProgramDir, a named SQLite
 * connection and a TStockDBPro, and builds them in that order, so the catalogue file exists before
 * it is opened. ModalAnswerer and SmallDisk act on the running event loop and on a mounted tmpfs.
 * The testfiles namespace makes and copies input files, reporting failures through gtest
 * expectations instead of return values.
 */
#include "TestSupport.h"

#include "CatalogueConnection.h"
#include "ExifTool.h"
#include "SecretStore.h"
#include "SharedHelpers.h"
#include "StockDB.h"
#include "uLog.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
// KALVO_SOURCE_DIR is a macro the build defines; every source-relative path here starts from it.
QString sourceDir() { return QStringLiteral(KALVO_SOURCE_DIR); }
} // namespace

QString OffscreenPlatform() {
    // Both statics are built once per process, and the folder lives until the process exits, so
    // the config file the platform string names stays readable for every later use.
    static QTemporaryDir dir;
    static const QString platform = [] {
        const QString config = dir.filePath(QStringLiteral("screens.json"));
        testfiles::writeAll(config, R"({"screens": [{"name": "Screen", "x": 0, "y": 0, "width": 1920, "height": 1080,
                                       "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        return QStringLiteral("offscreen:configfile=") + config;
    }();
    return platform;
}

// Creates the layout TempProgramDir documents. QFile::link and QFile::copy do not replace existing
// entries, so filling a folder a second time leaves the earlier files as they were.
void FillProgramDir(const QString &path, bool withCatalogue) {
    QDir root(path);
    root.mkpath(QStringLiteral("Data"));
    root.mkpath(QStringLiteral("tools"));
    root.mkpath(QStringLiteral("Language/English"));
    QFile::link(QStringLiteral("/usr/bin/exiftool"), root.filePath(QStringLiteral("tools/exiftool")));
    QFile::link(QStringLiteral("/usr/bin/dcraw"), root.filePath(QStringLiteral("tools/dcraw")));
    // The RAW library and the Jet reader the build put into its program folder, when it made them.
    for (const QString &name : {QStringLiteral("libmsdcraw.so"), QStringLiteral("KalvoJetCopy")}) {
        const QString built = BuiltProgramDir() + u'/' + name;
        if (QFile::exists(built))
            QFile::link(built, root.filePath(name));
    }
    QFile::copy(sourceDir() + QStringLiteral("/resources/Language/English/KalvoStock.lng"),
                root.filePath(QStringLiteral("Language/English/KalvoStock.lng")));
    if (withCatalogue)
        CreateCatalogue(root.filePath(QStringLiteral("KalvoStockPro.dat")), CatalogueSchema());
}

TempProgramDir::TempProgramDir(bool withCatalogue)
    : m_previousHome(qgetenv("KALVOSTOCK_HOME")), m_hadHome(qEnvironmentVariableIsSet("KALVOSTOCK_HOME")) {
    if (!m_dir.isValid())
        throw std::runtime_error("cannot make a temporary folder");
    FillProgramDir(m_dir.path(), withCatalogue);
    // The variable is set only after the folder is filled, so nothing that reads it can see a
    // half-built program folder.
    qputenv("KALVOSTOCK_HOME", m_dir.path().toLocal8Bit());
}

TempProgramDir::~TempProgramDir() {
    // Restores the previous state exactly: unset if the variable was unset before. Nested objects
    // therefore unwind correctly when destroyed in reverse order.
    if (m_hadHome)
        qputenv("KALVOSTOCK_HOME", m_previousHome);
    else
        qunsetenv("KALVOSTOCK_HOME");
}

QString TempProgramDir::file(const QString &relative) const { return QDir(m_dir.path()).filePath(relative); }

// A fresh UUID in the connection name lets several catalogues be open at once without replacing
// each other's QSqlDatabase connection. m_dir is declared first, so the catalogue file exists
// before it is opened.
TestCatalogue::TestCatalogue()
    : m_connectionName(QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    OpenCatalogueConnection(db, m_dir.file(QStringLiteral("KalvoStockPro.dat")));
    m_secrets = std::make_shared<TMemorySecretStore>();
    m_stockDB = std::make_unique<TStockDBPro>(db, m_secrets);
}

TestCatalogue::~TestCatalogue() {
    // Destroys the TStockDBPro before closing and removing the connection, so nothing built on
    // that connection outlives it.
    m_stockDB.reset();
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

// Passes open = false, so asking for the handle never reopens a closed connection.
QSqlDatabase TestCatalogue::db() const { return QSqlDatabase::database(m_connectionName, false); }

QVariant TestCatalogue::scalar(const QString &sql, const QVariantList &values) const {
    QSqlQuery q(db());
    TStockDBPro::Exec(q, sql, values);
    // Only the first column of the first row is read; a query that returns no rows gives an
    // invalid QVariant.
    return q.next() ? q.value(0) : QVariant();
}

void TestCatalogue::exec(const QString &sql, const QVariantList &values) const {
    QSqlQuery q(db());
    TStockDBPro::Exec(q, sql, values);
}

// Saves the current AppLog so the destructor can put it back; ExtendedLogging is chosen by the
// caller.
CapturedLog::CapturedLog(bool extended) : m_log(std::make_unique<TLog>()), m_previous(AppLog) {
    m_log->Active = true;
    m_log->ExtendedLogging = extended;
    AppLog = m_log.get();
}

// Restores the previous log pointer, so captures nest when destroyed in reverse order.
CapturedLog::~CapturedLog() { AppLog = m_previous; }

QStringList CapturedLog::lines() const { return m_log->Lines; }

// A substring match against each logged line; the first line that contains the text gives true.
bool CapturedLog::contains(const QString &text) const {
    for (const QString &l : m_log->Lines)
        if (l.contains(text))
            return true;
    return false;
}

// Hands itself to the override member, which the header describes as installing these dialogs for
// this object's lifetime.
FakeDialogs::FakeDialogs() : m_override(*this) {}

void FakeDialogs::ShowMessage(const QString &text) { Messages << text; }

// The text is recorded before the answer is chosen. Queued Answers are used first, one per call.
// After that the answer is the button with the lowest flag value in `buttons`, checking values up
// to YesToAll, and OK if none of them is set.
TMsgDlgBtn FakeDialogs::MessageDlg(const QString &text, TMsgDlgType, TMsgDlgButtons buttons) {
    Messages << text;
    if (!Answers.isEmpty())
        return Answers.takeFirst();
    for (int bit = 1; bit <= int(TMsgDlgBtn::YesToAll); bit <<= 1)
        if (buttons.testFlag(TMsgDlgBtn(bit)))
            return TMsgDlgBtn(bit);
    return TMsgDlgBtn::OK;
}

bool FakeDialogs::BrowseForFolder(const QString &title, QString &folder) {
    Titles << title;
    // An empty Folder counts as a cancel, and the caller's folder argument is then left unchanged.
    if (Folder.isEmpty())
        return false;
    folder = Folder;
    return true;
}

QStringList FakeDialogs::OpenFiles(const QString &title, const QString &dir, const QString &filter, bool multiSelect) {
    Titles << title;
    Dirs << dir;
    Filters << filter;
    // A single-file pick gets only the first queued file; an empty list stays empty, which counts
    // as a cancel.
    return multiSelect ? FilesToOpen : FilesToOpen.mid(0, 1);
}

// The suggested file name and the filter are ignored; only the title is recorded.
QString FakeDialogs::SaveFile(const QString &title, const QString &, const QString &) {
    Titles << title;
    return FileToSave;
}

// A zero-interval timer fires on every pass of the event loop, including the nested loops that
// modal exec() runs, so poll() sees each modal soon after it opens.
ModalAnswerer::ModalAnswerer() : m_timer(std::make_unique<QTimer>()) {
    m_timer->setInterval(0);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { poll(); });
    m_timer->start();
}

ModalAnswerer::~ModalAnswerer() = default;

// Expectations form a queue: each modal is compared only with the oldest one still waiting.
void ModalAnswerer::Expect(const QString &className, std::function<void(QWidget *)> action) {
    m_expected.append({className, std::move(action)});
}

namespace {
// A QDialog is rejected, so its exec() returns Rejected; any other modal widget is just closed.
void closeModal(QWidget *modal) {
    if (auto dialog = qobject_cast<QDialog *>(modal))
        dialog->reject();
    else
        modal->close();
}
} // namespace

// A modal seen for the first time is recorded and gets a 10-second deadline. It is given the next
// expected action if it inherits the expected class, or is closed as unexpected if not. Later
// polls of the same modal only check that deadline.
void ModalAnswerer::poll() {
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal)
        return;
    // m_current is a QPointer, so once the modal is destroyed it becomes null. A new modal that
    // opens afterwards therefore never matches the old one.
    if (modal == m_current) {
        if (m_currentDeadline.hasExpired()) {
            Unexpected << QString::fromLatin1(modal->metaObject()->className()) + QStringLiteral(" (left open)");
            closeModal(modal);
        }
        return;
    }
    m_current = modal;
    m_currentDeadline = QDeadlineTimer(10000);
    const QString className = QString::fromLatin1(modal->metaObject()->className());
    // inherits() also accepts subclasses of the expected class. A modal that does not match leaves
    // the expectation queued for the next one.
    if (m_expected.isEmpty() || !modal->inherits(m_expected.first().first.toLatin1().constData())) {
        Unexpected << className;
        // The close is deferred to its own timer with the modal as context, so if the modal is
        // destroyed first, the call is dropped.
        QTimer::singleShot(0, modal, [modal] { closeModal(modal); });
        return;
    }
    auto action = m_expected.takeFirst().second;
    Answered << className;
    // Run from a timer of its own, so this one keeps watching for modals the action opens.
    QTimer::singleShot(0, modal, [modal, action] { action(modal); });
}

SmallDisk::SmallDisk(int kibibytes) {
    // With 64 KiB this gives "size=64k,mode=0755" as the tmpfs mount options.
    const QByteArray options = "size=" + QByteArray::number(kibibytes) + "k,mode=0755";
    if (!m_dir.isValid()) {
        m_why = QStringLiteral("cannot make a temporary folder");
    } else if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, options.constData()) != 0) {
        m_why = QStringLiteral("cannot mount a tmpfs of %1 KiB (%2): needs the superuser")
                    .arg(kibibytes)
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
    } else {
        m_mounted = true;
    }
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH unmounts lazily, so this works even when a file on the disk is still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

// Writes the file unbuffered, so each write reaches the file system and the first write that does
// not fit shows up at once. 4096-byte blocks fill most of the space, then single bytes fill what
// is left, then the file is cut by `room` bytes, never below zero. room = 100 gives back the last
// 100 bytes written.
void SmallDisk::fill(qint64 room) const {
    QFile filler(QDir(path()).filePath(QStringLiteral("filler")));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size()) {
    }
    const QByteArray byte(1, 'f');
    while (filler.write(byte) == 1) {
    }
    filler.resize(std::max<qint64>(filler.size() - room, 0));
}

// Removing the one filler file frees all the space fill() took.
void SmallDisk::unfill() const { QFile::remove(QDir(path()).filePath(QStringLiteral("filler"))); }

// Matches this process's id and the file's device and inode against each /proc/locks line, so it
// needs no descriptor on the file.
bool HoldsRecordLock(const QString &path) {
    struct stat st = {};
    // A file that does not exist, or cannot be examined, counts as not locked.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // "1: POSIX  ADVISORY  READ 1234 08:01:5678 1073741826 1073742335"; waiters are "1: -> ...".
    const QString device = QStringLiteral("%1:%2:%3")
                               .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
                               .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                               .arg(quint64(st.st_ino));
    const QString pid = QString::number(::getpid());
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    // Fields are split on runs of blanks. In a waiter line, "->" takes field 1, so f[1] is not
    // "POSIX" and waiters never match.
    for (const QByteArray &raw : locks.readAll().split('\n')) {
        const QStringList f = QString::fromLatin1(raw).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (f.size() >= 6 && f[1] == QLatin1String("POSIX") && f[4] == pid && f[5] == device)
            return true;
    }
    return false;
}

QString writeScript(const QString &path, const QByteArray &body) {
    testfiles::writeAll(path, body);
    // Sets the file mode to 0755, so the script can be run directly through its #! line.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    return path;
}

ToolStandIn::ToolStandIn(const QByteArray &hook) {
    // Shuts down the kept exiftool process before the file is replaced, so the next command starts
    // a new process that runs the script.
    ShutdownPersistentExifTool();
    // Writing through the link would overwrite /usr/bin/exiftool itself, so the link is removed
    // first and a new file is written in its place.
    QFile::remove(ExifToolPath()); // a link to the real tool, which must stay as it is
    // The script reads the argument file line by line. "-echo3"/"-echo4" take the following line
    // as text to print after the output, with ${status} replaced by the exit status. "-execute"
    // runs the hook and then the real tool, prints "{ready<rest of the line>}" and starts a new
    // command. Lines that start with "#[CSTR]" have their backslash escapes decoded.
    writeScript(ExifToolPath(), QByteArray(R"py(#!/usr/bin/python3
import subprocess, sys
def arg(line):
    if not line.startswith('#[CSTR]'):
        return line
    out, escaped = '', False
    for c in line[7:]:
        if escaped:
            out += {'n': '\n', 'r': '\r', 't': '\t'}.get(c, c)
            escaped = False
        elif c == '\\':
            escaped = True
        else:
            out += c
    return out
def hook(args):
)py") + hook + R"py(
    run = subprocess.run(['/usr/bin/exiftool'] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return run.stdout.decode('utf-8', 'replace'), run.stderr.decode('utf-8', 'replace'), run.returncode
args, echo, want = [], {}, None
for line in sys.stdin:
    line = line.rstrip('\n')
    if want:
        echo[want], want = line, None
    elif line in ('-echo3', '-echo4'):
        want = line
    elif line.startswith('-execute'):
        out, err, status = hook(args)
        sys.stdout.write(out + echo.get('-echo3', '').replace('${status}', str(status)) + '\n')
        sys.stderr.write(err + echo.get('-echo4', '') + '\n')
        sys.stderr.flush()
        sys.stdout.write('{ready%s}\n' % line[len('-execute'):])
        sys.stdout.flush()
        args, echo = [], {}
    else:
        args.append(arg(line))
)py");
}

ToolStandIn::~ToolStandIn() {
    // Stops the process that runs the script, then puts the link to the real tool back where the
    // script was.
    ShutdownPersistentExifTool();
    QFile::remove(ExifToolPath());
    QFile::link(QStringLiteral("/usr/bin/exiftool"), ExifToolPath());
}

// KALVO_PROGRAM_DIR is another macro the build defines.
QString BuiltProgramDir() { return QStringLiteral(KALVO_PROGRAM_DIR); }
QString SourceDir() { return sourceDir(); }

namespace testfiles {
// Walks up from the source directory to the first parent that holds shared/fixtures, so a main
// checkout and a worktree one level deeper both find it. If no parent holds it, the path beside
// the source directory is returned even though it does not exist.
QString fixture(const QString &relative) {
    // The shared folder sits beside the main checkout; a worktree lies one level deeper.
    QDir dir(sourceDir());
    while (dir.cdUp()) {
        if (dir.exists(QStringLiteral("shared/fixtures")))
            return QDir::cleanPath(dir.filePath(QStringLiteral("shared/fixtures/")) + QLatin1Char('/') +
                                   relative);
    }
    return QDir::cleanPath(sourceDir() + QStringLiteral("/../shared/fixtures/") + relative);
}

QString copyFixture(const QString &relative, const QString &dir) {
    // Only the file name of the fixture is kept: "jet/a.mdb" copied into dir becomes dir/a.mdb.
    const QString target = QDir(dir).filePath(QFileInfo(relative).fileName());
    // QFile::copy does not overwrite, so an earlier copy is removed first.
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(fixture(relative), target)) << qPrintable(fixture(relative));
    // Fixtures may be read-only. The copy is given mode 0644 so tests can change it.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return target;
}

QString makeJpeg(const QString &path, int width, int height, QColor color) {
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(color);
    // A save that fails is reported as a test failure but the path is still returned, so the
    // caller carries on.
    EXPECT_TRUE(img.save(path, "JPEG", 90)) << qPrintable(path);
    return path;
}

QString makeTiff(const QString &path, int width, int height, QColor color) {
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(color);
    EXPECT_TRUE(img.save(path, "TIFF")) << qPrintable(path);
    return path;
}

QString run(const QString &program, const QStringList &args, bool mustSucceed) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Standard input comes from the null device, so a program that reads input gets end-of-file at
    // once and does not hang.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    p.waitForFinished(60000);
    const QString out = QString::fromUtf8(p.readAll());
    if (mustSucceed) {
        // EXPECT rather than ASSERT, so a failing command is reported and the test keeps running
        // with its output.
        EXPECT_EQ(p.exitCode(), 0) << qPrintable(program) << ": " << qPrintable(out);
    }
    return out;
}

QString exiftool(const QStringList &args, bool mustSucceed) {
    return run(QStringLiteral("/usr/bin/exiftool"), args, mustSucceed);
}

QString makeJpegWith(const QString &path, const QStringList &exiftoolArgs) {
    makeJpeg(path);
    // -overwrite_original stops exiftool from leaving a "_original" backup beside the file, and -q
    // quiets its messages.
    exiftool(QStringList{QStringLiteral("-overwrite_original"), QStringLiteral("-q")} + exiftoolArgs +
             QStringList{path});
    return path;
}

QString sqliteFile(const QString &path, const QString &sql) {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {path});
    EXPECT_TRUE(p.waitForStarted(10000));
    p.write(sql.toUtf8());
    // Closing the write channel gives sqlite3 end-of-file, so it runs the SQL it was given and
    // exits.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return path;
}

// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray readAll(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    // ASSERT inside a void helper ends only this function; the calling test goes on after the
    // failure is recorded.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    ASSERT_EQ(f.write(bytes), bytes.size());
}
} // namespace testfiles
