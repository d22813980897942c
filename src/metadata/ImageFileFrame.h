#pragma once
// The frame every rewrite of an image file goes through, the built-in writers' and the metadata
// tool's alike (FileWrite.h), with the check that makes it safe: the new file must be read by the
// program's own readers as the same kind of file as the old one, and its picture data must be the
// old file's byte for byte. Metadata may change; the picture never does.
// Any thread, one file per thread at a time.
#include "FileWrite.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <vector>

// The kinds whose picture data the check compares. Any other kind is only required to keep its
// signature (its first bytes).
enum class TImageKind { Other, Jpeg, Tiff, Png };
TImageKind ImageKindOf(QByteArrayView bytes);
// The kind of a file's content, by its first bytes; Other when it cannot be read. The built-in
// writers write JPEGs; every other kind goes through the metadata tool.
TImageKind ImageKindOfFile(const QString &fileName);

// The picture data of bytes of a kind, as pieces in file order: for a JPEG its tables and frame
// header (the marker segments before the scan that are no APPn or COM) and its scans up to the
// end of image; for a TIFF (and the camera RAW files built like one) the strips and tiles of every
// directory of the main chain and of their sub-directories; for a PNG the header, palette,
// transparency and image data chunks. False, with a reason, when the bytes are not such a file or
// its picture data lie outside it.
bool PictureData(TImageKind kind, QByteArrayView bytes, std::vector<QByteArrayView> &pieces, QString *reason);

// The check of a rewrite of fileName. False when the new bytes are the old ones. Throws
// EInOutError naming the file and the reason when the old file is no picture of its kind that the
// program can read, or the new one is not of that kind, cannot be read, or holds other picture
// data.
bool CheckImageRewrite(const QString &fileName, const QByteArray &oldBytes, const QByteArray &newBytes);

// ReplaceFile with CheckImageRewrite, then Verify (when given) on the new file, which throws to
// refuse it. True when the file was replaced; false when Write made no file or nothing changed.
// A writer that makes several new files at once prepares each replacement with
// PrepareImageReplacement and commits them together (CommitReplacements).
// Verify gets the new file and its bytes as the check read them.
using TVerifyImage = std::function<void(const QString &newFile, const QByteArray &newBytes)>;
bool ReplaceImageFile(const QString &fileName,
                      const std::function<void(const QString &target, const QString &newFile)> &Write,
                      TReadOnlyFile readOnly, const TVerifyImage &Verify = {});
bool PrepareImageReplacement(const QString &fileName, TFileReplacement &replacement, const TVerifyImage &Verify = {});
