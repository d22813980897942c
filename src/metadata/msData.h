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

// The maker tables by name ("Nikon", "Nikon old", "Olympus", "Casio", "Casio QVC", "Fuji",
// "Canon", "Seiko", "Sanyo", "Minolta"); an empty table for any other name.
TMakerTable MakerTable(const char *name);

// Items of a text list with a separator.
QByteArray TextBefore(const QByteArray &text, const QByteArray &separator); // before the first
QByteArray TextAfter(const QByteArray &text, const QByteArray &separator);  // after the first
QByteArray NthItem(const QByteArray &text, int n, const QByteArray &separator); // n counts from 1
int CountItems(const QByteArray &text, const QByteArray &separator); // the number of separators

// The decoders of the maker tables (public for the tests).
QByteArray NikonLens(const QByteArray &shown, TImageInfo &info);
QByteArray NikonColorMode(const QByteArray &shown, TImageInfo &info);
QByteArray CanonCameraSettings(const QByteArray &shown, TImageInfo &info);
QByteArray CanonShotInfo(const QByteArray &shown, TImageInfo &info);
QByteArray CanonCustomFunctions(const QByteArray &shown, TImageInfo &info);
