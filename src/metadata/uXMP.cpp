#include "uXMP.h"

#include "JpegImage.h"
#include "TextFile.h"
#include "dEXIF.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

namespace {

constexpr QByteArrayView PacketStart{"<?xpacket begin="};
constexpr QByteArrayView PacketEnd{"<?xpacket end="};
constexpr QByteArrayView Utf8Bom{"\xEF\xBB\xBF"};
constexpr char NsXmlns[] = "http://www.w3.org/2000/xmlns/";
constexpr char NsXml[] = "http://www.w3.org/XML/1998/namespace";
constexpr char XmpMetaNs[] = "adobe:ns:meta/";
// A JPEG head has a few dozen segments; a cap keeps a crafted file from walking forever.
constexpr int MaxSegments = 4096;

quint8 byteAt(QByteArrayView b, qint64 i) { return static_cast<quint8>(b[i]); }

// One marker segment of a JPEG head: `offset` is its FF byte, `length` the value of its length
// field (which counts itself), so the segment ends at offset + 2 + length.
struct JpegSegment {
    qint64 offset = 0;
    quint8 marker = 0;
    qint64 length = 0;
    qint64 end() const { return offset + 2 + length; }
    qint64 payload() const { return offset + 4; }
};

enum class WalkEnd { ScanData, Stopped, Damaged };

// Walks the segments after SOI up to the scan data (SOS) or EOI; `visit` returns false to stop.
template <typename Visit>
WalkEnd walkJpegSegments(QByteArrayView b, Visit visit) {
    const qint64 size = b.size();
    if (size < 4 || byteAt(b, 0) != 0xFF || byteAt(b, 1) != 0xD8)
        return WalkEnd::Damaged;
    qint64 p = 2;
    for (int n = 0; n < MaxSegments; ++n) {
        if (p >= size || byteAt(b, p) != 0xFF)
            return WalkEnd::Damaged;
        while (p < size && byteAt(b, p) == 0xFF)
            ++p;
        if (p >= size)
            return WalkEnd::Damaged;
        const quint8 marker = byteAt(b, p);
        const qint64 markerStart = p - 1;
        ++p;
        if (marker == 0xDA || marker == 0xD9)
            return WalkEnd::ScanData;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            // Markers without a length field.
            if (!visit(JpegSegment{markerStart, marker, -2}))
                return WalkEnd::Stopped;
            continue;
        }
        if (size < 2 || p > size - 2)
            return WalkEnd::Damaged;
        const qint64 length = (qint64(byteAt(b, p)) << 8) | byteAt(b, p + 1);
        if (length < 2 || length > size - p)
            return WalkEnd::Damaged;
        if (!visit(JpegSegment{markerStart, marker, length}))
            return WalkEnd::Stopped;
        p += length;
    }
    return WalkEnd::Damaged;
}

bool isXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the packet of an XMP segment's payload (the bytes after its signature) starts: at its
// xpacket header, which must carry the byte-order mark; or, in a packet written without that
// wrapper (some programs do, and the metadata tool keeps it so), at its first markup. -1 when
// there is none.
qint64 segmentPacketStart(QByteArrayView payload) {
    const qint64 at = FindXMPPacket(payload);
    if (at >= 0)
        return IsXMPPacketStart(payload, at) ? at : -1;
    qint64 from = payload.startsWith(Utf8Bom) ? Utf8Bom.size() : 0;
    while (from < payload.size() && isXmlBlank(payload[from]))
        ++from;
    return from < payload.size() && payload[from] == '<' ? from : -1;
}

bool isXmpSegment(QByteArrayView b, const JpegSegment &s) {
    return s.marker == 0xE1 && s.length - 2 >= xmp::App1Signature.size() &&
           b.sliced(s.payload(), xmp::App1Signature.size()) == xmp::App1Signature;
}

// The standard XMP APP1 of a JPEG head, if it has one; `walk` tells whether the head is sound.
std::optional<JpegSegment> findXmpSegment(QByteArrayView b, WalkEnd *walk = nullptr) {
    std::optional<JpegSegment> found;
    const WalkEnd end = walkJpegSegments(b, [&](const JpegSegment &s) {
        if (!isXmpSegment(b, s))
            return true;
        found = s;
        return false;
    });
    if (walk)
        *walk = end;
    return found;
}

