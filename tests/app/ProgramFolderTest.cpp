// The real program, started offscreen in program folders a user may hand it (broken catalogues,
// odd settings, a wrong KALVOSTOCK_HOME) and ended with SIGTERM as the system would: each start
// ends cleanly, leaves the catalogue as it was and writes nothing outside the program folder.
#include "CatalogueConnection.h"
#include "IniFile.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <csignal>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ProgramRun {
    int exitCode = -1;
    bool crashed = false;
    QStringList log;         // LogFile.log of the program folder, line by line
    QStringList ownStderr;   // the program's own lines on stderr ("KalvoStock: ...")
    bool waitedForUser = false; // with a line of its own on stderr, it still ran half a second later
    bool companionsWhileWaiting = false; // the catalogue's "-wal" or "-shm" was there meanwhile
};

// A temporary parent folder holding the program folder "home" and the user's home "user" (HOME
// and the XDG folders); the program runs with the parent as its current folder.
class Sandbox {
public:
    Sandbox() {
        if (!m_dir.isValid())
            throw std::runtime_error("cannot make a temporary folder");
        QDir root(m_dir.path());
        for (const char *folder : {"home", "user/data", "user/config", "user/cache", "user/run"})
            root.mkpath(QLatin1String(folder));
        QFile::setPermissions(path(QStringLiteral("user/run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                    QFileDevice::ExeOwner);
        FillProgramDir(home());
        // The first open of a new catalogue records its collation version; done here, so a run
        // that only reads leaves the file byte for byte as it was.
        sql({});
    }
    ~Sandbox() {
        // Give back the write bits the cases took away, so the folder can be removed.
        QDirIterator it(m_dir.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0700);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            if (!info.isSymLink())
                ::chmod(QFile::encodeName(info.filePath()).constData(), info.isDir() ? 0700 : 0600);
        }
    }

    QString path(const QString &relative = {}) const {
        return relative.isEmpty() ? m_dir.path() : QDir(m_dir.path()).filePath(relative);
    }
    QString home(const QString &relative = {}) const {
        return relative.isEmpty() ? path(QStringLiteral("home")) : path(QStringLiteral("home/") + relative);
    }
    QString catalogue() const { return home(QStringLiteral("KalvoStockPro.dat")); }

    // Runs statements on the catalogue through a connection of the test's own.
    void sql(const QStringList &statements) const {
        const QString name = QStringLiteral("sandbox");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            OpenCatalogueConnection(db, catalogue());
            for (const QString &s : statements) {
                QSqlQuery q(db);
                EXPECT_TRUE(q.exec(s)) << qPrintable(s) << ": " << qPrintable(q.lastError().text());
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    // Every entry below the parent with its content; the program folder and the user's home
    // left out unless all is asked for.
    QMap<QString, QByteArray> snapshot(bool all) const {
        QMap<QString, QByteArray> entries;
        QDirIterator it(m_dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            const QString relative = QDir(m_dir.path()).relativeFilePath(info.filePath());
            if (!all && (relative.startsWith(QLatin1String("home")) || relative.startsWith(QLatin1String("user"))))
                continue;
            entries.insert(relative, info.isFile() && !info.isSymLink() ? testfiles::readAll(info.filePath())
                                                                         : QByteArray("<entry>"));
        }
        return entries;
    }

    // Makes the program run as a user to whom the sandbox belongs, but who lacks the rights of the
    // superuser: only then does a file without read permission stay unread. Needs no change when
    // the tests do not run as the superuser; false when the switch cannot be made.
    bool runAsOrdinaryUser() {
        if (::geteuid() != 0)
            return true;
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            return false;
        QDirIterator it(m_dir.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        ::lchown(QFile::encodeName(m_dir.path()).constData(), Nobody, Nobody);
        while (it.hasNext())
            ::lchown(QFile::encodeName(it.next()).constData(), Nobody, Nobody);
        m_asNobody = true;
        return true;
    }

    // Prepares the built program with KALVOSTOCK_HOME = homeArg, the parent as current folder
    // and the user's folders below "user".
    void prepare(QProcess &p, const QString &homeArg) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KALVOSTOCK_HOME"), homeArg);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), OffscreenPlatform());
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("user")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("user/data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("user/config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("user/cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("user/run")));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_dir.path());
        p.setProgram(BuiltProgramDir() + QStringLiteral("/KalvoStock"));
        if (m_asNobody) {
            // The screen configuration lies in a folder of the superuser's.
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            p.setProcessEnvironment(env);
            p.setArguments({QStringLiteral("--reuid=%1").arg(Nobody), QStringLiteral("--regid=%1").arg(Nobody),
                            QStringLiteral("--clear-groups"), p.program()});
            p.setProgram(QStandardPaths::findExecutable(QStringLiteral("setpriv")));
        }
    }

    // Starts the program on the sandbox's folder and returns once its window is built.
    std::unique_ptr<QProcess> start() const {
        auto p = std::make_unique<QProcess>();
        prepare(*p, home());
        p->start();
        const QDeadlineTimer deadline(20000);
        while (p->state() != QProcess::NotRunning && !deadline.hasExpired() &&
               !testfiles::readAll(home(QStringLiteral("LogFile.log"))).contains("Set layout"))
            p->waitForFinished(20);
        EXPECT_EQ(p->state(), QProcess::Running) << "the program did not start";
        return p;
    }

    // Starts the built program with KALVOSTOCK_HOME = homeArg and ends it with SIGTERM once it
    // catches the signal (it does before its first log line, or before it says on stderr that
    // it cannot write its log, or that it cannot start); a program that ends by itself is left
    // to end. With ownLineFirst, only a line of its own on stderr counts (the log may be another
    // program's), and the program is given half a second to show that it waits for the user.
    ProgramRun run(const QString &homeArg, bool ownLineFirst = false) const {
        QProcess p;
        prepare(p, homeArg);
        p.start();
        ProgramRun run;
        if (!p.waitForStarted(10000)) {
            ADD_FAILURE() << "cannot start " << qPrintable(BuiltProgramDir()) << "/KalvoStock";
            return run;
        }
        const QString logFile = QDir(QDir(m_dir.path()).absoluteFilePath(homeArg)).filePath(QStringLiteral("LogFile.log"));
        QByteArray err;
        const QDeadlineTimer deadline(20000);
        while (p.state() == QProcess::Running && !deadline.hasExpired()) {
            err += p.readAllStandardError();
            if (ownLineFirst ? err.contains("\nKalvoStock: ") || err.startsWith("KalvoStock: ")
                             : err.contains("KalvoStock: cannot write the log") ||
                                   testfiles::readAll(logFile).contains("Application started"))
                break;
            p.waitForFinished(20);
        }
        if (ownLineFirst && p.state() == QProcess::Running) {
            run.waitedForUser = !p.waitForFinished(500);
            run.companionsWhileWaiting = QFile::exists(catalogue() + QStringLiteral("-wal")) ||
                                         QFile::exists(catalogue() + QStringLiteral("-shm"));
        }
        if (p.state() == QProcess::Running) {
            ::kill(pid_t(p.processId()), SIGTERM);
            EXPECT_TRUE(p.waitForFinished(20000)) << "the program did not end after SIGTERM";
        }
        err += p.readAllStandardError();
        run.exitCode = p.exitCode();
        run.crashed = p.exitStatus() != QProcess::NormalExit;
        for (const QString &line : QString::fromLocal8Bit(err).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("KalvoStock: ")))
                run.ownStderr << line;
        if (QFileInfo(logFile).isFile())
            run.log = QString::fromUtf8(testfiles::readAll(logFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return run;
    }

private:
    static constexpr uid_t Nobody = 65534;
    QTemporaryDir m_dir;
    bool m_asNobody = false;
};

QByteArray randomBytes(int size) {
    QByteArray bytes(size, '\0');
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

void writeIni(const Sandbox &s, const QByteArray &text) {
    testfiles::writeAll(s.home(QStringLiteral("KalvoStock.ini")), text);
}

const QByteArray UserLayout = "[MainWindow]\nState=1\nLeft=120\nTop=80\nWidth=700\nHeight=500\n"
                              "LeftPanel=200\nRightPanel=250\n";
const QByteArray UserCopyrights = "\xC2\xA9 Jane Doe\nAll rights reserved\nCC BY 4.0\n";

struct Case {
    const char *name;
    std::function<void(Sandbox &)> prepare; // breaks the program folder
    const char *homeArg;                    // KALVOSTOCK_HOME, relative to the parent; "home" by default
    bool wrongHome;                         // the program ends before it touches anything at all
    int exitCode;
    QStringList lastLines;   // lines of the log in this order, the last one ending it; empty: no log at all
    QString stderrLine;      // the one own line on stderr contains this; empty: the program says nothing there
    bool savesLayout;        // the settings then hold the first run's layout; else they stay as they were
    QRect savedBounds = QRect(50, 50, 1150, 778); // the window's bounds the settings then hold
};

void check(const Case &c) {
    SCOPED_TRACE(c.name);
    Sandbox s;
    if (c.prepare)
        c.prepare(s);
    const bool wrongHome = c.wrongHome;
    const QMap<QString, QByteArray> before = s.snapshot(wrongHome);
    const QByteArray catalogue = testfiles::readAll(s.catalogue());
    const QString ini = s.home(QStringLiteral("KalvoStock.ini"));
    const QByteArray iniBefore = testfiles::readAll(ini);
    const bool iniExisted = QFile::exists(ini);
    const QByteArray copyrightsBefore = testfiles::readAll(s.home(QStringLiteral("Data/Copyrights.dat")));
    const bool rootHadStrays = QFile::exists(QStringLiteral("/IDB")) || QFile::exists(QStringLiteral("/Copyrights.dat"));

    const QString homeArg = c.homeArg ? QString::fromUtf8(c.homeArg) : s.home();
    // A start that fails with a message of its own waits for the user to read it.
    const bool saysWhy = c.exitCode == 1 && !c.wrongHome;
    const ProgramRun run = s.run(homeArg, saysWhy);
    EXPECT_EQ(run.waitedForUser, saysWhy);
    // A refused catalogue is closed before the user is told: killed at the message, the program
    // leaves nothing beside it.
    EXPECT_FALSE(run.companionsWhileWaiting);

    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, c.exitCode);
    if (c.stderrLine.isEmpty()) {
        EXPECT_TRUE(run.ownStderr.isEmpty()) << qPrintable(run.ownStderr.join(QLatin1Char('\n')));
    } else {
        ASSERT_EQ(run.ownStderr.size(), 1) << qPrintable(run.ownStderr.join(QLatin1Char('\n')));
        EXPECT_TRUE(run.ownStderr[0].contains(c.stderrLine)) << qPrintable(run.ownStderr[0]);
    }
    if (c.lastLines.isEmpty()) {
        EXPECT_TRUE(run.log.isEmpty());
    } else {
        // The expected lines in their order, the last of them the log's last line.
        qsizetype at = 0;
        bool inOrder = true;
        for (const QString &expected : c.lastLines) {
            while (at < run.log.size() && !run.log[at].contains(expected))
                ++at;
            inOrder = inOrder && at < run.log.size();
            ++at;
        }
        EXPECT_TRUE(inOrder && at == run.log.size())
            << "expected, ending the log:\n" << qPrintable(c.lastLines.join(QLatin1Char('\n'))) << "\nlog:\n"
            << qPrintable(run.log.join(QLatin1Char('\n')));
    }

    // The catalogue as it was, without a write-ahead log left beside it.
    EXPECT_EQ(testfiles::readAll(s.catalogue()), catalogue);
    EXPECT_FALSE(QFile::exists(s.catalogue() + QStringLiteral("-wal")));
    EXPECT_FALSE(QFile::exists(s.catalogue() + QStringLiteral("-shm")));
    // Nothing outside the program folder: the parent (the current folder too) and the root.
    EXPECT_EQ(s.snapshot(wrongHome).keys(), before.keys());
    EXPECT_EQ(s.snapshot(wrongHome), before);
    if (!rootHadStrays) {
        EXPECT_FALSE(QFile::exists(QStringLiteral("/IDB")));
        EXPECT_FALSE(QFile::exists(QStringLiteral("/Copyrights.dat")));
    }

    if (c.savesLayout) {
        const TIniFile settings(ini);
        const auto value = [&settings](const char *key) {
            return settings.ReadInteger(QStringLiteral("MainWindow"), QLatin1String(key), -1);
        };
        EXPECT_EQ(value("State"), 1);
        EXPECT_EQ(QRect(value("Left"), value("Top"), value("Width"), value("Height")), c.savedBounds);
        EXPECT_EQ(value("LeftPanel"), 257);
        EXPECT_EQ(value("RightPanel"), 314);
    } else {
        EXPECT_EQ(QFile::exists(ini), iniExisted);
        EXPECT_EQ(testfiles::readAll(ini), iniBefore);
    }
    // The user's copyright notices survive every run.
    EXPECT_EQ(testfiles::readAll(s.home(QStringLiteral("Data/Copyrights.dat"))), copyrightsBefore);
}

const QString Terminated = QStringLiteral(" Application terminated");
const QString ConnectionFailed = QStringLiteral(" Database connection failed. Terminating.");
// The catalogue's problem as its own log line, naming the file, then the line that ends the start.
QStringList catalogueFailure(const QString &why) { return {why, ConnectionFailed, Terminated}; }

const QString Dat = QStringLiteral("/home/KalvoStockPro.dat: ");

// A start refused because another program uses the catalogue named: said on stderr and in the
// log, naming the catalogue as this program reaches it and the first one's program folder.
void expectCatalogueInUse(const ProgramRun &run, const QString &name, const QString &firstHome) {
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.ownStderr.size(), 1);
    const QString refusal = QStringLiteral("Cannot open catalogue %1: another KalvoStock").arg(name);
    EXPECT_TRUE(run.ownStderr[0].contains(refusal) &&
                run.ownStderr[0].contains(QStringLiteral("started from the program folder %1.").arg(firstHome)))
        << qPrintable(run.ownStderr[0]);
    EXPECT_EQ(run.log.filter(refusal).size(), 1);
}

// A start in the folder home, its log removed first, that opens the catalogue and says nothing.
void expectOpensTheCatalogue(const Sandbox &s, const QString &home) {
    QFile::remove(home + QStringLiteral("/LogFile.log"));
    const ProgramRun next = s.run(home);
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_TRUE(next.ownStderr.isEmpty()) << qPrintable(next.ownStderr.join(QLatin1Char('\n')));
    EXPECT_EQ(next.log.filter(QStringLiteral(" Database connected")).size(), 1);
}

void withCopyrights(Sandbox &s) { testfiles::writeAll(s.home(QStringLiteral("Data/Copyrights.dat")), UserCopyrights); }

} // namespace

TEST(ProgramFolder, EveryStartEndsCleanlyAndWritesOnlyInsideTheProgramFolder) {
    const Case cases[] = {
        {"sound folder", withCopyrights, nullptr, false, 0,
         {QStringLiteral(" Set layout"), Terminated}, {}, true},
        // A catalogue that cannot serve ends the start with its reason on screen (and on stderr), the
        // file named, before any window is built; the settings and the copyright list stay.
        {"no catalogue", [](Sandbox &s) { QFile::remove(s.catalogue()); }, nullptr, false, 1,
         catalogueFailure(Dat + QStringLiteral("no such file")), QStringLiteral("no such file"), false},
        {"catalogue of random bytes",
         [](Sandbox &s) {
             testfiles::writeAll(s.catalogue(), randomBytes(8192));
             writeIni(s, UserLayout);
         },
         nullptr, false, 1, catalogueFailure(Dat + QStringLiteral("file is not a database")),
         QStringLiteral("file is not a database"), false},
        {"catalogue without SESSIONS",
         [](Sandbox &s) {
             withCopyrights(s);
             writeIni(s, UserLayout);
             s.sql({QStringLiteral("DROP TABLE SESSIONS")});
         },
         nullptr, false, 1, catalogueFailure(Dat + QStringLiteral("not a catalogue: missing table SESSIONS")),
         QStringLiteral("missing table SESSIONS"), false},
        {"catalogue without IMAGES",
         [](Sandbox &s) {
             writeIni(s, UserLayout);
             s.sql({QStringLiteral("DROP TABLE IMAGES")});
         },
         nullptr, false, 1, catalogueFailure(Dat + QStringLiteral("not a catalogue: missing table IMAGES")),
         QStringLiteral("missing table IMAGES"), false},
        {"a folder where the catalogue should be",
         [](Sandbox &s) {
             withCopyrights(s);
             QFile::remove(s.catalogue());
             QDir().mkpath(s.catalogue() + QStringLiteral("/photos"));
         },
         nullptr, false, 1, catalogueFailure(Dat + QStringLiteral("it is a folder, not a catalogue file")),
         QStringLiteral("it is a folder, not a catalogue file"), false},
        {"catalogue without IMAGE_STATE",
         [](Sandbox &s) {
             withCopyrights(s);
             writeIni(s, UserLayout);
             s.sql({QStringLiteral("DROP TABLE IMAGE_STATE")});
         },
         nullptr, false, 1, catalogueFailure(Dat + QStringLiteral("not a catalogue: missing table IMAGE_STATE")),
         QStringLiteral("missing table IMAGE_STATE"), false},
        {"catalogue without a column",
         [](Sandbox &s) { s.sql({QStringLiteral("ALTER TABLE STOCK DROP COLUMN HAS_API")}); }, nullptr, false, 1,
         catalogueFailure(Dat + QStringLiteral("not a catalogue: missing column STOCK.HAS_API")),
         QStringLiteral("missing column STOCK.HAS_API"), false},
        {"relative KALVOSTOCK_HOME", withCopyrights, "home/", false, 0, {QStringLiteral(" Set layout"), Terminated}, {}, true},
        {"missing KALVOSTOCK_HOME", nullptr, "missing/deeper", true, 1, {}, QStringLiteral("/missing/deeper (KALVOSTOCK_HOME) does not exist"),
         false},
        {"KALVOSTOCK_HOME a file", [](Sandbox &s) { testfiles::writeAll(s.path(QStringLiteral("afile")), "x"); }, "afile", true, 1,
         {}, QStringLiteral("/afile (KALVOSTOCK_HOME) is not a folder"), false},
        {"negative panels, window off-screen",
         [](Sandbox &s) {
             writeIni(s, "[MainWindow]\nState=1\nLeft=-5000\nTop=-5000\nWidth=1150\nHeight=778\n"
                         "LeftPanel=-40\nRightPanel=-1\n");
         },
         nullptr, false, 0, {QStringLiteral(" Set layout"), Terminated}, {}, true},
        // A size no screen has is cut to the screen, and saved so: the whole window, with its
        // frame (2 pixels on the offscreen platform), fits the 1920 by 1080 screen.
        {"window larger than the screen",
         [](Sandbox &s) {
             writeIni(s, "[MainWindow]\nState=1\nLeft=50\nTop=50\nWidth=2147483647\nHeight=2147483647\n");
         },
         nullptr, false, 0, {QStringLiteral(" Set layout"), Terminated}, {}, true, QRect(2, 2, 1916, 1076)},
        {"huge panels",
         [](Sandbox &s) {
             writeIni(s, "[MainWindow]\nState=1\nLeft=50\nTop=50\nWidth=1150\nHeight=778\n"
                         "LeftPanel=2147483647\nRightPanel=2147483647\n");
         },
         nullptr, false, 0, {QStringLiteral(" Set layout"), Terminated}, {}, true},
        // Read-only by its mode: refused even for root, who could write it, before SQLite
        // makes a write-ahead log.
        {"read-only catalogue",
         [](Sandbox &s) {
             writeIni(s, UserLayout);
             QFile::setPermissions(s.catalogue(), QFileDevice::ReadOwner | QFileDevice::ReadGroup);
         },
         nullptr, false, 1, catalogueFailure(Dat + QStringLiteral("the file cannot be written")),
         QStringLiteral("the file cannot be written"), false},
        {"catalogue in a read-only folder",
         [](Sandbox &s) {
             writeIni(s, UserLayout);
             QDir().mkpath(s.home(QStringLiteral("Data/Scripts")));
             testfiles::writeAll(s.home(QStringLiteral("LogFile.log")), "");
             ::chmod(QFile::encodeName(s.home()).constData(), 0555);
         },
         nullptr, false, 1, catalogueFailure(Dat + QStringLiteral("its folder cannot be written")),
         QStringLiteral("its folder cannot be written"), false},
        // A catalogue a newer program made, also after an earlier program overwrote user_version.
        {"catalogue of a newer version",
         [](Sandbox &s) {
             writeIni(s, UserLayout);
             s.sql({QStringLiteral("insert or replace into CATALOGUE_INFO (NAME, VALUE) values ('version', '%1')")
                        .arg(CatalogueVersion() + 1),
                    QStringLiteral("PRAGMA user_version = 123456789")});
         },
         nullptr, false, 1,
         catalogueFailure(Dat + QStringLiteral("it was made by a newer KalvoStock (catalogue version %1; this program "
                                               "knows versions up to %2)")
                                    .arg(CatalogueVersion() + 1)
                                    .arg(CatalogueVersion())),
         QStringLiteral("catalogue version %1").arg(CatalogueVersion() + 1), false},
        // The program folder's lock cannot be taken: nothing is written there, not even the log.
        {"a folder at the program folder's lock",
         [](Sandbox &s) {
             withCopyrights(s);
             writeIni(s, UserLayout);
             testfiles::writeAll(s.home(QStringLiteral("LogFile.log")), "the last run's lines\n");
             QDir().mkpath(s.home(QStringLiteral("KalvoStock.lock")));
         },
         nullptr, false, 1, {QStringLiteral("the last run's lines")},
         QStringLiteral("/home/KalvoStock.lock cannot be used, a folder is in its place"),
         false},
        // The log cannot be written: said once, and the program runs and saves as ever.
        {"LogFile.log a folder", [](Sandbox &s) { QDir().mkpath(s.home(QStringLiteral("LogFile.log"))); }, nullptr, false, 0,
         {}, QStringLiteral("cannot write the log"), true},
    };
    for (const Case &c : cases)
        check(c);
}

TEST(ProgramFolder, ASecondRunsLogHoldsOnlyItsOwnLines) {
    Sandbox s;
    const ProgramRun first = s.run(s.home());
    ASSERT_GE(first.log.size(), 2);
    EXPECT_TRUE(first.log.first().endsWith(QStringLiteral(" Application started")));
    EXPECT_EQ(first.exitCode, 0);
    const ProgramRun second = s.run(s.home());
    EXPECT_EQ(second.log.size(), first.log.size());
    EXPECT_EQ(second.log.filter(QStringLiteral("Application started")).size(), 1);
    EXPECT_TRUE(QDir(s.home(QStringLiteral("Data/Scripts"))).exists());
}

TEST(ProgramFolder, LogWithoutWritePermissionIsSaidOnceOnStderr) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("probe"));
    testfiles::writeAll(file, "");
    QFile::setPermissions(file, QFileDevice::ReadOwner);
    if (QFile(file).open(QIODevice::WriteOnly))
        GTEST_SKIP() << "running with rights (root) that write a file without write permission";
    check({"LogFile.log read-only",
           [](Sandbox &s) {
               testfiles::writeAll(s.home(QStringLiteral("LogFile.log")), "");
               QFile::setPermissions(s.home(QStringLiteral("LogFile.log")), QFileDevice::ReadOwner);
           },
           nullptr, false, 0, {}, QStringLiteral("cannot write the log"), true});
}

// Settings that cannot be read are said at start (on screen, on stderr and in the log); the program
// runs with its defaults and leaves the file as it was, also when it closes.
TEST(ProgramFolder, SettingsThatCannotBeReadAreSaidAndLeftAsTheyAre) {
    Sandbox s;
    writeIni(s, UserLayout);
    const QString ini = s.home(QStringLiteral("KalvoStock.ini"));
    ASSERT_TRUE(QFile::setPermissions(ini, QFileDevice::WriteOwner));
    if (!s.runAsOrdinaryUser())
        GTEST_SKIP() << "no way to run the program without the superuser's rights";
    const ProgramRun run = s.run(s.home(), true);
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.waitedForUser);
    ASSERT_EQ(run.ownStderr.size(), 1) << qPrintable(run.ownStderr.join(QLatin1Char('\n')));
    EXPECT_TRUE(run.ownStderr[0].contains(QStringLiteral("The settings file %1 cannot be read").arg(ini)))
        << qPrintable(run.ownStderr[0]);
    EXPECT_EQ(run.log.filter(QStringLiteral("The settings file %1 cannot be read").arg(ini)).size(), 1)
        << qPrintable(run.log.join(QLatin1Char('\n')));
    EXPECT_TRUE(run.log.last().endsWith(QStringLiteral(" Application terminated")));
    ASSERT_TRUE(QFile::setPermissions(ini, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(testfiles::readAll(ini), UserLayout);
}

// A second program on a folder in use says so and changes nothing there; the first goes on.
TEST(ProgramFolder, ASecondProgramOnAFolderInUseSaysSoAndChangesNothing) {
    Sandbox s;
    writeIni(s, UserLayout);
    withCopyrights(s);
    const auto first = s.start();
    const QString logFile = s.home(QStringLiteral("LogFile.log"));
    const QByteArray log = testfiles::readAll(logFile);
    const QByteArray catalogue = testfiles::readAll(s.catalogue());
    const QByteArray wal = testfiles::readAll(s.catalogue() + QStringLiteral("-wal"));
    const QMap<QString, QByteArray> before = s.snapshot(true);

    const ProgramRun second = s.run(s.home(), true);
    EXPECT_FALSE(second.crashed);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.waitedForUser);
    ASSERT_EQ(second.ownStderr.size(), 1);
    EXPECT_TRUE(second.ownStderr[0].contains(QStringLiteral("is using the program folder ") + s.home()))
        << qPrintable(second.ownStderr[0]);
    // The first program's log as it was (it may have gone on writing), the catalogue and
    // everything else untouched.
    EXPECT_TRUE(testfiles::readAll(logFile).startsWith(log));
    EXPECT_EQ(testfiles::readAll(logFile).count("Application started"), 1);
    EXPECT_EQ(testfiles::readAll(s.catalogue()), catalogue);
    EXPECT_EQ(testfiles::readAll(s.catalogue() + QStringLiteral("-wal")), wal);
    QMap<QString, QByteArray> after = s.snapshot(true);
    after.remove(QStringLiteral("home/LogFile.log"));
    QMap<QString, QByteArray> expected = before;
    expected.remove(QStringLiteral("home/LogFile.log"));
    EXPECT_EQ(after, expected);

    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(20000));
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_TRUE(testfiles::readAll(logFile).trimmed().endsWith("Application terminated"));
}

// The program's locks are the system's: a copy of a running program's folder (its lock file and
// catalogue copied with it) starts at once; a second program folder naming the same catalogue is
// refused with the first one's folder named, until the first ends, even when it is killed.
TEST(ProgramFolder, LocksFollowTheRunningProgramNotTheFilesItLeaves) {
    Sandbox s;
    const auto first = s.start();
    ASSERT_TRUE(QFile::exists(s.home(QStringLiteral("KalvoStock.lock"))));
    const QString copy = s.path(QStringLiteral("copy"));
    testfiles::run(QStringLiteral("cp"), {QStringLiteral("-a"), s.home(), copy});
    QFile::remove(copy + QStringLiteral("/LogFile.log"));
    const ProgramRun copied = s.run(copy);
    EXPECT_EQ(copied.exitCode, 0);
    EXPECT_TRUE(copied.ownStderr.isEmpty()) << qPrintable(copied.ownStderr.join(QLatin1Char('\n')));
    EXPECT_EQ(copied.log.filter(QStringLiteral(" Set layout")).size(), 1) << qPrintable(copied.log.join(QLatin1Char('\n')));

    const QString other = s.path(QStringLiteral("other"));
    FillProgramDir(other, false);
    testfiles::writeAll(other + QStringLiteral("/ConnectionString.dat"),
                        "Provider=SQLite;Data Source=" + s.catalogue().toUtf8() + ";Mode=ReadWrite\n");
    expectCatalogueInUse(s.run(other, true), s.catalogue(), s.home());
    EXPECT_TRUE(QProcess::execute(QStringLiteral("sqlite3"), {s.catalogue(), QStringLiteral("select 1")}) == 0);

    ::kill(pid_t(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(20000));
    expectOpensTheCatalogue(s, other);
}

// A program killed outright leaves its lock file behind, which holds nothing: the next start runs.
TEST(ProgramFolder, ALockLeftByAKilledProgramIsTakenOver) {
    Sandbox s;
    const auto first = s.start();
    ::kill(pid_t(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(20000));
    ASSERT_TRUE(QFile::exists(s.home(QStringLiteral("KalvoStock.lock"))));
    QFile::remove(s.home(QStringLiteral("LogFile.log")));
    const ProgramRun next = s.run(s.home());
    EXPECT_EQ(next.exitCode, 0);
    EXPECT_TRUE(next.ownStderr.isEmpty()) << qPrintable(next.ownStderr.join(QLatin1Char('\n')));
    EXPECT_FALSE(next.log.filter(QStringLiteral(" Set layout")).isEmpty());
    EXPECT_FALSE(QFile::exists(s.home(QStringLiteral("KalvoStock.lock"))));
}

// The catalogue is one program's by the file itself: a second program folder whose connection
// string names a hard link to a running program's catalogue (in a folder of its own, where SQLite
// would keep another "-wal" and "-shm") is refused with the first one's folder named, and makes
// nothing beside its name; a folder where an older program kept the catalogue's lock file changes
// nothing. Once the first has ended, the second opens the same file.
TEST(ProgramFolder, ASecondProgramReachingTheCatalogueThroughAHardLinkIsRefused) {
    Sandbox s;
    QDir().mkpath(s.catalogue() + QStringLiteral("-lock"));
    const auto first = s.start();
    const QString other = s.path(QStringLiteral("other"));
    FillProgramDir(other, false);
    QDir().mkpath(other + QStringLiteral("/photos"));
    const QString link = other + QStringLiteral("/photos/cat.dat");
    ASSERT_EQ(::link(QFile::encodeName(s.catalogue()).constData(), QFile::encodeName(link).constData()), 0);
    QDir().mkpath(link + QStringLiteral("-lock"));
    testfiles::writeAll(other + QStringLiteral("/ConnectionString.dat"),
                        "Provider=SQLite;Data Source=photos/cat.dat;Mode=ReadWrite\n");
    const QByteArray firstLog = testfiles::readAll(s.home(QStringLiteral("LogFile.log")));

    const ProgramRun refused = s.run(other, true);
    expectCatalogueInUse(refused, link, s.home());
    EXPECT_TRUE(refused.ownStderr.value(0).contains(QStringLiteral("opened this same file as %1.").arg(s.catalogue())))
        << qPrintable(refused.ownStderr.value(0));
    EXPECT_EQ(QDir(other + QStringLiteral("/photos")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("cat.dat")});
    EXPECT_TRUE(testfiles::readAll(s.home(QStringLiteral("LogFile.log"))).startsWith(firstLog));

    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(20000));
    EXPECT_EQ(first->exitCode(), 0);
    expectOpensTheCatalogue(s, other);
}

// A second program that cannot take the program folder's lock (its file replaced by a folder
// while the first runs) is refused before it opens the log: the first program's log keeps its
// lines, and nothing else there changes.
TEST(ProgramFolder, ASecondProgramThatCannotLockTheFolderLeavesTheFirstOnesLog) {
    Sandbox s;
    const auto first = s.start();
    const QString lockFile = s.home(QStringLiteral("KalvoStock.lock"));
    ASSERT_TRUE(QFile::remove(lockFile));
    ASSERT_TRUE(QDir().mkpath(lockFile));
    const QString logFile = s.home(QStringLiteral("LogFile.log"));
    const QByteArray log = testfiles::readAll(logFile);
    const QByteArray catalogue = testfiles::readAll(s.catalogue());

    const ProgramRun second = s.run(s.home(), true);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.waitedForUser);
    ASSERT_EQ(second.ownStderr.size(), 1);
    EXPECT_TRUE(second.ownStderr[0].contains(QStringLiteral("cannot lock its program folder %1").arg(s.home())))
        << qPrintable(second.ownStderr[0]);
    EXPECT_TRUE(testfiles::readAll(logFile).startsWith(log));
    EXPECT_EQ(testfiles::readAll(logFile).count("Application started"), 1);
    EXPECT_EQ(testfiles::readAll(s.catalogue()), catalogue);

    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(20000));
    EXPECT_TRUE(testfiles::readAll(logFile).trimmed().endsWith("Application terminated"));
}
