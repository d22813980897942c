/*
 * Checks TFastFile, a buffered file that can also live in memory, and TCStdioTable, a table of
 * C-stdio-style entries that work on TCFile records wrapping a TFastFile. The file tests pin when
 * written bytes reach disk, when seeks reuse the read buffer, how targets are clamped, and that
 * each file gets an increasing sequence number. The table tests drive each entry as a C caller
 * would, comparing item counts, return codes and the resulting file bytes. Opening through Fopen
 * and closing through Fclose go through the TableStream helper so every stream is closed at the
 * end of its scope.
 */
#include "Global_FastIO.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {
// A stream opened through the table's own open entry, closed through its close entry.
struct TableStream {
    TCStdioTable table;
    TCFile *stream = nullptr;
    // The table must be filled before its Fopen entry can be called; stream stays null when the
    // open fails, and the destructor then skips Fclose.
    TableStream(const QString &path, const char16_t *mode) {
        InitCStdioTable(table);
        stream = table.Fopen(reinterpret_cast<const TRawChar16 *>(path.utf16()),
                             reinterpret_cast<const TRawChar16 *>(mode));
    }
    ~TableStream() {
        if (stream)
            table.Fclose(stream);
    }
};

// Byte i is (i * 7 + 3) truncated to a char; because 7 is odd the values only repeat every 256
// bytes, so a shifted or reordered read fails the comparison.
QByteArray pattern(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + 3);
    return bytes;
}
} // namespace

TEST(FastFile, WriteBufferGoesOutAtEachKilobyteAndPendingBytesAtTheNextReadSeekOrClose) {
    QTemporaryDir dir;
    const QByteArray data = pattern(1500);
    for (const char *trigger : {"read", "seek", "close"}) {
        SCOPED_TRACE(trigger);
        const QString path = dir.filePath(QString::fromLatin1(trigger));
        int error = -99;
        // error starts at -99 so only the constructor setting it to 0 passes.
        auto file = std::make_unique<TFastFile>(path, TFastFile::fmCreate | TFastFile::fmOpenReadWrite, error);
        ASSERT_EQ(error, 0);
        EXPECT_EQ(file->Write(data.constData(), data.size()), 1500);
        // Exactly one kilobyte is on disk while the other 476 bytes wait in the buffer, although
        // Tell already reports 1500.
        EXPECT_EQ(QFileInfo(path).size(), 1024);
        EXPECT_EQ(file->Tell(), 1500);
        if (std::string(trigger) == "read") {
            char byte = 0;
            // Reading at the end returns 0 bytes but still pushes the pending bytes out.
            EXPECT_EQ(file->Read(&byte, 1), 0); // at the end of the file
        } else if (std::string(trigger) == "seek") {
            // Origin 0 counts from the start, and Seek returns the new position.
            EXPECT_EQ(file->Seek(0, 10), 10);
        } else {
            // Destroying the file closes it, which is the third trigger.
            file.reset();
        }
        EXPECT_EQ(QFileInfo(path).size(), 1500);
        EXPECT_EQ(testfiles::readAll(path), data);
    }
}

TEST(FastFile, SeekInsideTheReadBufferCostsNoIoAndNegativeTargetsLandAtZero) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    const QByteArray data = pattern(10000);
    testfiles::writeAll(path, data);
    int error = -1;
    TFastFile file(path, TFastFile::fmOpenRead, error);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(file.SizeAtOpen(), 10000);
    char buffer[100];
    // The read fills a buffer larger than 100 bytes, so bytes 90 to 99 are already held in memory.
    ASSERT_EQ(file.Read(buffer, 100), 100);
    EXPECT_EQ(QByteArray(buffer, 100), data.left(100));

    // Change the bytes on disk behind the buffer: a seek back must still see the buffered ones.
    QFile other(path);
    ASSERT_TRUE(other.open(QIODevice::ReadWrite));
    other.seek(90);
    other.write(QByteArray(10, 'X'));
    other.close();

    // Origin 1 is relative: 100 - 10 = 90, still inside the buffer, so the old bytes are read and
    // not the X's now on disk.
    EXPECT_EQ(file.Seek(1, -10), 90);
    EXPECT_EQ(file.LastError(), 0);
    ASSERT_EQ(file.Read(buffer, 10), 10);
    EXPECT_EQ(QByteArray(buffer, 10), data.mid(90, 10));

    // Past the buffer the file is read again.
    EXPECT_EQ(file.Seek(0, 5000), 5000);
    EXPECT_EQ(file.ReadByte(), static_cast<unsigned char>(data[5000]));
    EXPECT_EQ(file.Seek(0, 90), 90);
    EXPECT_EQ(file.ReadByte(), 'X');

    // A negative absolute target lands at 0 instead of failing.
    EXPECT_EQ(file.Seek(0, -25), 0);
    // Origin 2 counts from the end: 10000 - 1 = 9999.
    EXPECT_EQ(file.Seek(2, -1), 9999);
    EXPECT_EQ(file.ReadByte(), static_cast<unsigned char>(data[9999]));
    // Past the end ReadByte gives -1 and LastError records -1.
    EXPECT_EQ(file.ReadByte(), -1);
    EXPECT_EQ(file.LastError(), -1);
}