// The stream reader checks the target of a processing instruction only when data follows it;
// without data it takes any text there, and "<?target ?>", as the instruction is written back,
// would then not load again. The target is read once more the way it will be written.
bool loadsAsInstructionTarget(QStringView target) {
    QXmlStreamReader probe(QStringLiteral("<?") + target.toString() + QStringLiteral(" ?><r/>"));
    probe.setNamespaceProcessing(true);
    while (!probe.atEnd())
        probe.readNext();
    return !probe.hasError();
}

// The document is built from a stream reader rather than QDomDocument::setContent, which drops
// text nodes made of blanks only: a blank description or a line break in a rights notice would
// vanish at the next save. Document type declarations are refused outright: they are the road
// to entity expansion, and an XMP packet never needs one.
bool parsePacket(const QString &text, QDomDocument &doc) {
    doc.clear();
    // XML holds no NUL character. The stream reader lets one through inside a processing
    // instruction, and a packet written back with it would not load again.
    if (text.contains(QChar(u'\0')))
        return false;
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(true);
    QDomNode current; // null at the document's level: a cleared document has no node yet
    auto append = [&](const QDomNode &n) { return current.isNull() ? doc.appendChild(n) : current.appendChild(n); };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return false;
        case QXmlStreamReader::StartDocument:
            if (!reader.documentVersion().isEmpty()) {
                QString declaration = QStringLiteral("version='") + reader.documentVersion().toString() + QLatin1Char('\'');
                if (!reader.documentEncoding().isEmpty())
                    declaration += QStringLiteral(" encoding='") + reader.documentEncoding().toString() + QLatin1Char('\'');
                if (reader.isStandaloneDocument())
                    declaration += QStringLiteral(" standalone='yes'");
                append(doc.createProcessingInstruction(QStringLiteral("xml"), declaration));
            }
            break;
        case QXmlStreamReader::StartElement: {
            QDomElement e = reader.namespaceUri().isEmpty()
                                ? doc.createElement(reader.qualifiedName().toString())
                                : doc.createElementNS(reader.namespaceUri().toString(),
                                                      reader.qualifiedName().toString());
            // The document keeps no declarations of its own: they are kept as attributes, so the
            // packet is written back declaring each namespace where the file did.
            for (const QXmlStreamNamespaceDeclaration &d : reader.namespaceDeclarations()) {
                const QString prefix = d.prefix().toString();
                if (prefix == QLatin1String("xml") || prefix == QLatin1String("xmlns"))
                    continue;
                e.setAttributeNS(QLatin1StringView(NsXmlns),
                                 prefix.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefix,
                                 d.namespaceUri().toString());
            }
            for (const QXmlStreamAttribute &a : reader.attributes()) {
                if (a.namespaceUri().isEmpty())
                    e.setAttribute(a.qualifiedName().toString(), a.value().toString());
                else
                    e.setAttributeNS(a.namespaceUri().toString(), a.qualifiedName().toString(),
                                     a.value().toString());
            }
            current = append(e);
            break;
        }
        case QXmlStreamReader::EndElement:
            current = current.parentNode().isElement() ? current.parentNode() : QDomNode();
            break;
        case QXmlStreamReader::Characters:
            // text outside the root element (the packet's padding) is not kept
            if (current.isElement())
                current.appendChild(reader.isCDATA() ? QDomNode(doc.createCDATASection(reader.text().toString()))
                                                     : QDomNode(doc.createTextNode(reader.text().toString())));
            break;
        case QXmlStreamReader::Comment:
            append(doc.createComment(reader.text().toString()));
            break;
        case QXmlStreamReader::ProcessingInstruction:
            if (reader.processingInstructionData().isEmpty() &&
                !loadsAsInstructionTarget(reader.processingInstructionTarget())) {
                doc.clear();
                return false;
            }
            append(doc.createProcessingInstruction(reader.processingInstructionTarget().toString(),
                                                   reader.processingInstructionData().toString()));
            break;
        default:
            break;
        }
    }
    if (reader.hasError() || doc.documentElement().isNull()) {
        doc.clear();
        return false;
    }
    return true;
}

QByteArray bigEndian16(qint64 v) {
    QByteArray r(2, '\0');
    r[0] = char((v >> 8) & 0xFF);
    r[1] = char(v & 0xFF);
    return r;
}

bool isTextElement(const QDomNode &n) {
    if (!n.isElement())
        return false;
    for (QDomNode c = n.firstChild(); !c.isNull(); c = c.nextSibling())
        if (c.isElement())
            return false;
    return true;
}

