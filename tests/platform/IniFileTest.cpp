/*
 * Tests for the settings file reader and the text decoding beneath it. They check that sections
 * and keys match in any case while values come back exactly as written, and that writes keep other
 * sections and the file's permissions. They also check that a path that cannot be read is never
 * written over and that a rewrite that runs out of disk leaves the old file whole. Each test works
 * under a QTemporaryDir, so nothing it writes outlives it.
 */
#include "Exceptions.h"
#include "IniFile.h"
#include "TextFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

TEST(IniFile, ReadsWithoutCaseAndKeepsValuesVerbatim) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.ini"));
    // The text mixes CRLF and LF line ends and has spaces around "=" on the file line; the value
    // "/x/y, z" holds a comma and a space that must come back unchanged.
    testfiles::writeAll(path, "[Language]\r\nDirectory=/x/y, z\r\nfile = KalvoStock.lng\r\n[Options]\nFTPThreads=5\n");
    TIniFile ini(path);
    EXPECT_TRUE(ini.Exists());
    EXPECT_EQ(ini.ReadString(QStringLiteral("LANGUAGE"), QStringLiteral("directory"), QString()),
              QStringLiteral("/x/y, z"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("language"), QStringLiteral("File"), QString()),
              QStringLiteral("KalvoStock.lng"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("options"), QStringLiteral("ftpthreads"), 3), 5);
    // A key that is not in the section gives the default, 3, instead of the 5 read above.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("options"), QStringLiteral("missing"), 3), 3);
    EXPECT_EQ(ini.ReadString(QStringLiteral("none"), QStringLiteral("x"), QStringLiteral("def")),
              QStringLiteral("def"));
}

TEST(IniFile, WriteRoundTripKeepsOtherSectionsAndPermissions) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.ini"));
    testfiles::writeAll(path, "[A]\nk=1\n");
    // Only the owner may read and write; the check at the end shows the rewrite did not open the
    // file to group or others.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    {
        // The writes are never flushed by an explicit UpdateFile call, so the test relies on them
        // reaching the disk by the time this object goes out of scope.
        TIniFile ini(path);
        // Equals sign, quotes, comma and semicolon must all survive the round trip instead of
        // being taken as separators or a comment.
        ini.WriteString(QStringLiteral("b"), QStringLiteral("Text"), QStringLiteral("x=\"1\", ;2"));
        // "A"/"K" differ in case from the file's "[A]" and "k"; the ReadSection check below shows
        // the existing key was replaced, not joined by a second one.
        ini.WriteBool(QStringLiteral("A"), QStringLiteral("K"), false);
    }
    TIniFile again(path);
    EXPECT_EQ(again.ReadString(QStringLiteral("B"), QStringLiteral("text"), QString()),
              QStringLiteral("x=\"1\", ;2"));
    EXPECT_FALSE(again.ReadBool(QStringLiteral("a"), QStringLiteral("k"), true));
    EXPECT_EQ(again.ReadSection(QStringLiteral("a")), QStringList{QStringLiteral("k")});
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

// Something at the settings' path that cannot be read reads as empty and is never written over.
TEST(IniFile, WhatCannotBeReadIsNeverWritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.ini"));
    // A folder with a child now stands at the settings path, so it exists but cannot be read as a
    // file.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    {
        TIniFile ini(path);
        EXPECT_TRUE(ini.Exists());
        EXPECT_FALSE(ini.ReadProblem().isEmpty());
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("A"), QStringLiteral("k"), 7), 7);
        // This write must stay in memory: the directory at the path is checked afterwards to be
        // untouched.
        ini.WriteInteger(QStringLiteral("A"), QStringLiteral("k"), 1);
        EXPECT_NO_THROW(ini.UpdateFile());
    }
    EXPECT_TRUE(QFileInfo(path + QStringLiteral("/inside")).isDir());
    // Only a.ini is in the folder, so no temporary or backup file was left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("a.ini")});

    // A missing file is no problem: it is made.
    const QString fresh = dir.filePath(QStringLiteral("b.ini"));
    {
        TIniFile ini(fresh);
        EXPECT_FALSE(ini.Exists());
        EXPECT_TRUE(ini.ReadProblem().isEmpty());
        ini.WriteInteger(QStringLiteral("A"), QStringLiteral("k"), 1);
    }
    // Reading back with other letter cases finds the value written through the destroyed object.
    EXPECT_EQ(TIniFile(fresh).ReadInteger(QStringLiteral("a"), QStringLiteral("K"), 0), 1);
}

TEST(TextFile, ReadsUtf8OrWindows1252AndBothLineEnds) {
    // A trailing newline adds no empty last line: three lines, not four.
    EXPECT_EQ(SplitLines(DecodeText("a\r\nb\nc\n")), (QStringList{QStringLiteral("a"), QStringLiteral("b"),
                                                                  QStringLiteral("c")}));
    EXPECT_EQ(DecodeText("caf\xc3\xa9"), QStringLiteral("caf\u00e9"));
    // Bytes that are not valid UTF-8 are read as Windows-1252, so 0xE9 gives é and 0x80 the euro
    // sign.
    EXPECT_EQ(DecodeText("caf\xe9 \x80"), QStringLiteral("caf\u00e9 \u20ac"));
}

// A rewrite that does not fit on the disk fails with the disk's reason and leaves the old file
// whole, with no temporary file beside it.
TEST(TextFile, ARewriteThatDoesNotFitLeavesTheOldFileWhole) {
    SmallDisk disk(64);
    // Where the small disk cannot be set up, the test is skipped with the reason it gives.
    if (!disk.usable())
        GTEST_SKIP() << qPrintable(disk.why());
    const QString ini = QDir(disk.path()).filePath(QStringLiteral("KalvoStock.ini"));
    {
        TIniFile settings(ini);
        settings.WriteString(QStringLiteral("Language"), QStringLiteral("File"), QStringLiteral("KalvoStock.lng"));
    }
    // The bytes of the last good write, to compare against after the failed one.
    const QByteArray before = testfiles::readAll(ini);
    disk.fill();
    TIniFile settings(ini);
    settings.WriteString(QStringLiteral("MainWindow"), QStringLiteral("Layout"), QString(8192, u'x'));
    try {
        settings.UpdateFile();
        // Reached only if UpdateFile returned instead of throwing on the full disk.
        ADD_FAILURE() << "the settings were written on a full disk";
    } catch (const EInOutError &e) {
        EXPECT_TRUE(e.message().contains(ini) && e.message().contains(QStringLiteral("No space left on device")))
            << qPrintable(e.message());
    }
    EXPECT_EQ(testfiles::readAll(ini), before);
    // Any temporary file left beside the settings would make the count differ from 2.
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "a temporary file was left";
    disk.unfill();
    // The same object still holds the pending change after the failure, so once there is room it
    // writes it without being told again.
    settings.UpdateFile();
    EXPECT_EQ(TIniFile(ini).ReadString(QStringLiteral("MainWindow"), QStringLiteral("Layout"), {}).size(), 8192);
}
