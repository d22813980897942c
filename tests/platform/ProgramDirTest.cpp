/*
 * Tests of SettleProgramDir, which takes the program folder from KALVOSTOCK_HOME and returns empty
 * text on success or a problem otherwise. They also test ProgramPath, which builds names in that
 * folder, and PathInFolder, which joins a folder and a file name. The first test changes the
 * current folder and the variable, then sets both back at the end.
 */
#include "Exceptions.h"
#include "ProgramDir.h"
#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(ProgramDir, SettlingMakesARelativeHomeAbsoluteOnceAndRefusesAWrongOne) {
    QTemporaryDir parent;
    QDir(parent.path()).mkpath(QStringLiteral("home"));
    testfiles::writeAll(parent.filePath(QStringLiteral("afile")), "x");
    const QString previousCurrent = QDir::currentPath();
    const QByteArray previousHome = qgetenv("KALVOSTOCK_HOME");
    QDir::setCurrent(parent.path());
    const struct {
        const char *home, *problem, *settled;
    } cases[] = {
        {"home/", "", "home"},
        {"./home/../home", "", "home"},
        {"missing/deeper", "missing/deeper (KALVOSTOCK_HOME) does not exist", nullptr},
        {"afile", "afile (KALVOSTOCK_HOME) is not a folder", nullptr},
    };
    for (const auto &c : cases) {
        qputenv("KALVOSTOCK_HOME", c.home);
        // Relative values resolve against the current folder, which was set to parent just above.
        const QString problem = SettleProgramDir();
        EXPECT_EQ(problem.isEmpty(), c.settled != nullptr) << c.home;
        EXPECT_TRUE(problem.endsWith(QString::fromUtf8(c.problem)) || problem.isEmpty()) << c.home << ": " << qPrintable(problem);
        if (c.settled) {
            const QString settled = parent.filePath(QString::fromUtf8(c.settled));
            EXPECT_EQ(ProgramDir(), settled) << c.home;
            // The data module changes the current folder; the program folder stays.
            QDir::setCurrent(settled);
            EXPECT_EQ(ProgramPath(QStringLiteral("KalvoStockPro.dat")), settled + QStringLiteral("/KalvoStockPro.dat"));
            QDir::setCurrent(parent.path());
        }
        // Refusing "missing/deeper" must not create any part of it.
        EXPECT_FALSE(QDir(parent.filePath(QStringLiteral("missing"))).exists());
    }
    QDir::setCurrent(previousCurrent);
    qputenv("KALVOSTOCK_HOME", previousHome);
}

TEST(ProgramDir, PathsInAFolderThatIsNotSetAreRefused) {
    EXPECT_EQ(PathInFolder(QStringLiteral("/p/Data"), QStringLiteral("IDB")), QStringLiteral("/p/Data/IDB"));
    // An empty or relative folder is refused with EInOutError naming the file; the absolute
    // /p/Data above is joined plainly.
    for (const char *folder : {"", "Data", "./Data"}) {
        try {
            PathInFolder(QString::fromUtf8(folder), QStringLiteral("Copyrights.dat"));
            ADD_FAILURE() << "accepted \"" << folder << "\"";
        } catch (const EInOutError &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("Copyrights.dat"))) << qPrintable(e.message());
        }
    }
}