bool sameKeyword(const QString &a, const QString &b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isNs(const QDomElement &e, const char *ns, QLatin1StringView localName) {
    return e.namespaceURI() == QLatin1StringView(ns) && e.localName() == localName;
}

QDomElement rdfRoot(QDomDocument doc) { // a shallow handle: the search is not const in Qt
    return doc.elementsByTagNameNS(QLatin1StringView(xmp::NsRDF), QStringLiteral("RDF"))
        .item(0)
        .toElement();
}

// The rdf:Description blocks right below rdf:RDF, in document order. exiftool writes one per
// namespace, so a property may sit in any of them.
QList<QDomElement> descriptions(const QDomDocument &doc) {
    QList<QDomElement> result;
    const QDomElement rdf = rdfRoot(doc);
    for (QDomElement e = rdf.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        if (isNs(e, xmp::NsRDF, QLatin1StringView("Description")))
            result.append(e);
    return result;
}

QDomElement findDcProperty(const QDomDocument &doc, const QString &name) {
    for (const QDomElement &d : descriptions(doc))
        for (QDomElement e = d.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
            if (e.namespaceURI() == QLatin1StringView(xmp::NsDC) && e.localName() == name)
                return e;
    return {};
}

bool hasDcProperty(const QDomElement &description) {
    for (QDomElement e = description.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        if (e.namespaceURI() == QLatin1StringView(xmp::NsDC))
            return true;
    const QDomNamedNodeMap attrs = description.attributes();
    for (int i = 0; i < attrs.count(); ++i)
        if (attrs.item(i).namespaceURI() == QLatin1StringView(xmp::NsDC))
            return true;
    return false;
}

QString prefixed(const QString &prefix, const char *localName) {
    return prefix.isEmpty() ? QLatin1StringView(localName)
                            : prefix + QLatin1Char(':') + QLatin1StringView(localName);
}

// ---- Writing the document as other programs write a packet. The document model's own
// writer declares a namespace again on every element that uses it, and the reserved xml prefix
// on every xml:lang, which some readers refuse. Here each namespace is declared where the file
// declared it, a namespace the packet lacks once on its rdf:Description (or on the element
// itself where that cannot be), never the xml prefix; no indentation of our own, so every
// text node, blank ones included, goes back exactly.

using TNamespaces = QHash<QString, QString>; // prefix ("" the default) to namespace name

QString escaped(const QString &text, bool attribute) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        // A parser turns a carriage return into a line feed, and blanks in an attribute into
        // spaces: written as references they come back as they are.
        case '\r': out += QLatin1String("&#xD;"); break;
        case '"': out += attribute ? QLatin1String("&quot;") : QLatin1String("\""); break;
        case '\n': out += attribute ? QLatin1String("&#xA;") : QLatin1String("\n"); break;
        case '\t': out += attribute ? QLatin1String("&#x9;") : QLatin1String("\t"); break;
        default: out += c;
        }
    }
    return out;
}

bool isDeclaration(const QDomNode &attribute) { return attribute.namespaceURI() == QLatin1StringView(NsXmlns); }

// The prefix a namespaced element or attribute needs bound; nothing for the xml prefix, which
// is bound without a declaration, and for names without a namespace.
std::optional<std::pair<QString, QString>> binding(const QDomNode &n) {
    if (n.namespaceURI().isEmpty() || n.namespaceURI() == QLatin1StringView(NsXml) || isDeclaration(n))
        return std::nullopt;
    return std::pair{n.prefix(), n.namespaceURI()};
}

// The namespaces a subtree names whose prefixes the scope does not bind, each prefix with the one
// name it stands for there; a prefix that stands for two names in it, or that the scope binds to
// another name, is left out (declared where it is used: declared here, it would take the prefix
// from the elements that use the scope's).
QList<std::pair<QString, QString>> unboundIn(const QDomElement &root, const TNamespaces &scope) {
    QList<std::pair<QString, QString>> found;
    QStringList clashing;
    auto note = [&](const std::optional<std::pair<QString, QString>> &b) {
        if (!b || scope.contains(b->first))
            return;
        for (const auto &f : std::as_const(found))
            if (f.first == b->first) {
                if (f.second != b->second && !clashing.contains(b->first))
                    clashing << b->first;
                return;
            }
        found << *b;
    };
    QList<QDomElement> stack{root};
    while (!stack.isEmpty()) {
        const QDomElement e = stack.takeLast();
        note(binding(e));
        const QDomNamedNodeMap attributes = e.attributes();
        for (int i = 0; i < attributes.count(); ++i)
            note(binding(attributes.item(i)));
        for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
            stack << c;
    }
    // A default namespace is declared by the element that uses it.
    found.removeIf([&](const auto &f) { return f.first.isEmpty() || clashing.contains(f.first); });
    return found;
}

void writeNode(QString &out, const QDomNode &node, TNamespaces scope);

// The prefix the packet declares for a namespace where element stands ("dc" when it declares
// none there, or one a reader might not take in an element's name): a new property is named as
// its neighbours are.
QString prefixOf(const QDomElement &element, const char *ns) {
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z_][A-Za-z0-9._-]*$"));
    for (QDomNode n = element; n.isElement(); n = n.parentNode()) {
        const QDomNamedNodeMap attributes = n.attributes();
        for (int i = 0; i < attributes.count(); ++i) {
            const QDomNode a = attributes.item(i);
            if (isDeclaration(a) && !a.prefix().isEmpty() && a.nodeValue() == QLatin1StringView(ns) &&
                plainName.match(a.localName()).hasMatch())
                return a.localName();
        }
    }
    return QStringLiteral("dc");
}

