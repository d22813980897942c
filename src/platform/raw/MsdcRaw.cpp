// The RAW-decoding library on LibRaw. Exceptions never leave an entry point: every failure sets
// the abort flag and returns non-zero. The RAW file of a decode is read only through the host's
// stream table; the host's two streams are never closed here.
#include "HalfSize.h"
#include "MsdcRawAbi.h"

#include <libraw/libraw.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// C linkage and default visibility keep the entry points unmangled and exported, so the host can
// find them by name in the shared library.
#define MSDCRAW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// UTF-16 to UTF-8 (the file system's encoding); unpaired surrogates become U+FFFD.
std::string utf8Of(const TRawChar16 *text) {
    std::string out;
    if (!text)
        return out;
    // The loop stops at the terminator or after 32768 units, so an unterminated name gives a
    // truncated path.
    for (size_t i = 0; text[i] != 0 && i < 32768; ++i) {
        uint32_t c = text[i];
        // A high surrogate pairs only with a following low one, and a terminator fails the test,
        // so a trailing lone high surrogate becomes U+FFFD. D83D then DE00 combine to 0x1F600,
        // which is written as four bytes.
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// LibRaw's flip after opening: 6 is turned 90 degrees clockwise, 5 270, 3 180.
int32_t rotationOf(int flip) {
    switch (flip) {
    case 6:
        return 90;
    case 5:
        return 270;
    case 3:
        return 180;
    default:
        return 0;
    }
}

void copyText(char *target, const char *text) {
    if (!target)
        return;
    // The copy is always terminated and cut to MSDCRAW_TEXT_SIZE - 1 characters; a null text gives
    // an empty string.
    std::snprintf(target, MSDCRAW_TEXT_SIZE, "%s", text ? text : "");
}

// The host's input stream as LibRaw's data source.
class TTableStream : public LibRaw_abstract_datastream {
public:
    // The size is measured by seeking to the end and back to the start position. If the position
    // cannot be read, the end cannot be reached or the start cannot be restored, the size stays -1
    // and valid() fails, as it also does for an empty file.
    explicit TTableStream(TCStdioTable *table) : m_table(table), m_file(table ? table->Input : nullptr) {
        if (!m_table || !m_file)
            return;
        const int64_t start = m_table->Ftell(m_file);
        if (start >= 0 && m_table->Fseek(m_file, 0, SEEK_END) == 0)
            m_size = m_table->Ftell(m_file);
        if (start < 0 || m_table->Fseek(m_file, start, SEEK_SET) != 0)
            m_size = -1;
    }

    int valid() override { return m_table && m_file && m_size > 0; }
    // Returns the items read, as fread does; a negative host count becomes 0.
    int read(void *buffer, size_t size, size_t count) override {
        const int64_t n = m_table->Fread(buffer, int64_t(size), int64_t(count), m_file);
        return n < 0 ? 0 : int(n);
    }
    int seek(INT64 offset, int whence) override { return m_table->Fseek(m_file, offset, whence); }
    INT64 tell() override { return m_table->Ftell(m_file); }
    INT64 size() override { return m_size; }
    int get_char() override { return m_table->Fgetc(m_file); }
    char *gets(char *buffer, int n) override { return m_table->Fgets(buffer, n, m_file); }
    int scanf_one(const char *format, void *value) override {
        // One blank-delimited token, as the file stream would scan it.
        char token[32] = {};
        int length = 0;
        // Skips leading whitespace, takes up to 24 characters and consumes the delimiter after
        // them. With no token, because of end of data or a NUL, it returns 0 without calling
        // sscanf.
        int c = get_char();
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            c = get_char();
        while (c >= 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != 0 && length < 24) {
            token[length++] = char(c);
            c = get_char();
        }
        if (length == 0)
            return 0;
        return std::sscanf(token, format, value);
    }
    int eof() override { return m_table->Feof(m_file) != 0; }
    void *make_jas_stream() override { return nullptr; }

private:
    TCStdioTable *m_table;
    TCFile *m_file;
    int64_t m_size = -1;
};

// Passes expected as the host's total and iteration as the current step. A non-zero host answer
// becomes 1, which asks LibRaw to cancel.
int progressToHost(void *data, enum LibRaw_progress stage, int iteration, int expected) {
    auto *callbacks = static_cast<TRawCallbacks *>(data);
    if (!callbacks || !callbacks->Progress)
        return 0;
    return callbacks->Progress(int32_t(stage), expected, iteration, callbacks->ProgressUser,
                               libraw_strprogress(stage)) != 0;
}

// LibRaw reports damaged data here; the decode fails on its own at the end of the file.
void quietDataError(void *, const char *, const int) {}

// Guarantees a non-zero result: a code of 0 becomes -1. This matters where LibRaw reports success
// but the picture is still unusable.
int32_t fail(uint8_t *abortFlag, int32_t code) {
    if (abortFlag)
        *abortFlag = 1;
    return code != 0 ? code : -1;
}

// An empty write succeeds without calling the host; otherwise every byte must be written.
bool writeAll(TCStdioTable *table, const void *bytes, int64_t count) {
    return count == 0 || table->Fwrite(bytes, 1, count, table->Output) == count;
}
} // namespace

MSDCRAW_EXPORT int32_t MSDCRAW_Version(int32_t *version) {
    if (version)
        *version = MSDCRAW_INTERFACE_VERSION;
    return MSDCRAW_INTERFACE_VERSION;
}

MSDCRAW_EXPORT int32_t RawInfo(TCStdioTable *, void *, TRawInfoBlock *info, const TRawChar16 *fileName,
                               int32_t halfSize, int32_t *rawWidth, int32_t *rawHeight, int32_t *width,
                               int32_t *height, char *text1, char *text2, char *text3, uint8_t *abortFlag) {
    try {
        // Cleared first so that a failed open leaves 0 in the block.
        if (info)
            info->Rotation = 0;
        auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
        raw->set_dataerror_handler(quietDataError, nullptr);
        const std::string path = utf8Of(fileName);
        // Opens the named file through LibRaw itself, not through the table; no sensor data is
        // unpacked here.
        const int rc = raw->open_file(path.c_str());
        if (rc != LIBRAW_SUCCESS)
            return fail(abortFlag, rc);
        const libraw_image_sizes_t &sizes = raw->imgdata.sizes;
        if (info)
            info->Rotation = rotationOf(sizes.flip);
        const int shift = halfSize ? 1 : 0;
        if (rawWidth)
            *rawWidth = sizes.raw_width;
        if (rawHeight)
            *rawHeight = sizes.raw_height;
        // Half size truncates, so 6001 columns report 3000.
        if (width)
            *width = sizes.width >> shift;
        if (height)
            *height = sizes.height >> shift;
        copyText(text1, raw->imgdata.idata.make);
        copyText(text2, raw->imgdata.idata.model);
        copyText(text3, raw->imgdata.idata.cdesc);
        return 0;
    } catch (...) {
        return fail(abortFlag, -1);
    }
}

MSDCRAW_EXPORT int32_t FromRawToPSD(TCStdioTable *table, void *, TRawInfoBlock *info, TRawCallbacks *callbacks,
                                    const TRawChar16 *, void *, TRawOptions *options, void *, int32_t *, int32_t *,
                                    char *text1, char *text2, char *text3, uint8_t *abortFlag) {
    try {
        if (!table || !table->Input || !table->Output || !options || !table->Fread || !table->Fwrite)
            return fail(abortFlag, -1);
        // Cleared first so that any failure leaves no output kind; it becomes PPM only after the
        // picture is written.
        options->OutputKind = 0;
        TTableStream stream(table);
        if (!stream.valid())
            return fail(abortFlag, LIBRAW_IO_ERROR);
        // raw is declared after stream, so it is destroyed first, while the stream it reads from
        // still exists.
        auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
        raw->set_dataerror_handler(quietDataError, nullptr);
        if (callbacks)
            raw->set_progress_handler(progressToHost, callbacks);
        libraw_output_params_t &params = raw->imgdata.params;
        // Only the dcraw_process fallback reads these four settings; HalfSizeRgb8 applies its own
        // rules.
        params.half_size = 1;
        params.use_camera_wb = 1;
        params.output_bps = 8;
        params.user_flip = 0;       // the host turns the picture by the information block
        params.no_auto_bright = 1;  // the picture as exposed

        int rc = raw->open_datastream(&stream);
        if (rc != LIBRAW_SUCCESS)
            return fail(abortFlag, rc);
        if (info)
            info->Rotation = rotationOf(raw->imgdata.sizes.flip);
        options->Colors = raw->imgdata.idata.colors;
        std::memset(options->Cfa, 0, sizeof options->Cfa);
        // cdesc supplies four bytes, and the fifth stays zero from the memset, which terminates
        // Cfa.
        std::memcpy(options->Cfa, raw->imgdata.idata.cdesc, 4);
        if (callbacks)
            callbacks->Options = options;
        copyText(text1, raw->imgdata.idata.make);
        copyText(text2, raw->imgdata.idata.model);
        copyText(text3, raw->imgdata.idata.cdesc);

        // unpack fills rawdata.raw_image, which both HalfSizeRgb8 and dcraw_process read.
        if ((rc = raw->unpack()) != LIBRAW_SUCCESS)
            return fail(abortFlag, rc);

        // A plain Bayer mosaic goes the short way; everything else through LibRaw's processing.
        std::vector<uint8_t> shortWay;
        int width = 0, height = 0;
        const uint8_t *pixels = nullptr;
        // Holds the fallback's processed image and frees it with dcraw_clear_mem on every return
        // path; it stays empty on the short way.
        std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t *)> picture(
            nullptr, LibRaw::dcraw_clear_mem);
        if (HalfSizeRgb8(*raw, shortWay, width, height)) {
            pixels = shortWay.data();
        } else {
            if ((rc = raw->dcraw_process()) != LIBRAW_SUCCESS)
                return fail(abortFlag, rc);
            int error = 0;
            picture.reset(raw->dcraw_make_mem_image(&error));
            // The writer sends width * height * 3 bytes of 8-bit RGB, so any other image kind, or
            // shorter data, is refused.
            if (!picture || error != LIBRAW_SUCCESS || picture->type != LIBRAW_IMAGE_BITMAP || picture->colors != 3 ||
                picture->bits != 8 || int64_t(picture->data_size) < int64_t(picture->width) * picture->height * 3)
                return fail(abortFlag, error);
            width = picture->width;
            height = picture->height;
            pixels = picture->data;
        }

        char header[64];
        // Binary PPM: 3000 by 2000 pixels give the header "P6\n3000 2000\n255\n" followed by
        // 18000000 bytes.
        const int headerLength = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
        const int64_t dataSize = int64_t(width) * height * 3;
        if (headerLength <= 0 || !writeAll(table, header, headerLength) || !writeAll(table, pixels, dataSize))
            return fail(abortFlag, LIBRAW_IO_ERROR);
        options->OutputKind = RAW_OUTPUT_PPM;
        // Success leaves the abort flag at 0.
        if (abortFlag)
            *abortFlag = 0;
        return 0;
    } catch (...) {
        return fail(abortFlag, -1);
    }
}
