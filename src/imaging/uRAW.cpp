/*
 * Loads the RAW library by path for each request, checks its interface version, and calls its info
 * or decode entry point with the host's stream table, options and callbacks. LoadRawBitmap puts an
 * input stream on the named file and an unnamed output stream into the table. It has
 * CallFromRawToPSD decode into that output, then reads the output back into a 24-bit QImage,
 * either with the direct binary-PPM reader or through Qt's readers and the JPEG decoder.
 * GetRawInfo runs CallRawInfo with the default options. An exception stored by a callback is
 * rethrown only after the library call has returned.
 */
#include "uRAW.h"

#include "JpegDecoder.h"
#include "ProgramDir.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <array>
#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <memory>
#include <vector>

// The options record crosses to the library as raw memory, so its size and the offsets of the
// fields the host sets or reads are pinned at compile time; a change that moves any of them fails
// the build.
static_assert(sizeof(TRawOptions) == 247 && offsetof(TRawOptions, HalfSize) == 35 &&
              offsetof(TRawOptions, Decode) == 48 && offsetof(TRawOptions, Value65) == 65 &&
              offsetof(TRawOptions, Shrink) == 77 && offsetof(TRawOptions, ShrinkShift) == 81 &&
              offsetof(TRawOptions, OutputKind) == 85 && offsetof(TRawOptions, Colors) == 106 &&
              offsetof(TRawOptions, Cfa) == 110);
// The same pinning for the information block that both entry points fill.
static_assert(sizeof(TRawInfoBlock) == 21 && offsetof(TRawInfoBlock, Rotation) == 17);

namespace {
// The library's entry points, resolved by name. The library stays loaded once opened
// (RTLD_NODELETE), as an imported library would, so a folder of RAW files loads it once.
class TRawLibrary {
public:
    // Any failure leaves the matching entry pointer null, and callers check those pointers before
    // use, so construction never throws.
    TRawLibrary() {
        const QByteArray path = QFile::encodeName(RawLibraryPath());
        m_handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!m_handle)
            return;
        Version = reinterpret_cast<TMsdcRawVersion>(dlsym(m_handle, "MSDCRAW_Version"));
        Info = reinterpret_cast<TMsdcRawInfo>(dlsym(m_handle, "RawInfo"));
        Decode = reinterpret_cast<TMsdcFromRawToPSD>(dlsym(m_handle, "FromRawToPSD"));
    }
    // dlclose only drops this handle's reference; with RTLD_NODELETE the code stays mapped, so
    // entry pointers resolved earlier remain callable.
    ~TRawLibrary() {
        if (m_handle)
            dlclose(m_handle);
    }
    // Not copyable: a copy would dlclose the same handle a second time.
    TRawLibrary(const TRawLibrary &) = delete;
    TRawLibrary &operator=(const TRawLibrary &) = delete;

    // True when the library reports the interface version the host speaks.
    bool versionMatches() const {
        // Precondition: Version is non-null, which both callers check first. A library that writes
        // nothing leaves 0 here, and the match fails.
        int32_t version = 0;
        TFpuGuard fpu(true);
        Version(&version);
        return version == MSDCRAW_INTERFACE_VERSION;
    }

    TMsdcRawVersion Version = nullptr;
    TMsdcRawInfo Info = nullptr;
    TMsdcFromRawToPSD Decode = nullptr;

private:
    void *m_handle = nullptr;
};

// The pointer is valid only while the QString lives unchanged, so it is passed straight into the
// library call.
const TRawChar16 *utf16(const QString &text) { return reinterpret_cast<const TRawChar16 *>(text.utf16()); }

// A binary 8-bit PPM (P6, maximum 255) straight into a 24-bit bitmap, row by row; a null image
// when the output is some other PPM, which then goes through the general reader.
QImage readPlainPpm(TFastFile &output) {
    // Rewinds the output stream the library wrote.
    output.SetRawPosition(0);
    auto byte = [&] { return output.ReadByte(); };
    // Skips whitespace, then reads decimal digits into value; the result is -1 when no digit
    // follows. c is left on the first character not consumed. Digits stop accumulating once value
    // reaches 1000000, so width * height * 3 below cannot overflow qint64.
    auto number = [&](int &c) {
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            c = byte();
        qint64 value = -1;
        while (c >= '0' && c <= '9' && value < 1000000)
            value = (value < 0 ? 0 : value * 10) + (c - '0'), c = byte();
        return value;
    };
    // Only the P6 magic is accepted here; anything else falls back to Qt's reader.
    if (byte() != 'P' || byte() != '6')
        return QImage();
    int c = byte();
    // Example: the header "P6 4 3\n255\n" gives width 4, height 3 and maximum 255, with c left on
    // the newline.
    const qint64 width = number(c), height = number(c), maximum = number(c);
    // Exactly one whitespace byte must end the header, and the pixel data (36 bytes for 4 by 3)
    // must fit in the rest of the stream.
    if (width <= 0 || height <= 0 || maximum != 255 || !(c == ' ' || c == '\t' || c == '\n' || c == '\r') ||
        width * height * 3 > output.Size() - output.Tell())
        return QImage();
    // RGB888 matches P6's byte order, but scan lines may be padded, so the data is read one row of
    // width * 3 bytes at a time.
    QImage bitmap(int(width), int(height), QImage::Format_RGB888);
    if (bitmap.isNull())
        return QImage();
    for (int y = 0; y < bitmap.height(); ++y)
        if (output.Read(bitmap.scanLine(y), width * 3) != width * 3)
            return QImage();
    return bitmap;
}