void writeElement(QString &out, const QDomElement &e, TNamespaces scope) {
    QList<std::pair<QString, QString>> declared;
    auto declare = [&](const QString &prefix, const QString &uri) {
        if (scope.contains(prefix) && scope.value(prefix) == uri)
            return;
        scope.insert(prefix, uri);
        declared.removeIf([&](const auto &d) { return d.first == prefix; });
        declared << std::pair{prefix, uri};
    };
    const QDomNamedNodeMap attributes = e.attributes();
    QList<QDomNode> plain;
    QDomNode about;
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomNode a = attributes.item(i);
        if (isDeclaration(a))
            declare(a.prefix().isEmpty() ? QString() : a.localName(), a.nodeValue());
        else if (a.namespaceURI() == QLatin1StringView(xmp::NsRDF) && a.localName() == QLatin1String("about"))
            about = a;
        else
            plain << a;
    }
    if (const auto own = binding(e))
        declare(own->first, own->second);
    else if (e.namespaceURI().isEmpty() && !scope.value(QString()).isEmpty())
        declare(QString(), QString()); // out of a default namespace
    for (const QDomNode &a : std::as_const(plain))
        if (const auto b = binding(a))
            declare(b->first, b->second);
    // What the properties of a description need is declared on it, once.
    if (isNs(e, xmp::NsRDF, QLatin1StringView("Description")))
        for (const auto &[prefix, uri] : unboundIn(e, scope))
            declare(prefix, uri);

    const QString name = e.nodeName();
    out += QLatin1Char('<') + name;
    if (!about.isNull())
        out += QLatin1Char(' ') + about.nodeName() + QStringLiteral("=\"") + escaped(about.nodeValue(), true) + QLatin1Char('"');
    std::sort(declared.begin(), declared.end());
    for (const auto &[prefix, uri] : std::as_const(declared))
        out += (prefix.isEmpty() ? QStringLiteral(" xmlns") : QStringLiteral(" xmlns:") + prefix) + QStringLiteral("=\"") +
               escaped(uri, true) + QLatin1Char('"');
    std::sort(plain.begin(), plain.end(), [](const QDomNode &a, const QDomNode &b) { return a.nodeName() < b.nodeName(); });
    for (const QDomNode &a : std::as_const(plain))
        out += QLatin1Char(' ') + a.nodeName() + QStringLiteral("=\"") + escaped(a.nodeValue(), true) + QLatin1Char('"');
    if (!e.hasChildNodes()) {
        out += QStringLiteral("/>");
        return;
    }
    out += QLatin1Char('>');
    for (QDomNode c = e.firstChild(); !c.isNull(); c = c.nextSibling())
        writeNode(out, c, scope);
    out += QStringLiteral("</") + name + QLatin1Char('>');
}