TEST(FastFile, MemoryFileKeepsWhatIsWrittenAndLargeReadsCrossTheBuffer) {
    int error = -1;
    // An empty path gives a file in memory.
    TFastFile memory(QString(), TFastFile::fmOpenRead, error);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(memory.IsMemory());
    const QByteArray data = pattern(20000);
    EXPECT_EQ(memory.Write(data.constData(), 7), 7);
    EXPECT_EQ(memory.Write(data.constData() + 7, data.size() - 7), data.size() - 7);
    // Rewinds to the start so the data can be read back.
    memory.SetRawPosition(0);
    EXPECT_EQ(memory.Size(), 20000);
    QByteArray back(20000, 0);
    EXPECT_EQ(memory.Read(back.data(), 3), 3);
    // One read of 19997 bytes crosses the buffer more than once.
    EXPECT_EQ(memory.Read(back.data() + 3, 19997), 19997);
    EXPECT_EQ(back, data);
    EXPECT_EQ(memory.Read(back.data(), 1), 0);
}

TEST(FastFile, EachFileTakesTheNextSequenceNumber) {
    int error = 0;
    TFastFile first(QString(), 0, error);
    // Numbers keep rising across destroyed files: each pass destroys next, yet the following one
    // is still one higher.
    EXPECT_GE(first.SequenceNumber(), 10);
    for (int i = 1; i <= 4; ++i) {
        TFastFile next(QString(), 0, error);
        EXPECT_EQ(next.SequenceNumber(), first.SequenceNumber() + i);
    }
    TCStdioTable table;
    InitCStdioTable(table);
    TCFile record;
    // InitCFile returns the record it filled, so the file pointer can be attached in one line.
    InitCFile(record)->File = &first;
    EXPECT_EQ(table.Fileno(&record), first.SequenceNumber());
}

TEST(CStdioTable, ReadItemsCountsWholeItems) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("items.bin"));
    testfiles::writeAll(path, pattern(20));
    TableStream s(path, u"rb");
    ASSERT_NE(s.stream, nullptr);
    ASSERT_EQ(s.table.Fseek(s.stream, 5, 0), 0);
    char buffer[20] = {};
    // Ten items of 2 bytes are asked for with 15 bytes left: 7 whole items, and Ftell shows all 15
    // bytes were consumed.
    EXPECT_EQ(s.table.Fread(buffer, 2, 10, s.stream), 7); // 15 bytes left
    EXPECT_EQ(s.table.Ftell(s.stream), 20);
    // Feof reports the end as -1.
    EXPECT_EQ(s.table.Feof(s.stream), -1);
    EXPECT_EQ(s.table.Fgetc(s.stream), -1);
    EXPECT_EQ(s.table.Fread(buffer, 4, 1, s.stream), 0);
}

TEST(CStdioTable, ReadLineBehavesLikeFgets) {
    struct Case {
        const char *text;
        int n;
        const char *line; // nullptr: no line
        int next;         // the byte after it, -1 at the end
    };
    // Each case gives the file text, the n passed to Fgets, the expected line, and the byte Fgetc
    // should read next.
    const Case cases[] = {
        {"abcdef\n", 4, "abc", 'd'}, // at most n - 1 bytes, the rest stays
        {"ab\ncd", 10, "ab\n", 'c'}, // the line feed is kept
        {"abc", 10, "abc", -1},      // the end of the file ends the line
        {"abc", 1, "", 'a'},         // room for the terminator only
        {"", 10, nullptr, -1},       // nothing to read
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " n=" + std::to_string(c.n));
        const QString path = dir.filePath(QStringLiteral("line.txt"));
        testfiles::writeAll(path, QByteArray(c.text));
        TableStream s(path, u"r");
        ASSERT_NE(s.stream, nullptr);
        char buffer[16];
        // Filling with '#' shows that Fgets writes its own terminator.
        std::memset(buffer, '#', sizeof buffer);
        const char *line = s.table.Fgets(buffer, c.n, s.stream);
        if (c.line) {
            ASSERT_EQ(line, buffer);
            EXPECT_STREQ(line, c.line);
        } else {
            EXPECT_EQ(line, nullptr);
        }
        EXPECT_EQ(s.table.Fgetc(s.stream), c.next);
    }
}

