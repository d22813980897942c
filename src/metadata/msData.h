#pragma once
// Camera maker notes: the EXIF MakerNote (0x927C) holds a directory in a layout of the maker's
// own. TmsInfo recognises the maker by the camera make and has the TImageInfo walk that
// directory with the maker's table; the entries join TImageInfo::Tags with TableId 1.
//
// User-interface thread only.
#include "dEXIF.h"

#include <QByteArray>

// One row of a maker table; a row named "Skip" (any case) is read over without an entry.
struct TMakerRow {
    quint16 Tag;
    const char *Name;
    const char *Description; // empty: the name
    const char *ValueCodes;
    // A decoder: gives the shown text from the entry's text, and may add entries of its own to
    // info (the Canon records). Null: the text is cut printable.
    QByteArray (*Decoder)(const QByteArray &shown, TImageInfo &info);
    // True for decoders that add entries and leave the record's own text as it was.
    bool AddsEntries;
};

struct TMakerTable {
    const TMakerRow *Rows = nullptr;
    int Count = 0;
};

class TmsInfo {
public:
    TmsInfo(bool tiffSource, TImageInfo *owner) : TiffSource(tiffSource), Owner(owner) {}
    // Dispatches on the make and walks the maker directory; True when the make was recognised.
    bool ReadMakerNote();

    bool TiffSource = false;
    TImageInfo *Owner = nullptr;
};