void writeNode(QString &out, const QDomNode &node, TNamespaces scope) {
    switch (node.nodeType()) {
    case QDomNode::ElementNode:
        writeElement(out, node.toElement(), std::move(scope));
        break;
    case QDomNode::TextNode:
        out += escaped(node.nodeValue(), false);
        break;
    case QDomNode::CDATASectionNode:
        out += QStringLiteral("<![CDATA[") + QString(node.nodeValue()).replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>")) +
               QStringLiteral("]]>");
        break;
    case QDomNode::CommentNode:
        out += QStringLiteral("<!--") + node.nodeValue() + QStringLiteral("-->");
        break;
    case QDomNode::ProcessingInstructionNode: {
        const QDomProcessingInstruction pi = node.toProcessingInstruction();
        out += QStringLiteral("<?") + pi.target() + QLatin1Char(' ') + pi.data() + QStringLiteral("?>");
        break;
    }
    default:
        break;
    }
}

QString serialised(const QDomDocument &doc, bool withDeclaration = true) {
    QString out;
    for (QDomNode n = doc.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (!withDeclaration && n.isProcessingInstruction() && n.toProcessingInstruction().target() == QLatin1String("xml"))
            continue;
        if (!out.isEmpty())
            out += QLatin1Char('\n');
        writeNode(out, n, {});
    }
    return out;
}

// The packet as it is written: a document read without the xpacket wrapper gets one, as readers
// expect it (an XML declaration could stand only before it, where the packet must begin: it
// goes, the packet is UTF-8 XML 1.0 anyway).
QString packetText(const QDomDocument &doc) {
    const QString text = serialised(doc);
    if (text.contains(QLatin1StringView(PacketStart)))
        return text;
    return QStringLiteral("<?xpacket begin='\uFEFF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n") + serialised(doc, false) +
           QStringLiteral("\n<?xpacket end='w'?>");
}

} // namespace

bool ReadFileBytes(const QString &fileName, QByteArray &bytes) {
    bytes.clear();
    try {
        bytes = ReadImageFile(fileName);
    } catch (const EKalvoError &) {
        return false;
    }
    return !bytes.isEmpty();
}

qint64 FindXMPPacket(QByteArrayView bytes, qint64 from) {
    if (from < 0 || from >= bytes.size())
        return -1;
    return bytes.indexOf(PacketStart, from);
}

bool IsXMPPacketStart(QByteArrayView bytes, qint64 offset) {
    const qint64 need = PacketStart.size() + 1 + Utf8Bom.size();
    if (offset < 0 || bytes.size() < need || offset > bytes.size() - need)
        return false;
    if (bytes.sliced(offset, PacketStart.size()) != PacketStart)
        return false;
    const char quote = bytes[offset + PacketStart.size()];
    return (quote == '"' || quote == '\'') &&
           bytes.sliced(offset + PacketStart.size() + 1, Utf8Bom.size()) == Utf8Bom;
}

QByteArray ExtractXMPPacket(QByteArrayView bytes, qint64 offset) {
    if (offset < 0 || offset >= bytes.size())
        return {};
    const qint64 trailer = bytes.indexOf(PacketEnd, offset);
    if (trailer >= 0) {
        const qint64 close = bytes.indexOf(QByteArrayView("?>"), trailer);
        if (close >= 0)
            return bytes.sliced(offset, close + 2 - offset).toByteArray();
    }
    return bytes.sliced(offset).toByteArray();
}

qint64 JpegSegmentEnd(QByteArrayView bytes, int count) {
    if (bytes.size() < 4 || byteAt(bytes, 0) != 0xFF || byteAt(bytes, 1) != 0xD8)
        return -1;
    if (count <= 0)
        return 2;
    qint64 end = -1;
    int seen = 0;
    walkJpegSegments(bytes, [&](const JpegSegment &s) {
        if (++seen < count)
            return true;
        end = s.length < 0 ? s.offset + 2 : s.end();
        return false;
    });
    return end;
}

bool LoadXMPPacket(const QString &fileName, QDomDocument &doc, TXMPPacketPlace *place) {
    QByteArray bytes;
    ReadFileBytes(fileName, bytes); // a file that cannot be read has no packet
    return LoadXMPPacketFromBytes(bytes, doc, place);
}

