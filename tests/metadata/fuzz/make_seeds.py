#!/usr/bin/env python3
"""Writes the small seed inputs of the metadata fuzz targets into seeds/<target>/.

The seeds are kept in the tree; run this again (python3 make_seeds.py) after changing it. They
come from the heads of the shared camera fixtures and from blocks built here byte by byte, each a
few KB at most, so the targets start from every structure the readers know.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
SEEDS = os.path.join(HERE, "seeds")
HEAD = 6144  # bytes of a camera file's head


def fixtures_dir():
    for shared in (os.path.join(ROOT, "..", "shared"), os.path.join(ROOT, "..", "..", "shared")):
        if os.path.isdir(os.path.join(shared, "fixtures", "camera")):
            return os.path.join(shared, "fixtures")
    sys.exit("the shared fixtures were not found")


def write(target, name, data):
    folder = os.path.join(SEEDS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def jpeg_segments(data):
    """(marker, payload) of each segment of a JPEG head, up to the scan."""
    pos, out = 2, []
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        marker = data[pos + 1]
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        out.append((marker, data[pos + 4:pos + 2 + length]))
        if marker == 0xDA:
            break
        pos += 2 + length
    return out


SCAN = segment(0xDA, bytes([1, 1, 0, 0, 0x3F, 0])) + b"\x12\x34\xFF\xD9"
FRAME = segment(0xC0, bytes([8, 0, 16, 0, 16, 1, 1, 0x11, 0]))


# ---- EXIF: heads of camera files, their TIFF blocks, a hand-made block with the harder tags ----

def tiff_block(big, ifd0, exif, gps):
    """A TIFF block: IFD0 (with pointers to EXIF and GPS), the sub-directories, then values."""
    e = ">" if big else "<"
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1, 8: 2, 9: 4, 10: 8}

    def directory(entries, at, values_at):
        out, values = struct.pack(e + "H", len(entries)), b""
        for tag, typ, raw in entries:
            count = len(raw) // sizes[typ]
            if len(raw) <= 4:
                out += struct.pack(e + "HHI", tag, typ, count) + raw.ljust(4, b"\0")
            else:
                out += struct.pack(e + "HHII", tag, typ, count, values_at + len(values))
                values += raw + (b"\0" if len(raw) % 2 else b"")
        return out + struct.pack(e + "I", 0), values

    def dir_size(n):
        return 2 + 12 * n + 4

    ifd0_at = 8
    exif_at = ifd0_at + dir_size(len(ifd0) + 2)
    gps_at = exif_at + dir_size(len(exif))
    values_at = gps_at + dir_size(len(gps))
    ifd0 = ifd0 + [(0x8769, 4, struct.pack(e + "I", exif_at)), (0x8825, 4, struct.pack(e + "I", gps_at))]
    blocks, values = [], b""
    for entries in (ifd0, exif, gps):
        d, v = directory(entries, 0, values_at + len(values))
        blocks.append(d)
        values += v
    head = (b"MM\0\x2A" if big else b"II\x2A\0") + struct.pack(e + "I", ifd0_at)
    return head + b"".join(blocks) + values


def hard_tags(big):
    e = ">" if big else "<"
    u16 = lambda s: s.encode("utf-16-be" if big else "utf-16-le")
    ifd0 = [
        (0x010F, 2, b"Maker\0"), (0x0110, 2, b"Model X\0"), (0x0112, 3, struct.pack(e + "H", 6)),
        (0x0100, 4, struct.pack(e + "I", 0x80000000)), (0x0101, 3, struct.pack(e + "H", 480)),
        (0x9C9C, 1, "Z\u00fcrich, \u041c\u043e\u0441\u043a\u0432\u0430\0".encode("utf-16-le")),
    ]
    exif = [
        (0x9206, 5, struct.pack(e + "II", 0xFFFFFFFF, 1)), (0x9204, 10, struct.pack(e + "ii", -1, 3)),
        (0x9286, 7, b"UNICODE\0" + u16("a comment")), (0x920A, 5, struct.pack(e + "II", 63, 10)),
        (0xA002, 8, struct.pack(e + "h", -2)), (0x9003, 2, b"2009:09:18 10:20:30\0"),
    ]
    gps = [(0x001B, 7, b"ASCII\0\0\0HYBRID-FIX"), (0x001C, 7, b"JIS\0\0\0\0\0\x46\x7c\x4b\x5c"),
           (0x0002, 5, struct.pack(e + "IIIIII", 48, 1, 812, 100, 0, 1))]
    return tiff_block(big, ifd0, exif, gps)


def exif_seeds(fixtures):
    camera = os.path.join(fixtures, "camera")
    for name in sorted(os.listdir(camera)):
        with open(os.path.join(camera, name), "rb") as f:
            data = f.read()
        stem = os.path.splitext(name)[0]
        write("exif", stem + "-head.jpg", data[:HEAD])
        for marker, payload in jpeg_segments(data):
            if marker == 0xE1 and payload.startswith(b"Exif\0\0"):
                write("exif", stem + "-tiff.tif", payload[6:6 + HEAD])
                break
    with open(os.path.join(fixtures, "fuzz", "exif-thumbnail-offset-out-of-range.bin"), "rb") as f:
        write("exif", "exif-thumbnail-offset-out-of-range.bin", f.read())
    for big in (False, True):
        tiff = hard_tags(big)
        order = "mm" if big else "ii"
        write("exif", "hard-tags-%s.tif" % order, tiff)
        write("exif", "hard-tags-%s.jpg" % order, b"\xFF\xD8" + segment(0xE1, b"Exif\0\0" + tiff) + FRAME + SCAN)


# ---- IPTC: APP13 payloads (the target cuts its input where "Photoshop 3.0" stands) ----

PHOTOSHOP = b"Photoshop 3.0\0"


def dataset(record, number, value):
    return bytes([0x1C, record, number]) + struct.pack(">H", len(value)) + value


def resource(rid, data, name=b""):
    r = b"8BIM" + struct.pack(">H", rid) + bytes([len(name)]) + name
    if len(r) % 2:
        r += b"\0"
    r += struct.pack(">I", len(data)) + data
    return r + (b"\0" if len(data) % 2 else b"")


def iptc_seeds():
    foreign = (dataset(1, 0, b"\0\x04") + dataset(1, 5, b"desk") + dataset(2, 0, b"\0\x04") +
               dataset(2, 5, b"Title") + dataset(2, 25, b"Smith, John") + dataset(2, 25, b'12" vinyl') +
               dataset(2, 120, b"A caption") + dataset(2, 25, b"plain") + dataset(2, 25, b"Plain") +
               dataset(2, 20, b"s1") + dataset(2, 20, b"s2, s3") + dataset(2, 116, b"\xa9 Someone"))
    block = PHOTOSHOP + resource(0x03ED, b"\0\x48\0\0\0\x01\0\x01" * 2) + resource(0x0404, foreign) + \
        resource(0x0425, b"\x11" * 16) + resource(0x040A, b"\x01") + resource(0x07D0, b"p" * 40, b"Path 1")
    write("iptc", "foreign.bin", block)
    utf8 = dataset(1, 90, b"\x1b%G") + dataset(2, 0, b"\0\x04") + \
        dataset(2, 25, "Z\u00fcrich".encode()) + dataset(2, 25, "\u6771\u4eac".encode())
    write("iptc", "utf8.bin", PHOTOSHOP + resource(0x0404, utf8))
    cut = 14 + 28 + 30
    write("iptc", "continued.bin", block[:cut] + PHOTOSHOP + block[cut:])
    write("iptc", "second-block.bin", PHOTOSHOP + PHOTOSHOP + resource(0x0404, foreign) + PHOTOSHOP +
          resource(0x0404, dataset(2, 25, b"more")))
    odd = (dataset(3, 5, b"r3") + dataset(7, 10, b"r7") + dataset(8, 10, b"s") + dataset(8, 25, b"x") +
           dataset(9, 10, b"r9") + b"\x1C\x02\x78\x80\x02\x00\x04long" + dataset(2, 200, b"custom"))
    write("iptc", "records.bin", PHOTOSHOP + resource(0x0404, dataset(2, 25, b"k") + odd) + b"\0\0\0")
    write("iptc", "bare.bin", b"junk" + foreign)
    write("iptc", "damaged.bin", PHOTOSHOP + resource(0x0404, dataset(2, 25, b"seen")) +
          b"8BIM\x04\x06\0\0" + struct.pack(">I", 5000) + b"short")
    write("iptc", "empty.bin", PHOTOSHOP)


# ---- XMP: JPEG heads with an XMP segment, a bare packet, unloadable segments ----

XMP_SIGNATURE = b"http://ns.adobe.com/xap/1.0/\0"


def packet(body, begin="'\ufeff'"):
    return ("<?xpacket begin=%s id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
            "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n%s</rdf:RDF>\n"
            "</x:xmpmeta>\n%s\n<?xpacket end='w'?>" % (begin, body, " " * 64)).encode()


DC = " xmlns:dc='http://purl.org/dc/elements/1.1/'"
FULL = (" <rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'"
        " xmp:CreatorTool='tool' xmp:Rating='3'/>\n"
        " <rdf:Description rdf:about=''" + DC + ">\n"
        "  <dc:title><rdf:Alt><rdf:li xml:lang='x-default'>T&#xEF;tle</rdf:li>"
        "<rdf:li xml:lang='de'>Titel</rdf:li></rdf:Alt></dc:title>\n"
        "  <dc:description><rdf:Alt><rdf:li xml:lang='x-default'> </rdf:li></rdf:Alt></dc:description>\n"
        "  <dc:rights><rdf:Alt><rdf:li xml:lang='x-default'>line one\nline two</rdf:li></rdf:Alt></dc:rights>\n"
        "  <dc:subject>\n   <rdf:Bag>\n    <rdf:li>sky</rdf:li>\n    <rdf:li>Sea &amp; sun</rdf:li>\n"
        "   </rdf:Bag>\n  </dc:subject>\n"
        " </rdf:Description>\n")


def xmp_jpeg(segment_payload):
    return b"\xFF\xD8" + segment(0xE0, b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0") + \
        segment(0xE1, XMP_SIGNATURE + segment_payload) + FRAME + SCAN


def xmp_seeds(fixtures):
    write("xmp", "segment.jpg", xmp_jpeg(packet(FULL)))
    write("xmp", "no-subject.jpg", xmp_jpeg(packet(" <rdf:Description rdf:about=''" + DC +
                                                   "><dc:format>image/jpeg</dc:format></rdf:Description>\n")))
    write("xmp", "subject-as-text.jpg", xmp_jpeg(packet(" <rdf:Description" + DC +
                                                        "><dc:subject>plain</dc:subject></rdf:Description>\n")))
    write("xmp", "bare-packet.xmp", packet(FULL))
    write("xmp", "empty-begin.jpg", xmp_jpeg(packet(FULL, "''")))
    write("xmp", "no-wrapper.jpg", xmp_jpeg(("<x:xmpmeta xmlns:x='adobe:ns:meta/'>%s</x:xmpmeta>" % FULL).encode()))
    # findings once mended: an instruction without data whose target is no XML name
    write("xmp", "instruction-target-no-name.jpg", xmp_jpeg(packet(FULL + "<?a\x01?>\n")))
    with open(os.path.join(fixtures, "camera", "Canon_DIGITAL_IXUS_400.jpg"), "rb") as f:
        canon = f.read()
    for marker, payload in jpeg_segments(canon):
        if marker == 0xE1 and payload.startswith(XMP_SIGNATURE):
            write("xmp", "canon.jpg", b"\xFF\xD8" + segment(0xE1, payload) + FRAME + SCAN)


def main():
    fixtures = fixtures_dir()
    exif_seeds(fixtures)
    iptc_seeds()
    xmp_seeds(fixtures)


if __name__ == "__main__":
    main()
