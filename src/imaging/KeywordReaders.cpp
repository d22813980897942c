/*
 * Reads the keywords a file carries, as an IPTC list and an XMP list. First ProbeReadableFile
 * separates a missing path (empty result) from one that cannot be opened (exception). JPEGs then
 * go through the built-in IPTC and XMP readers. Every other kind goes through the external
 * metadata tool, whose XML output is parsed and stripped of empty items.
 */
#include "KeywordReaders.h"

#include "CatalogueFiles.h"
#include "Exceptions.h"
#include "ImageFileFrame.h"
#include "MetadataTool.h"
#include "SharedHelpers.h"
#include "dEXIF.h"
#include "dIPTC.h"
#include "uXMP.h"

#include <QFileInfo>

QStringList NonEmptyItems(const QStringList &items) {
    QStringList out;
    for (const QString &item : items)
        if (!item.isEmpty())
            out << item;
    return out;
}

// A path that does not exist is not an error. A directory, or a file whose open fails, throws, so
// callers can tell "no keywords" from "unreadable".
bool ProbeReadableFile(const QString &FileName) {
    const QFileInfo info(FileName);
    if (!info.exists())
        return false;
    if (!info.isFile())
        throw EFOpenError(QStringLiteral("Cannot open %1: it is not a file").arg(FileName));
    TImageFile probe(FileName);
    if (!probe.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open %1: %2").arg(FileName, probe.errorString()));
    return true;
}

TKeywordBlocks ReadKeywordBlocks(const QString &FileName) {
    TKeywordBlocks blocks;
    if (!ProbeReadableFile(FileName))
        return blocks;
    // Asks the tool for just the two tags, and reads each list from the parsed output by its tag
    // name.
    if (ImageKindOfFile(FileName) != TImageKind::Jpeg) {
        // The built-in readers know the IPTC of JPEGs only; the tool reads every kind.
        const TToolFile tags = ParseToolXmlFile(
            RunMetadataToolRead(FileName, ToolXmlReadArgs({QStringLiteral("IPTC:Keywords"), QStringLiteral("XMP:Subject")},
                                                          {FileName}))
                .Output);
        blocks.Iptc = NonEmptyItems(tags.Items(QStringLiteral("Keywords")));
        blocks.Xmp = NonEmptyItems(tags.Items(QStringLiteral("Subject")));
        return blocks;
    }
    TimgData reader(255);
    // Only when the metadata is read and an IPTC block is present is the segment parsed; ListItems
    // is called only after ParseSegment.
    if (reader.ReadMetadata(FileName) && reader.IptcPresent() && reader.Iptc()) {
        TIPTCdata *iptc = reader.Iptc();
        iptc->ParseSegment();
        blocks.Iptc = iptc->ListItems("Keywords");
    }
    // XMP is read independently of the IPTC outcome, so a JPEG with only XMP subjects still gives
    // them.
    TXMPManager xmp;
    xmp.LoadFromFile(FileName);
    blocks.Xmp = xmp.Keywords();
    return blocks;
}

QStringList GetCarriedKeywords(const QString &FileName) {
    const TKeywordBlocks blocks = ReadKeywordBlocks(FileName);
    return MergeCarriedKeywords(blocks.Iptc, blocks.Xmp);
}