TEST(CStdioTable, OpenModes) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("modes.txt"));
    struct Case {
        const char16_t *mode;
        int64_t items;     // what writing "AB" at position 2 reports
        QByteArray result; // the file afterwards
    };
    // Each case seeks to 2 and writes "AB", then compares the item count and the file's final
    // bytes.
    const Case cases[] = {
        {u"rb", 0, "0123456789"},            // read only: the write fails
        {u"r+b", 2, "01AB456789"},           // read and write in place
        {u"wb", 2, QByteArray("\0\0AB", 4)}, // created empty
        {u"w+b", 2, QByteArray("\0\0AB", 4)},
        {u"ab", 2, "0123456789AB"},          // appends wherever the position is
        {u"x", 0, "0123456789"},             // unknown: read only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.mode).toStdString());
        testfiles::writeAll(path, "0123456789");
        {
            TableStream s(path, c.mode);
            ASSERT_NE(s.stream, nullptr);
            EXPECT_EQ(s.table.Fseek(s.stream, 2, 0), 0);
            EXPECT_EQ(s.table.Fwrite("AB", 1, 2, s.stream), c.items);
        }
        EXPECT_EQ(testfiles::readAll(path), c.result);
    }
    // Opening a missing file for reading gives no stream.
    TableStream missing(dir.filePath(QStringLiteral("missing.txt")), u"rb");
    EXPECT_EQ(missing.stream, nullptr);
}

TEST(CStdioTable, SeekAndWriteEntries) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("seek.bin"));
    testfiles::writeAll(path, pattern(100));
    TableStream s(path, u"r+b");
    ASSERT_NE(s.stream, nullptr);
    EXPECT_EQ(s.table.Fseek(s.stream, 40, 0), 0);
    // An origin of 3 is refused the same way as a target before the start.
    EXPECT_EQ(s.table.Fseek(s.stream, -50, 1), -1); // before the start: refused, position kept
    EXPECT_EQ(s.table.Ftell(s.stream), 40);
    EXPECT_EQ(s.table.Fseek(s.stream, 0, 3), -1);
    EXPECT_EQ(s.table.Fseek(s.stream, -10, 2), 0);
    EXPECT_EQ(s.table.Ftell(s.stream), 90);
    // Fputs returns 1 even for an empty string, so that string writes nothing and the position
    // stays 90.
    EXPECT_EQ(s.table.Fputs("", s.stream), 1);
    EXPECT_EQ(s.table.Fputs("xyz", s.stream), 1);
    EXPECT_EQ(s.table.Fputc('!', s.stream), '!');
    // 90 + 3 bytes of "xyz" + 1 byte of "!" = 94.
    EXPECT_EQ(s.table.Ftell(s.stream), 94);
    EXPECT_EQ(s.table.Fflush(s.stream), 0);
    EXPECT_EQ(s.table.Nothing(), 0);
    EXPECT_EQ(s.table.Fseek(s.stream, 90, 0), 0);
    char back[4] = {};
    EXPECT_EQ(s.table.Fread(back, 1, 4, s.stream), 4);
    EXPECT_EQ(QByteArray(back, 4), QByteArray("xyz!"));
}

TEST(CStdioTable, RecordWithoutMagicIsRefused) {
    int error = 0;
    TFastFile file(QString(), 0, error);
    TCStdioTable table;
    InitCStdioTable(table);
    // Size records the table's own byte size.
    EXPECT_EQ(table.Size, int32_t(sizeof(TCStdioTable)));
    TCFile record;
    InitCFile(record)->File = &file;
    // A zero Magic marks the record as invalid for every entry below.
    record.Magic = 0;
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(table.Fileno(&record), -1);
    EXPECT_EQ(table.Ftell(&record), -1);
    EXPECT_EQ(table.Fread(buffer, 1, 1, &record), -1);
    EXPECT_EQ(table.Fwrite(buffer, 1, 1, &record), -1);
    EXPECT_EQ(table.Fputs("a", &record), -1);
    EXPECT_EQ(table.Fputc('a', &record), -1);
    EXPECT_EQ(table.Feof(&record), -1);
    EXPECT_EQ(table.Fseek(&record, 0, 0), -1);
    EXPECT_EQ(table.Fclose(&record), -1);
    // Fgets still returns the buffer but leaves only an empty string in it.
    EXPECT_EQ(table.Fgets(buffer, 8, &record), buffer);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(file.Size(), 0); // nothing reached the file
    // Fgetc also refuses a null stream.
    EXPECT_EQ(table.Fgetc(nullptr), -1);
}