// The library's output read by its kind; a null image when it cannot be read as that.
QImage readOutput(const QByteArray &bytes, int kind, const QString &fileName) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImage picture;
    // JPEG output is decoded by DecodeJpeg at a scale chosen from the width; PPM and any other
    // kind go through Qt's readers, with every kind except PPM read as TIFF.
    if (kind == RAW_OUTPUT_JPEG) {
        // A JPEG is decoded with DCT scaling, by its width.
        QImageReader probe(&buffer, "jpeg");
        // size() reads only the header; an invalid size means the data is not a readable JPEG.
        const QSize size = probe.size();
        if (!size.isValid())
            return QImage();
        TJpegDecodeOptions options;
        options.scaleDenom = JpegScaleDenominator(size.width());
        // Only EKalvoError becomes a null image; other exceptions pass to the caller.
        try {
            picture = DecodeJpeg(QByteArrayView(bytes), options, fileName);
        } catch (const EKalvoError &) {
            return QImage();
        }
    } else {
        QImageReader reader(&buffer, kind == RAW_OUTPUT_PPM ? "ppm" : "tiff");
        picture = reader.read();
    }
    if (picture.isNull())
        return QImage();
    // Every result is converted, so LoadRawBitmap returns one pixel format whatever the output
    // kind.
    return picture.convertToFormat(QImage::Format_RGB888);
}
} // namespace

void InitRawOptions(TRawOptions &Options) {
    // Fields not assigned below, among them Decode, OutputKind, Colors and Cfa, stay zero from the
    // memset.
    std::memset(&Options, 0, sizeof Options);
    Options.Size = sizeof(TRawOptions);
    Options.Value12 = -1;
    Options.Value32 = 0;
    Options.HalfSize = 0;
    Options.Value49 = -1;
    Options.Value57 = -1;
    Options.Value61 = 1;
    Options.Value65 = 0.02f;
    Options.Shrink = 0;
    Options.ShrinkShift = 0;
}

QString RawLibraryPath() { return ProgramPath(QStringLiteral(MSDCRAW_LIBRARY_FILE)); }

int CallRawInfo(TCStdioTable *Table, void *Area, TRawInfoBlock &Info, const QString &FileName, bool HalfSize,
                int Shrink, int ShrinkShift, int32_t Sizes[4], char Texts[3][MSDCRAW_TEXT_SIZE]) {
    // Each request opens its own handle and closes it on return; after the first load, dlopen only
    // adds a reference.
    TRawLibrary library;
    if (!library.Version || !library.Info)
        return RAW_ENTRY_MISSING;
    if (!library.versionMatches())
        return RAW_WRONG_VERSION;
    // The design's placeholder for "no file": a name no file system has.
    const QString name = FileName.isEmpty() ? QStringLiteral("*:\\***.***") : FileName;
    // Cleared first, so each text reads as an empty string when the library writes nothing to it.
    for (int i = 0; i < 3; ++i)
        std::memset(Texts[i], 0, MSDCRAW_TEXT_SIZE);
    uint8_t abortFlag = 0;
    int result = 0;
    {
        TFpuGuard fpu(true);
        result = library.Info(Table, Area, &Info, utf16(name), HalfSize ? 1 : 0, &Sizes[0], &Sizes[1], &Sizes[2],
                              &Sizes[3], Texts[0], Texts[1], Texts[2], &abortFlag);
    }
    // The shift runs even after a failed or aborted call. Example: sizes 4000 and 3000 with
    // ShrinkShift 1 become 2000 and 1500. Masking with 31 keeps the count below the width of
    // int32_t.
    if (Shrink != 0)
        for (int i = 0; i < 4; ++i)
            Sizes[i] >>= (ShrinkShift & 31);
    // The abort flag outranks whatever result the library returned.
    if (abortFlag != 0)
        return RAW_ABORTED;
    return result;
}

