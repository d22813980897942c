// libFuzzer target over the XMP packet: a packet is found and loaded from arbitrary bytes (as a
// JPEG file, so the XMP segment path runs too), its keywords and properties are read, a keyword
// is added, and the packet text must load again with that keyword; a packet saved into its
// segment must load again from the file. A failure aborts, so libFuzzer keeps the input.
#include "Exceptions.h"
#include "uXMP.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QString scratchDir()
{
    // memory-backed when there is one: every input goes through a file
    static QTemporaryDir dir(QFileInfo::exists(QStringLiteral("/dev/shm"))
                                 ? QStringLiteral("/dev/shm/xmp_fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/xmp_fuzz-XXXXXX"));
    return dir.path();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

[[noreturn]] void fail(const char *what, const QString &text = {})
{
    std::fprintf(stderr, "XMP round trip: %s\n%s\n", what, text.toUtf8().constData());
    std::abort();
}

void readEverything(const TXMPManager &m)
{
    (void)m.GetKeywordList();
    for (int i = 0; i < m.KeywordCount() + 2; ++i)
        (void)m.GetKeyword(i);
    for (const char *p : {"title", "description", "rights", "subject", "creator"})
        (void)m.GetProperty(QString::fromLatin1(p));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)IsXMPPacketStart(bytes, FindXMPPacket(bytes));
    (void)JpegSegmentEnd(bytes, 3);

    const QDir dir(scratchDir());
    const QString file = dir.filePath(QStringLiteral("in.jpg"));
    writeFile(file, bytes);
    TXMPManager m;
    m.LoadFromFile(file);
    readEverything(m);
    if (!m.Loaded())
        return 0;

    const QString keyword = QStringLiteral("fuzz keyword");
    try {
        m.AddKeyword(keyword);
    } catch (const EXMPError &) {
        return 0; // no rdf:RDF, or a dc:subject that is no list: refused
    }
    if (!m.HasKeyword(keyword))
        fail("the added keyword is not there", m.XMLText());

    // The packet text loads again, with the keyword.
    const QString again = dir.filePath(QStringLiteral("again.xmp"));
    writeFile(again, m.XMLText().toUtf8());
    TXMPManager reloaded;
    reloaded.LoadFromFile(again);
    if (!reloaded.Loaded() || !reloaded.HasKeyword(keyword))
        fail("the packet text does not load again", m.XMLText());
    readEverything(reloaded);

    // Saved into its segment, it loads again from the file.
    try {
        m.Save();
    } catch (const EKalvoError &) {
        return 0; // not a JPEG segment it may write, or too large for one: the file is untouched
    }
    TXMPManager saved;
    saved.LoadFromFile(file);
    if (!saved.Loaded() || !saved.HasKeyword(keyword))
        fail("the saved file does not load again", m.XMLText());
    return 0;
}
