/* The binary interface between the RAW host and the RAW-decoding library (libmsdcraw.so).
 * Plain C, so the library and test doubles need nothing of the host. Records that carry
 * pointers are natural x86-64 structures; the two byte records (options, information block)
 * keep their fixed offsets. Positions and sizes are 64-bit. */
#ifndef KALVO_MSDCRAW_ABI_H
#define KALVO_MSDCRAW_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MSDCRAW_INTERFACE_VERSION 6
#define MSDCRAW_CFILE_MAGIC 0x6969

/* UTF-16 text, zero-terminated, as the host hands file names and modes over. */
typedef uint16_t TRawChar16;

/* A stream of the host: the library only ever passes its address back to the table. */
typedef struct TCFile {
    void *File;           /* the host's buffered file */
    int32_t Magic;        /* MSDCRAW_CFILE_MAGIC */
    int32_t AppendMode;   /* 0 none, 1 append */
    int64_t AppendPosition;
} TCFile;

/* The host's stream functions, in the roles of their C library namesakes. */
typedef struct TCStdioTable {
    int32_t Size; /* sizeof(TCStdioTable) */
    int32_t (*Fileno)(TCFile *stream);
    char *(*Fgets)(char *buffer, int32_t n, TCFile *stream);
    TCFile *(*Fopen)(const TRawChar16 *name, const TRawChar16 *mode);
    int32_t (*Fclose)(TCFile *stream);
    int64_t (*Ftell)(TCFile *stream);
    int32_t (*Fflush)(TCFile *stream);
    int64_t (*Fread)(void *buffer, int64_t size, int64_t count, TCFile *stream);
    int32_t (*Fgetc)(TCFile *stream);
    int64_t (*Fwrite)(const void *buffer, int64_t size, int64_t count, TCFile *stream);
    int32_t (*Fputc)(int32_t c, TCFile *stream);
    int32_t (*Fputs)(const char *text, TCFile *stream);
    int32_t (*Feof)(TCFile *stream);
    int32_t (*Fseek)(TCFile *stream, int64_t offset, int32_t origin);
    TCFile *Input;  /* the RAW file, opened by the host */
    TCFile *Output; /* receives the decoded picture; opened by the host */
    int32_t (*Nothing)(void);
} TCStdioTable;

#pragma pack(push, 1)
/* Options of one request: 247 bytes at fixed offsets. */
typedef struct TRawOptions {
    int32_t Size;          /* 0: 247 */
    uint8_t Reserved4[8];
    int32_t Value12;       /* 12: -1 */
    uint8_t Reserved16[16];
    uint8_t Value32;       /* 32: 0 */
    uint8_t Reserved33[2];
    uint8_t HalfSize;      /* 35 */
    uint8_t Reserved36[12];
    uint8_t Decode;        /* 48: 1 for the decode call */
    int32_t Value49;       /* 49: -1 */
    uint8_t Reserved53[4];
    int32_t Value57;       /* 57: -1 */
    int32_t Value61;       /* 61: 1 */
    float Value65;         /* 65: 0.02 */
    uint8_t Reserved69[8];
    int32_t Shrink;        /* 77 */
    int32_t ShrinkShift;   /* 81: low five bits used */
    uint8_t OutputKind;    /* 85: 1 JPEG, 2 PPM, 3 TIFF */
    uint8_t Reserved86[20];
    int32_t Colors;        /* 106: colours of the sensor */
    char Cfa[5];           /* 110: colour-filter description, zero-terminated */
    uint8_t Reserved115[132];
} TRawOptions;

/* The information block: 21 bytes; the host reads only the rotation. */
typedef struct TRawInfoBlock {
    uint8_t Reserved[17];
    int32_t Rotation; /* 17: degrees clockwise, 0, 90, 180 or 270 */
} TRawInfoBlock;
#pragma pack(pop)

enum { RAW_OUTPUT_JPEG = 1, RAW_OUTPUT_PPM = 2, RAW_OUTPUT_TIFF = 3 };