bool LoadXMPPacketFromBytes(const QByteArray &bytes, QDomDocument &doc, TXMPPacketPlace *place) {
    doc.clear();
    TXMPPacketPlace found;
    // The place is reported whatever happens: a caller must know of a segment it could not load.
    auto finish = [&](bool loaded) {
        if (!loaded) {
            doc.clear();
            found.offset = -1;
            found.length = 0;
            found.segmentOffset = -1;
        }
        if (place)
            *place = found;
        return loaded;
    };
    if (bytes.isEmpty())
        return finish(false);

    QByteArray packet;
    if (const std::optional<JpegSegment> seg = findXmpSegment(bytes)) {
        found.xmpSegment = true;
        const qint64 payloadStart = seg->payload() + xmp::App1Signature.size();
        const QByteArrayView payload =
            QByteArrayView(bytes).sliced(payloadStart, seg->end() - payloadStart);
        const qint64 at = segmentPacketStart(payload);
        if (at >= 0) {
            packet = ExtractXMPPacket(payload, at);
            // A packet without its wrapper runs to the segment's end: padding after it is no XML.
            while (!packet.isEmpty() && (packet.back() == '\0' || isXmlBlank(packet.back())))
                packet.chop(1);
            found.offset = payloadStart + at;
            found.segmentOffset = seg->offset;
        }
    }
    if (found.offset < 0) {
        // No usable XMP segment: the packet may still lie elsewhere (TIFF, EPS, APP13, ...);
        // it can be read there, not written.
        const qint64 at = FindXMPPacket(bytes);
        if (!IsXMPPacketStart(bytes, at))
            return finish(false);
        packet = ExtractXMPPacket(bytes, at);
        found.offset = at;
    }
    found.length = packet.size();
    return finish(parsePacket(QString::fromUtf8(packet), doc));
}

void SaveXMPPacket(const QString &fileName, const QDomDocument &doc) {
    RequireWritableFile(fileName);
    QByteArray bytes;
    if (!ReadFileBytes(fileName, bytes))
        throw EInOutError(QStringLiteral("Cannot read \"%1\"").arg(fileName));
    // Only the head is spliced; the scan goes out from the buffer it was read into.
    const qint64 cut = JpegHeadLength(bytes);
    WriteImageFile(fileName, SpliceXMPPacket(bytes.first(cut), doc, fileName), QByteArrayView(bytes).sliced(cut));
}

QByteArray SpliceXMPPacket(const QByteArray &bytes, const QDomDocument &doc, const QString &fileName) {
    const QString text = packetText(doc);
    const QByteArray xml = text.toUtf8();
    // The next load looks for the packet right after the segment's signature.
    if (segmentPacketStart(xml) != 0)
        throw EXMPError(
            QStringLiteral("Cannot write XMP into \"%1\": the packet lacks its xpacket header")
                .arg(fileName));
    // The document model writes whatever text it holds (a control character in a keyword, say);
    // a packet that would not load again would take every XMP value of the file with it.
    QDomDocument check;
    if (!parsePacket(text, check))
        throw EXMPError(
            QStringLiteral("Cannot write XMP into \"%1\": the packet would not load again").arg(fileName));

    WalkEnd walk = WalkEnd::Damaged;
    const std::optional<JpegSegment> seg = findXmpSegment(bytes, &walk);
    if (!seg && walk != WalkEnd::ScanData)
        throw EXMPError(QStringLiteral("Cannot write XMP into \"%1\": not a JPEG file, or its "
                                       "segments are damaged")
                            .arg(fileName));

    QByteArray prefix; // bytes between the signature and the old packet, kept as they are
    qint64 cutFrom = 0;
    qint64 cutTo = 0;
    if (seg) {
        const qint64 payloadStart = seg->payload() + xmp::App1Signature.size();
        const QByteArrayView payload =
            QByteArrayView(bytes).sliced(payloadStart, seg->end() - payloadStart);
        const qint64 at = FindXMPPacket(payload);
        if (at > 0)
            prefix = payload.first(at).toByteArray();
        // A byte-order mark before the packet is one too many for readers: it is not kept.
        if (QByteArray(prefix).replace(Utf8Bom, "").trimmed().isEmpty())
            prefix.clear();
        cutFrom = seg->offset;
        cutTo = seg->end();
    } else {
        // A new segment goes after the leading APP0/APP1 segments, where readers expect it.
        int leading = 0;
        walkJpegSegments(bytes, [&](const JpegSegment &s) {
            if (s.marker != 0xE0 && s.marker != 0xE1)
                return false;
            ++leading;
            return true;
        });
        cutFrom = cutTo = JpegSegmentEnd(bytes, leading);
        if (cutFrom < 2)
            throw EXMPError(
                QStringLiteral("Cannot write XMP into \"%1\": damaged JPEG segments").arg(fileName));
    }

    const qint64 length = 2 + xmp::App1Signature.size() + prefix.size() + xml.size();
    if (length > xmp::MaxSegmentLength)
        throw EXMPError(QStringLiteral("Cannot write XMP into \"%1\": the packet needs %2 bytes, "
                                       "a JPEG segment holds at most %3")
                            .arg(fileName)
                            .arg(length - 2 - xmp::App1Signature.size())
                            .arg(xmp::MaxSegmentLength - 2 - xmp::App1Signature.size()));

    QByteArray out;
    out.reserve(bytes.size() - (cutTo - cutFrom) + length + 2);
    out.append(QByteArrayView(bytes).first(cutFrom));
    out.append(char(0xFF)).append(char(0xE1)).append(bigEndian16(length));
    out.append(xmp::App1Signature).append(prefix).append(xml);
    out.append(QByteArrayView(bytes).sliced(cutTo));
    return out;
}