int CallFromRawToPSD(void *Owner, TCStdioTable *Table, const QString &FileName, void *Area512, int &Kind) {
    // Kind stays 0 on every path except success.
    Kind = 0;
    TRawLibrary library;
    if (!library.Version || !library.Decode)
        return RAW_ENTRY_MISSING;
    if (!library.versionMatches())
        return RAW_WRONG_VERSION;

    TRawCallbackSet callbacks;
    InitRawCallbacks(callbacks, Owner);
    TRawOptions options;
    InitRawOptions(options);
    // Decode is the only change from the defaults. Record.Options points at this same record, and
    // postProcess reads its Cfa, Colors and shrink fields from there.
    options.Decode = 1;
    callbacks.Record.Options = &options;
    // These locals are passed by address and live until the call returns. The library's return
    // value is not kept; success is judged from OutputKind.
    std::array<uint32_t, 2> area8{0, 0};
    TRawInfoBlock info{};
    std::vector<uint8_t> work(MSDCRAW_WORK_AREA_SIZE);
    int32_t value = 0;
    char texts[3][MSDCRAW_TEXT_SIZE] = {};
    uint8_t abortFlag = 0;
    {
        TFpuGuard fpu(true);
        library.Decode(Table, area8.data(), &info, &callbacks.Record, utf16(FileName), Area512, &options,
                       work.data(), &value, &value, texts[0], texts[1], texts[2], &abortFlag);
    }
    // A stored callback error is rethrown before the abort flag is checked, so an ERawAbort from
    // postProcess reaches the caller as an exception, not as RAW_ABORTED.
    if (callbacks.Error)
        std::rethrow_exception(callbacks.Error);
    if (abortFlag != 0)
        return RAW_ABORTED;
    // The library reports its output by writing OutputKind into the options; a value outside JPEG
    // to TIFF means no output.
    if (options.OutputKind >= RAW_OUTPUT_JPEG && options.OutputKind <= RAW_OUTPUT_TIFF) {
        Kind = options.OutputKind;
        return 1;
    }
    return 0;
}

// Example: width 6000 gives 8 and decodes at 750 wide; width 3000 gives 4 (750); width 1000 gives
// 1.
int JpegScaleDenominator(int Width) {
    if (Width >= 5120)
        return 8;
    if (Width >= 2560)
        return 4;
    if (Width >= 1280)
        return 2;
    return 1;
}

std::optional<QImage> LoadRawBitmap(const QString &FileName) {
    TCStdioTable table;
    InitCStdioTable(table);
    TCFile inputRecord;
    TCFile outputRecord;
    // The library reads the RAW bytes through Input and writes its output through Output.
    table.Input = InitCFile(inputRecord);
    table.Output = InitCFile(outputRecord);
    int ioError = 0;
    auto output = std::make_unique<TFastFile>(QString(), TFastFile::fmOpenRead, ioError);
    // A file that cannot be opened reads as empty, and the library fails on it.
    auto input = std::make_unique<TFastFile>(FileName, TFastFile::fmOpenRead, ioError);
    // The unique_ptrs own both streams and the records only borrow them, so the streams outlive
    // the library call.
    inputRecord.File = input.get();
    outputRecord.File = output.get();
    input->Seek(0, 0);
    output->Seek(0, 0);

    std::array<uint8_t, 512> area{};
    int kind = 0;
    // The application object becomes the progress user pointer; the default progress callback
    // ignores it.
    const int result = CallFromRawToPSD(QCoreApplication::instance(), &table, FileName, area.data(), kind);
    // Only 1 is success; 0 and the negative results give nullopt, and a callback exception
    // propagates from the call above.
    if (result != 1)
        return std::nullopt;

    // A PPM is first tried with the direct reader. Any other kind, or a PPM that reader rejects,
    // falls through to reading the whole output into memory.
    QImage bitmap = kind == RAW_OUTPUT_PPM ? readPlainPpm(*output) : QImage();
    output->SetRawPosition(0);
    const qint64 size = output->Size();
    // The int bound keeps the byte count within range. An empty or oversized output leaves the
    // null image, returned as a present but null picture rather than nullopt.
    if (bitmap.isNull() && size > 0 && size <= std::numeric_limits<int>::max()) {
        QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
        if (output->Read(bytes.data(), size) == size)
            bitmap = readOutput(bytes, kind, FileName);
    }
    // Both stream objects are destroyed when the unique_ptrs leave scope.
    input->Close();
    return bitmap;
}

void GetRawInfo(const QString &FileName, TRawInfoBlock &Info) {
    TRawInfoBlock block{};
    TRawOptions options;
    InitRawOptions(options);
    TCStdioTable table;
    InitCStdioTable(table);
    std::array<uint32_t, 2> area8{0, 0};
    int32_t sizes[4] = {};
    char texts[3][MSDCRAW_TEXT_SIZE] = {};
    // With the default options, HalfSize, Shrink and ShrinkShift are all zero, so the library gets
    // HalfSize 0 and the sizes are not shifted.
    const int result = CallRawInfo(&table, area8.data(), block, FileName, options.HalfSize != 0, options.Shrink,
                                   options.ShrinkShift, sizes, texts);
    // A failed request reports a cleared block, whatever the library left in it.
    Info = result < 0 ? TRawInfoBlock{} : block;
}
