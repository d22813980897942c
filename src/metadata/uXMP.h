#pragma once
// The XMP packet of one image file: found in the file's bytes, loaded into a namespace-aware DOM
// document, asked about its keywords (the items of dc:subject) and simple dc: properties,
// changed in memory, and written back into the JPEG's XMP APP1 segment as other programs write
// a packet: each namespace declared where the file declared it (a new one once, on its
// rdf:Description), never the reserved xml prefix.
// One manager per caller and thread; nothing is shared between managers.
#include "Exceptions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QStringList>

// Raised by the XMP writer when it refuses a file or a packet; the file is then unchanged.
KALVO_DECLARE_ERROR(EXMPError)

namespace xmp {
inline constexpr char NsRDF[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr char NsDC[] = "http://purl.org/dc/elements/1.1/";
// The APP1 signature of a standard XMP segment: the namespace name and one NUL byte.
inline constexpr QByteArrayView App1Signature{"http://ns.adobe.com/xap/1.0/\0", 29};
// Largest APP1 length field: the packet plus the length field and the signature must fit.
inline constexpr qint64 MaxSegmentLength = 0xFFFF;
} // namespace xmp

// Where a loaded packet lies in its file.
struct TXMPPacketPlace {
    qint64 offset = -1;         // first byte of "<?xpacket begin="
    qint64 length = 0;          // bytes handed to the XML parser
    qint64 segmentOffset = -1;  // FF E1 of the JPEG's XMP APP1 holding it; -1 when elsewhere
    bool xmpSegment = false;    // the JPEG has a standard XMP APP1, whether it loaded or not
    bool inJpegSegment() const { return segmentOffset >= 0; }
};

// The whole file; false when it is missing, unreadable or empty.
bool ReadFileBytes(const QString &fileName, QByteArray &bytes);
// First offset at or after `from` where "<?xpacket begin=" stands, or -1.
qint64 FindXMPPacket(QByteArrayView bytes, qint64 from = 0);
// The packet start at offset is followed by a quote and the UTF-8 byte-order mark.
bool IsXMPPacketStart(QByteArrayView bytes, qint64 offset);
// The packet from offset through its closing "<?xpacket end=...?>" instruction; the rest of the
// bytes when that instruction is missing.
QByteArray ExtractXMPPacket(QByteArrayView bytes, qint64 offset);
// Offset right after the first `count` marker segments that follow a JPEG's SOI marker, or -1
// when the bytes are not a JPEG or a segment before that is damaged or the scan data starts first.
qint64 JpegSegmentEnd(QByteArrayView bytes, int count);
// Loads a file's packet into doc. A JPEG's packet is taken from its XMP APP1 segment (with its
// xpacket wrapper, or without one, as some programs write it); any other file (or a JPEG whose
// packet lies elsewhere) from the first wrapped packet in its bytes. Every text
// node is kept as it stands, blank ones too. False, with doc emptied, when there is no usable
// packet; place tells where it was found (and whether the JPEG has an XMP segment) either way.
// Never throws.
bool LoadXMPPacket(const QString &fileName, QDomDocument &doc, TXMPPacketPlace *place = nullptr);
// The same from the file's bytes, already read.
bool LoadXMPPacketFromBytes(const QByteArray &bytes, QDomDocument &doc, TXMPPacketPlace *place = nullptr);
// Writes doc as the packet of the JPEG's XMP APP1 segment (adding the segment after the leading
// APP0/APP1 segments when there is none), through a temporary file renamed over the original.
// Throws EXMPError when the file is no JPEG or the packet cannot be stored (too large, or text
// that would not load again), EInOutError when the file cannot be read or written; the file is
// then unchanged.
void SaveXMPPacket(const QString &fileName, const QDomDocument &doc);
// The JPEG bytes with doc as the packet of their XMP APP1 segment, as SaveXMPPacket writes them
// (fileName names the file in messages). Throws EXMPError as SaveXMPPacket; nothing is written.
QByteArray SpliceXMPPacket(const QByteArray &jpeg, const QDomDocument &doc, const QString &fileName);

class TXMPManager {
public:
    TXMPManager() = default;

    // Never throws: a file without a usable packet leaves Loaded() false.
    void LoadFromFile(const QString &fileName);
    // The same from the bytes of fileName, already read.
    void LoadFromBytes(const QByteArray &bytes, const QString &fileName);
    bool Loaded() const { return m_loaded; }
    // The packet's text as of the last load or change, as Save writes it.
    QString XMLText() const { return m_xmlText; }

    // Keyword edits do nothing while no packet is loaded. AddKeyword throws EXMPError when the
    // packet has no rdf:RDF element (an empty x:xmpmeta gets one) or its dc:subject is not a list.
    void AddKeyword(const QString &keyword);
    // The same without the test: the item is appended even when the list holds it already
    // (a list set whole keeps another program's "plain" beside its "Plain").
    void AppendKeyword(const QString &keyword);
    bool HasKeyword(const QString &keyword) const;
    // Removes the first item equal to keyword (case ignored); the subject list goes with its
    // last item.
    void DeleteKeyword(const QString &keyword);
    // The item at a position among the list's elements.
    QString GetKeyword(int index) const;
    int KeywordCount() const;
    QString GetKeywordList() const;
    // The text items of the subject list, in their order.
    QStringList Keywords() const;
    // Text of the dc: property of that name (language alternatives and lists: their first item).
    QString GetProperty(const QString &name) const;

    // Writes the changed packet back into the file it was loaded from; nothing when the file has
    // no packet. Throws EXMPError when the file has a standard XMP segment that could not be
    // loaded (no packet wrapper, broken XML), and (EXMPError, EInOutError) when the file cannot
    // take the packet; the file is then unchanged.
    void Save();
    // The bytes Save writes: bytes (the file's, as they are or as a caller already changed them
    // in memory) with the changed packet; bytes as they are when the file has no packet. Throws
    // as Save; nothing is written.
    QByteArray SaveToBytes(const QByteArray &bytes) const;

private:
    QDomElement subjectList() const;
    static void removeWithLayout(QDomNode node);
    // Whether a changed packet has a place to go: false when none was loaded; throws EXMPError
    // for a packet that cannot be written back.
    bool writable() const;
    void refreshText();

    QString m_fileName;
    QDomDocument m_doc;
    QString m_xmlText;
    TXMPPacketPlace m_place;
    bool m_loaded = false;
};