void TXMPManager::LoadFromFile(const QString &fileName) {
    QByteArray bytes;
    ReadFileBytes(fileName, bytes); // a file that cannot be read has no packet
    LoadFromBytes(bytes, fileName);
}

void TXMPManager::LoadFromBytes(const QByteArray &bytes, const QString &fileName) {
    m_fileName = fileName;
    m_loaded = false;
    m_xmlText.clear();
    m_place = {};
    if (LoadXMPPacketFromBytes(bytes, m_doc, &m_place)) {
        m_loaded = true;
        refreshText();
    }
}

void TXMPManager::refreshText() { m_xmlText = packetText(m_doc); }

QDomElement TXMPManager::subjectList() const {
    return findDcProperty(m_doc, QStringLiteral("subject")).firstChildElement();
}

void TXMPManager::AddKeyword(const QString &keyword) {
    if (!HasKeyword(keyword))
        AppendKeyword(keyword);
}

void TXMPManager::AppendKeyword(const QString &keyword) {
    if (!m_loaded)
        return;
    QDomElement subject = findDcProperty(m_doc, QStringLiteral("subject"));
    QDomElement rdf = rdfRoot(m_doc);
    const QDomElement root = m_doc.documentElement();
    if (rdf.isNull() && isNs(root, XmpMetaNs, QLatin1StringView("xmpmeta"))) {
        // An empty x:xmpmeta, as some programs leave a packet they emptied.
        rdf = m_doc.createElementNS(QLatin1StringView(xmp::NsRDF), QStringLiteral("rdf:RDF"));
        m_doc.documentElement().appendChild(rdf);
    }
    if (rdf.isNull())
        throw EXMPError(
            QStringLiteral("Cannot add a keyword to the XMP of \"%1\": it has no rdf:RDF element")
                .arg(m_fileName));
    const QString rdfPrefix = rdf.prefix();
    if (subject.isNull()) {
        // Keep dc: properties together: the block that already holds some, else the first.
        const QList<QDomElement> blocks = descriptions(m_doc);
        QDomElement target;
        for (const QDomElement &d : blocks)
            if (hasDcProperty(d)) {
                target = d;
                break;
            }
        if (target.isNull() && !blocks.isEmpty())
            target = blocks.first();
        if (target.isNull()) {
            target = m_doc.createElementNS(QLatin1StringView(xmp::NsRDF),
                                           prefixed(rdfPrefix, "Description"));
            target.setAttributeNS(QLatin1StringView(xmp::NsRDF), prefixed(rdfPrefix, "about"),
                                  QString());
            rdf.appendChild(target);
        }
        subject = m_doc.createElementNS(QLatin1StringView(xmp::NsDC), prefixed(prefixOf(target, xmp::NsDC), "subject"));
        target.appendChild(subject);
    }
    QDomElement list = subject.firstChildElement();
    if (list.isNull()) {
        if (!subject.text().trimmed().isEmpty())
            throw EXMPError(
                QStringLiteral("Cannot add a keyword to the XMP of \"%1\": dc:subject is not a list")
                    .arg(m_fileName));
        list = m_doc.createElementNS(QLatin1StringView(xmp::NsRDF), prefixed(rdfPrefix, "Bag"));
        subject.appendChild(list);
    }
    QDomElement item =
        m_doc.createElementNS(QLatin1StringView(xmp::NsRDF), prefixed(rdfPrefix, "li"));
    item.appendChild(m_doc.createTextNode(keyword));
    list.appendChild(item);
    refreshText();
}

