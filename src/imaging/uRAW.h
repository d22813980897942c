#pragma once
// Camera RAW files through the RAW-decoding library: libmsdcraw.so in the program folder,
// loaded by absolute path, used only when it reports interface version 6. The library reads the
// RAW file and writes its output (a JPEG, PPM or TIFF file) through the host's stream table, and
// may call back into the host through the callbacks record below.
// User-interface thread only; requests are not re-entrant.
#include "Exceptions.h"
#include "Global_FastIO.h"
#include "MsdcRawAbi.h"

#include <QImage>
#include <QString>
#include <exception>
#include <optional>

// A silent abort: a callback gave up (a failed shrink); it reaches the caller of LoadRawBitmap.
class ERawAbort : public EAbort {
public:
    using EAbort::EAbort;
};

// Results of the calls besides the library's own.
constexpr int RAW_ENTRY_MISSING = -3;  // no library, or an entry point missing
constexpr int RAW_WRONG_VERSION = -2;  // MSDCRAW_Version did not report 6
constexpr int RAW_ABORTED = -1;        // the library set the abort flag

// The callbacks record the library sees, and the error a callback could not hand over the C
// border: the call that lent the record rethrows it once the library has returned.
struct TRawCallbackSet {
    TRawCallbacks Record;
    std::exception_ptr Error;
};

// The default callbacks (every hook empty); ProgressUser is handed to the progress callback.
void InitRawCallbacks(TRawCallbackSet &Set, void *ProgressUser);
// The options record with the host's defaults (half size 0, shrink 0, shift 0, no output kind).
void InitRawOptions(TRawOptions &Options);

// Absolute path of the library in the program folder.
QString RawLibraryPath();

// RawInfo of the library: its result, or RAW_ENTRY_MISSING / RAW_WRONG_VERSION / RAW_ABORTED.
// With Shrink set the four sizes are shifted right by ShrinkShift after the call.
int CallRawInfo(TCStdioTable *Table, void *Area, TRawInfoBlock &Info, const QString &FileName, bool HalfSize,
                int Shrink, int ShrinkShift, int32_t Sizes[4], char Texts[3][MSDCRAW_TEXT_SIZE]);
// FromRawToPSD of the library with the default callbacks and options: 1 with Kind the output kind
// (1 JPEG, 2 PPM, 3 TIFF), 0 with Kind 0 when the library reported no output, or one of the
// negative results above. An error raised by a callback is rethrown here.
int CallFromRawToPSD(void *Owner, TCStdioTable *Table, const QString &FileName, void *Area512, int &Kind);

// 1, 2, 4 or 8: a JPEG output is decoded at that reduction, so the bitmap is at most 1280 wide
// (640 to 1280 pixels for a picture of 640 pixels or more).
int JpegScaleDenominator(int Width);

// The decoded picture as a new 24-bit bitmap (QImage::Format_RGB888); an empty (null) image when
// the library reported success but its output could not be read; std::nullopt when there is no
// picture. Errors raised by callbacks (ERawAbort) pass to the caller.
std::optional<QImage> LoadRawBitmap(const QString &FileName);
// The library's information block; a failed request reports a cleared block (rotation 0).
void GetRawInfo(const QString &FileName, TRawInfoBlock &Info);
