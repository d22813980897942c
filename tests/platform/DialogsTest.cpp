/*
 * Checks the dialog layer in two ways. First, fake dialogs stacked in nested scopes take calls in
 * turn: the innermost one answers and records, and the outer one takes over again once the inner
 * one is destroyed. Second, the real Qt folder picker, driven by a ModalAnswerer, is checked for
 * the folder it opens at. For that, HOME, the config folder and the current folder are pointed
 * into a temporary tree and then put back.
 */
#include "Dialogs.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(Dialogs, OverridesNestAndRestore) {
    FakeDialogs outer;
    {
        FakeDialogs inner;
        // The queued No is what MessageDlg returns, though Yes is offered too; the inner fake
        // answers from its own queue.
        inner.Answers << TMsgDlgBtn::No;
        EXPECT_EQ(MessageDlg(QStringLiteral("Delete?"), TMsgDlgType::Confirmation, TMsgDlgBtn::Yes | TMsgDlgBtn::No),
                  TMsgDlgBtn::No);
        ShowMessage(QStringLiteral("done"));
        // Both the question and the plain message land in the inner fake's record, so the outer
        // one sees neither.
        EXPECT_EQ(inner.Messages, (QStringList{QStringLiteral("Delete?"), QStringLiteral("done")}));
    }
    ShowMessage(QStringLiteral("after"));
    // Once the inner fake is gone, the outer one records only the message sent after it.
    EXPECT_EQ(outer.Messages, QStringList{QStringLiteral("after")});
    EXPECT_EQ(&Dialogs(), &outer);
}

// The Qt pickers never open in the current folder, which is the program folder with the
// catalogue: the first opens in the pictures folder (else home), later ones where the user
// last chose.
TEST(Dialogs, PickersOpenWhereThePicturesAre) {
    QTemporaryDir tmp;
    QDir root(tmp.path());
    for (const char *folder : {"home", "program", "shoot"})
        root.mkpath(QLatin1String(folder));
    const QString home = root.filePath(QStringLiteral("home"));
    const QByteArray previousHome = qgetenv("HOME");
    const QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");
    const QString previousCurrent = QDir::currentPath();
    // HOME and XDG_CONFIG_HOME point into the temporary tree, so the picker's start folder and any
    // remembered choice stay out of the real user's settings.
    qputenv("HOME", home.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("home/.config")).toLocal8Bit());
    // The current folder is "program", so a picker that opened there would show up in openedAt.
    QDir::setCurrent(root.filePath(QStringLiteral("program")));

    QStringList openedAt;
    const auto pick = [&openedAt](const QString &choice) {
        ModalAnswerer answerer;
        answerer.Expect(QStringLiteral("QFileDialog"), [&openedAt, choice](QWidget *modal) {
            auto dialog = static_cast<QFileDialog *>(modal);
            openedAt << dialog->directory().absolutePath();
            // An empty choice cancels the picker; otherwise the chosen folder is set and accepted,
            // which fills folder.
            if (choice.isEmpty()) {
                dialog->reject();
            } else {
                dialog->setDirectory(choice);
                static_cast<QDialog *>(dialog)->accept();
            }
        });
        QString folder;
        QtDialogs().BrowseForFolder(QStringLiteral("Select folder"), folder);
        return folder;
    };
    // Trace: no Pictures yet, so this pick opens at home. With Pictures made, the next two open
    // there, and the third chooses shoot. The fourth then opens at shoot, giving the four entries
    // below.
    pick({});
    QDir(home).mkpath(QStringLiteral("Pictures"));
    pick({});
    const QString shoot = root.filePath(QStringLiteral("shoot"));
    EXPECT_EQ(pick(shoot), shoot);
    pick({});
    EXPECT_EQ(openedAt, (QStringList{home, home + QStringLiteral("/Pictures"), home + QStringLiteral("/Pictures"), shoot}));

    // Puts the process's current folder and environment back, so later tests see them as before.
    QDir::setCurrent(previousCurrent);
    qputenv("HOME", previousHome);
    qputenv("XDG_CONFIG_HOME", previousConfig);
}