// Removes a node with the blanks that lay it out before it (the packet's indentation).
void TXMPManager::removeWithLayout(QDomNode node) {
    QDomNode parent = node.parentNode();
    const QDomNode before = node.previousSibling();
    parent.removeChild(node);
    if (before.isText() && !before.isCDATASection() && before.nodeValue().trimmed().isEmpty())
        parent.removeChild(before);
}

bool TXMPManager::HasKeyword(const QString &keyword) const {
    const QDomElement list = subjectList();
    for (QDomNode n = list.firstChild(); !n.isNull(); n = n.nextSibling())
        if (isTextElement(n) && sameKeyword(n.toElement().text(), keyword))
            return true;
    return false;
}

void TXMPManager::DeleteKeyword(const QString &keyword) {
    QDomElement list = subjectList();
    for (QDomNode n = list.firstChild(); !n.isNull(); n = n.nextSibling())
        if (isTextElement(n) && sameKeyword(n.toElement().text(), keyword)) {
            removeWithLayout(n);
            // A subject list without items is not "no keywords" to other programs: they read
            // it as one blank keyword. It goes with its last item.
            if (list.firstChildElement().isNull())
                removeWithLayout(list.parentNode());
            refreshText();
            return;
        }
}

QString TXMPManager::GetKeyword(int index) const {
    // positions count the list's element children; the blanks between them are no items
    int position = 0;
    const QDomElement list = subjectList();
    for (QDomElement e = list.firstChildElement(); !e.isNull(); e = e.nextSiblingElement(), ++position)
        if (position == index)
            return isTextElement(e) ? e.text() : QString();
    return {};
}

int TXMPManager::KeywordCount() const {
    int count = 0;
    const QDomElement list = subjectList();
    for (QDomNode n = list.firstChild(); !n.isNull(); n = n.nextSibling())
        count += isTextElement(n) ? 1 : 0;
    return count;
}

QString TXMPManager::GetKeywordList() const { return Keywords().join(QLatin1Char(',')); }

QStringList TXMPManager::Keywords() const {
    QStringList items;
    const QDomElement list = subjectList();
    for (QDomNode n = list.firstChild(); !n.isNull(); n = n.nextSibling())
        if (isTextElement(n))
            items.append(n.toElement().text());
    return items;
}

QString TXMPManager::GetProperty(const QString &name) const {
    const QDomElement property = findDcProperty(m_doc, name);
    if (property.isNull()) {
        // A simple property may also be written as an attribute of its description.
        for (const QDomElement &d : descriptions(m_doc))
            if (d.hasAttributeNS(QLatin1StringView(xmp::NsDC), name))
                return d.attributeNS(QLatin1StringView(xmp::NsDC), name);
        return {};
    }
    const QDomElement container = property.firstChildElement();
    if (container.isNull())
        return property.text(); // plain text property
    const QDomElement item = container.firstChildElement();
    return isTextElement(item) ? item.text() : QString();
}

bool TXMPManager::writable() const {
    // A JPEG whose XMP segment could not be loaded would keep its old keywords while the IPTC
    // takes the new ones: that is no silent success.
    if (m_place.xmpSegment && !m_place.inJpegSegment())
        throw EXMPError(QStringLiteral("the XMP packet of %1 cannot be read; its keywords were not changed")
                            .arg(m_fileName));
    if (!m_loaded || m_xmlText.isEmpty())
        return false;
    if (!m_place.inJpegSegment())
        throw EXMPError(QStringLiteral("Cannot write XMP into \"%1\": its packet does not lie in a "
                                       "JPEG XMP segment, and rewriting it there would damage the file")
                            .arg(m_fileName));
    return true;
}

void TXMPManager::Save() {
    if (!writable())
        return;
    if (!QFileInfo::exists(m_fileName))
        throw EInOutError(QStringLiteral("Cannot write XMP into \"%1\": the file no longer exists")
                              .arg(m_fileName));
    SaveXMPPacket(m_fileName, m_doc);
}

QByteArray TXMPManager::SaveToBytes(const QByteArray &bytes) const {
    return writable() ? SpliceXMPPacket(bytes, m_doc, m_fileName) : bytes;
}