/* Where the library parks a large working copy of a picture. */
typedef struct TRawBuffer {
    TCFile *File;       /* a temporary file, or NULL */
    void *Memory;       /* a memory copy, or NULL */
    uint8_t Decision;   /* where copies go: 0 undecided, 1 temporary file, 2 memory */
    uint8_t Where;      /* where the current copy is: 1 temporary file, 2 memory */
    TRawChar16 Name[1000]; /* the temporary file's name */
} TRawBuffer;

struct TRawCallbacks;

/* Pictures handed to the callbacks: four unsigned 16-bit channels a pixel, rows unpadded.
 * Histograms: 8192 unsigned 32-bit counters a channel (value div 8), channel after channel. */
typedef int32_t (*TRawProgress)(int32_t stage, int32_t total, int32_t current, void *user, const char *text);
typedef void (*TRawCurveKeeper)(const void *curve);
typedef void (*TRawHistogram)(struct TRawCallbacks *callbacks, uint32_t *hist, int64_t histBytes, int32_t flip,
                              int32_t width, int32_t height, int32_t channels, int32_t mode,
                              const uint16_t *picture, void *extra);
typedef int32_t (*TRawLevels)(struct TRawCallbacks *callbacks, const uint32_t *hist, int32_t flip, int32_t width,
                              int32_t height, int32_t channels, int32_t mode, float fraction, void *extra);
typedef void (*TRawGammaCurve)(struct TRawCallbacks *callbacks, uint16_t *curve, int32_t white, float bright,
                               void *extra);
typedef int32_t (*TRawParameterCheck)(struct TRawCallbacks *callbacks, void *extra);
/* Returns 0, or non-zero when the decode has to stop. */
typedef int32_t (*TRawPostProcess)(struct TRawCallbacks *callbacks, uint16_t *picture, void *extra,
                                   int32_t width, int32_t height);
typedef int32_t (*TRawBufferStore)(const uint16_t *picture, int32_t width, int32_t height, TRawBuffer *buffer);
typedef int32_t (*TRawBufferLoad)(uint16_t *picture, int32_t width, int32_t height, TRawBuffer *buffer);
typedef void (*TRawBufferRelease)(TRawBuffer *buffer);
typedef void (*TRawBufferReset)(TRawBuffer *buffer);

typedef struct TRawHook {
    void *Routine;
    void *Object;
} TRawHook;

/* The processing callbacks the host lends the library. */
typedef struct TRawCallbacks {
    int32_t Size; /* sizeof(TRawCallbacks) */
    TRawProgress Progress;
    void *ProgressUser;
    TRawOptions *Options; /* filled in by the library before it calls back */
    TRawCurveKeeper CurveKeeper;
    TRawHistogram Histogram;
    TRawLevels Levels;
    TRawGammaCurve GammaCurve;
    TRawParameterCheck ParameterCheck;
    TRawPostProcess PostProcess;
    TRawBufferStore BufferStore;
    TRawBufferLoad BufferLoad;
    TRawBufferRelease BufferRelease;
    TRawBufferReset BufferReset;
    /* histogram, levels, gamma curve, parameter check, green balance, end of post-processing;
     * empty means the default behaviour */
    TRawHook Hooks[6];
} TRawCallbacks;

/* The library's entry points. */
typedef int32_t (*TMsdcRawVersion)(int32_t *version);
typedef int32_t (*TMsdcRawInfo)(TCStdioTable *table, void *area8, TRawInfoBlock *info, const TRawChar16 *fileName,
                                int32_t halfSize, int32_t *rawWidth, int32_t *rawHeight, int32_t *width,
                                int32_t *height, char *text1, char *text2, char *text3, uint8_t *abortFlag);
typedef int32_t (*TMsdcFromRawToPSD)(TCStdioTable *table, void *area8, TRawInfoBlock *info,
                                     TRawCallbacks *callbacks, const TRawChar16 *fileName, void *area512,
                                     TRawOptions *options, void *workArea, int32_t *value, int32_t *sameValue,
                                     char *text1, char *text2, char *text3, uint8_t *abortFlag);

#define MSDCRAW_LIBRARY_FILE "libmsdcraw.so"
#define MSDCRAW_TEXT_SIZE 64
#define MSDCRAW_WORK_AREA_SIZE 200004

#ifdef __cplusplus
}
#endif

#endif
