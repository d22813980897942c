/* A stand-in for the RAW library: reports the version it is told, counts the calls it gets,
 * writes the bytes it is given to the host's output stream and reports the kind it is told.
 * Built a second time without FromRawToPSD. */
#include "MsdcRawAbi.h"

#include <stdlib.h>
#include <string.h>

/* Keeps these functions visible in the shared library even when it is built with symbols hidden by
   default. */
#define FAKE_EXPORT __attribute__((visibility("default")))

/* These globals hold the settings from FakeRaw_Configure and the call counts read back by
   FakeRaw_Calls. */
static int32_t g_version = MSDCRAW_INTERFACE_VERSION;
static int32_t g_abort = 0;
static int32_t g_kind = RAW_OUTPUT_PPM;
static int32_t g_shrinkToNothing = 0;
static unsigned char *g_output = NULL;
static int64_t g_outputSize = 0;
static int32_t g_infoCalls = 0;
static int32_t g_decodeCalls = 0;

/* Replaces all settings, frees the previous output copy and resets both counters; the bytes are
   copied, and if malloc fails the size stays 0 so nothing is written. */
FAKE_EXPORT void FakeRaw_Configure(int32_t version, int32_t abortFlag, int32_t kind, int32_t shrinkToNothing,
                                   const void *output, int64_t size) {
    g_version = version;
    g_abort = abortFlag;
    g_kind = kind;
    g_shrinkToNothing = shrinkToNothing;
    free(g_output);
    g_output = NULL;
    g_outputSize = 0;
    if (output && size > 0) {
        g_output = malloc((size_t)size);
        if (g_output) {
            memcpy(g_output, output, (size_t)size);
            g_outputSize = size;
        }
    }
    g_infoCalls = g_decodeCalls = 0;
}

FAKE_EXPORT void FakeRaw_Calls(int32_t *infoCalls, int32_t *decodeCalls) {
    *infoCalls = g_infoCalls;
    *decodeCalls = g_decodeCalls;
}

FAKE_EXPORT int32_t MSDCRAW_Version(int32_t *version) {
    *version = g_version;
    /* The same value is both written and returned, so a host checking either one sees the
       configured version. */
    return g_version;
}

FAKE_EXPORT int32_t RawInfo(TCStdioTable *table, void *area8, TRawInfoBlock *info, const TRawChar16 *fileName,
                            int32_t halfSize, int32_t *rawWidth, int32_t *rawHeight, int32_t *width,
                            int32_t *height, char *text1, char *text2, char *text3, uint8_t *abortFlag) {
    (void)table; (void)area8; (void)fileName; (void)halfSize; (void)text1; (void)text2; (void)text3;
    ++g_infoCalls;
    /* Ignores the file: always rotation 90, raw 400x300 and 200x100, and returns 0 even when it
       sets the abort flag. */
    info->Rotation = 90;
    *rawWidth = 400;
    *rawHeight = 300;
    *width = 200;
    *height = 100;
    if (g_abort)
        *abortFlag = 1;
    return 0;
}

#ifndef FAKE_WITHOUT_DECODE
FAKE_EXPORT int32_t FromRawToPSD(TCStdioTable *table, void *area8, TRawInfoBlock *info, TRawCallbacks *callbacks,
                                 const TRawChar16 *fileName, void *area512, TRawOptions *options, void *workArea,
                                 int32_t *value, int32_t *sameValue, char *text1, char *text2, char *text3,
                                 uint8_t *abortFlag) {
    (void)area8; (void)info; (void)fileName; (void)area512; (void)workArea; (void)value; (void)sameValue;
    (void)text1; (void)text2; (void)text3;
    ++g_decodeCalls;
    /* Gives the host's PostProcess callback a 1x1 picture with Shrink 1 and ShrinkShift 1; a
       nonzero result aborts with -1. */
    if (g_shrinkToNothing) {
        /* a 1x1 picture shrunk by 2^1: no pixel is left */
        uint16_t pixel[4] = {1, 2, 3, 4};
        options->Shrink = 1;
        options->ShrinkShift = 1;
        callbacks->Options = options;
        if (callbacks->PostProcess(callbacks, pixel, NULL, 1, 1) != 0) {
            *abortFlag = 1;
            return -1;
        }
    }
    /* The whole configured output goes through the table's Fwrite to table->Output; a short write
       aborts with -1 before any output kind is set. */
    if (g_outputSize > 0 && table->Fwrite(g_output, 1, g_outputSize, table->Output) != g_outputSize) {
        *abortFlag = 1;
        return -1;
    }
    options->OutputKind = (uint8_t)g_kind;
    if (g_abort)
        *abortFlag = 1;
    return 0;
}
#endif
