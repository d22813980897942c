#pragma once
// File kinds by extension, the square thumbnails of the image views, the two on-disk thumbnail
// caches (by content MD5 and by path and size), TIFF and RAW loading, and rotation.
// User-interface thread only. Pictures are QImage in Format_RGB32; a null QImage is "no picture",
// and every picture returned belongs to the caller.
#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <ctime>
#include <span>

class TStockDBPro;
struct TFileState;

// The data folder: program folder + "/Data", no trailing separator. Set and created by the main
// window when it is created; empty before that, and then no cache entry is read or written.
extern QString DataDir;
// The user's application-data folder + "/KalvoStock", set at the same moment.
extern QString AppDataDir;
// The caches live below DataDir; nothing changes this.
inline constexpr bool UseDataDir = true;
// The cache root: DataDir (AppDataDir if UseDataDir were false).
QString GetDataDir();

// File kinds, from the extension of the file-name part only (from its last point, ASCII letters
// compared without case). The file need not exist.
bool IsJPEGFile(const QString &FileName); // .jpg .jpeg .jfif
bool IsTIFFFile(const QString &FileName); // .tif .tiff
bool IsEPSFile(const QString &FileName);  // .eps .ps
bool IsPNMFile(const QString &FileName);  // .ppm .pgm .pbm
bool IsZIPFile(const QString &FileName);
bool IsAIFile(const QString &FileName);
bool IsSVGFile(const QString &FileName);
bool IsRAWFile(const QString &FileName); // the 18 camera RAW extensions
// JPEG, TIFF, EPS, ZIP, AI, SVG, PPM, RAW, and whatever Qt's picture readers list.
bool IsSupportedFile(const QString &FileName);
// The same kinds as file-name patterns for a file picker ("*.jpg", ...), lower case, sorted.
QStringList SupportedFilePatterns();

// The thumbnail side of the main window's thumbnail list and of the thumbnail maker.
inline constexpr int ThumbnailSize = 96;

// Placeholder pictures, 96 x 96 on white with a 32 x 32 icon at (36, 36). Each call builds a new
// one; they carry a mark (IsPlaceholder) so that no cache ever stores them.
QImage LoadErrorPlaceholder(int TextLeft = 1); // "loading error :(" at (TextLeft, 1)
QImage MissingFilePlaceholder();               // the list processors' load error + "File not found"
QImage ArchivePlaceholder();
bool IsPlaceholder(const QImage &Picture);

// Where a W x H picture is drawn in a Size x Size thumbnail: the longer side fills the square,
// centred. Throws EConvertError for an empty (0 x 0) picture.
QRect FitRect(int W, int H, int Size);
// A Size x Size white thumbnail with the picture fitted into it; throws as FitRect does, and
// returns a null picture when drawing fails.
QImage FitThumbnail(const QImage &Picture, int Size);

// The thumbnail of any file. JPEG, TIFF and RAW read or decoding errors are thrown; other kinds
// that cannot be read give the load-error placeholder, ZIP files the archive placeholder.
QImage CreateThumbnail(const QString &FileName, int Size);
// JPEG at 1/8 scale with the fast IDCT, at full size when 1/8 would be smaller than Size. Throws.
QImage LoadJpegThumbnail(const QString &FileName, int Size);
QImage LoadTiffThumbnail(const QString &FileName, int Size); // throws
// The file's name with the text after its last point replaced by "jpg" (".jpg" added without one).
QString SidecarJpegName(const QString &FileName);
bool HasSidecarJpeg(const QString &FileName);
QImage LoadSidecarJpegThumbnail(const QString &FileName, int Size); // throws as LoadJpegThumbnail

// The RAW decoding host's picture of the file; null when the host gives none.
QImage LoadRawBitmapCopy(const QString &FileName);
// The preview's picture holder receives the RAW host's picture (null when there is none).
void LoadRAWToImage(const QString &FileName, QImage &Image);
// The whole TIFF image at full size, top row first, through libtiff's RGBA reader. Throws
// EFOpenError when libtiff cannot open the file, EInOutError when it cannot read its pixels at
// all; a file damaged part-way gives the picture as far as it was read.
QImage LoadTIFFBitmap(const QString &FileName);
// The TIFF preview of a DOS EPS file (binary header C5 D0 D3 C6). Throws when there is none.
QImage LoadEPSPreview(const QString &FileName);

// Exchanges the first and third byte of each of the first Width x Height 32-bit pixels (no more
// than the span holds), leaving the second and fourth.
void SwapRedBlue(int Width, int Height, std::span<uchar> Pixels);
// Rotates in place by Angle degrees, clockwise on screen: 90, 180 and 270 exactly, any other
// angle by nearest-neighbour inverse mapping onto a larger picture filled with BackColor.
// Throws EConvertError for an angle that is not a finite number.
void RotateBitmap(QImage &Bitmap, const QColor &BackColor, double Angle);
// A file time as the file system keeps it (UTC); out of range gives the current date and time.
QDateTime FileTimeToDateTime(const struct timespec &FileTime);

// Cache names. ThumbCacheName("/home/u/a.jpg", 123456) is "/home/u/a.jpg.123456": the absolute
// path in its real case with repeated separators collapsed, a point and the size. Empty when the
// path is not absolute or holds a ".." segment: such a file has no cache entry.
QString ThumbCacheName(const QString &FullPath, qint64 Size);
QString MD5CacheName(const QString &FullPath, qint64 Size); // ThumbCacheName + ".md5"
// Full paths of entries below the cache root; empty when there is no entry (no root, bad name).
QString IDBCacheFile(const QString &FullPath, qint64 Size);
QString MD5SidecarFile(const QString &FullPath, qint64 Size);
QString MD5CacheFile(const QString &MD5); // MD5 must be 32 upper-case hexadecimal digits

// A cached thumbnail (a BMP file), or a null picture when the entry is missing or unreadable.
QImage LoadCachedThumbnail(const QString &EntryFile);
// Writes the thumbnail as the entry (BMP), creating its folders. Placeholders and null pictures
// are never stored: a passing failure must not stay the file's thumbnail. False when nothing
// was written.
bool StoreCachedThumbnail(const QString &EntryFile, const QImage &Thumbnail);

// The digest a sidecar names (its first line), trimmed; empty when the file is missing.
QString ReadMD5Sidecar(const QString &SidecarFile);
// Writes the MD5 sidecar of a file of that path and size, recording the file's size, modification
// time and change time as they are now; false when it cannot be written.
bool WriteMD5Sidecar(const QString &FullPath, qint64 Size, const QString &MD5);
// The same for a digest read from the file in the state ReadFrom (taken before the read): a
// stamp vouches only for that file with that content. False, and nothing written, when the file
// under the name is no longer in that state.
bool WriteMD5Sidecar(const QString &FullPath, const QString &MD5, const TFileState &ReadFrom);
// The digest of a file just written: MD5, what its writer read of the content that went under
// the name in the state Written (the file right after the rename), while the file is still in
// that state (its sidecar then names it); anything else is read again (ReadFileMD5; throws as it).
QString WrittenFileMD5(const QString &FullPath, const QString &MD5, const TFileState &Written);
// The file's MD5, from its sidecar while the file's size, modification time and change time are
// what the sidecar recorded, else computed (FileMD5; throws when the file cannot be read) and the
// sidecar rewritten.
QString CachedFileMD5(const QString &FullPath);
// The file's MD5 computed now, whatever its sidecar says, and the sidecar rewritten with the
// file's times from before the read (a change during the read is seen next time). Throws as
// FileMD5.
QString ReadFileMD5(const QString &FullPath);
// The one step by which the catalogue follows a catalogued file (RecordedMD5 is what it records
// for the path; empty: not catalogued, nothing is done) after its content may have changed: the
// path's record takes NewMD5 (ChangeImageMD5, which joins or parts records as the file's copies
// require) and the image's keyword rows become the keywords the file carries now. The keywords
// are read first (the tool may let events through), then both go in one transaction. When the
// keywords cannot be read the catalogue does not follow at all (the record keeps RecordedMD5, so
// the next look at the file tries again) and the failure is thrown. User-interface thread only.
void ReKeyFile(TStockDBPro &DB, const QString &FullPath, const QString &RecordedMD5, const QString &NewMD5);
// The identity of a catalogued file as it is now, where a listing found RecordedMD5 for it: the
// file is read again only when it changed since its sidecar recorded it (CachedFileMD5), and a
// content that is no longer the recorded one re-keys the catalogue for that path (ReKeyFile). A
// missing or unreadable file, or one whose keywords cannot be read (logged: the catalogue did not
// follow it), keeps the recorded identity. present, when given, says whether the path names a regular file, from the
// one look the check takes at it. Catalogue failures are thrown. User-interface thread only.
QString CurrentCatalogueMD5(TStockDBPro &DB, const QString &FullPath, const QString &RecordedMD5,
                            bool *present = nullptr);
// The one wording of a catalogue that could not follow a changed file, naming it and the reason.
QString CatalogueNotFollowedMessage(const QString &FullPath, const QString &Reason);
// Registers a file under what it holds now and returns that identity: a path the catalogue knows
// under another content is re-keyed first (CurrentCatalogueMD5), a new one added (AddImage; a
// copy of a catalogued image becomes one more path of it). The digest comes from the file's
// sidecar while that is fresh, and the sidecar then names it. Throws as CachedFileMD5 for a file
// the catalogue does not know that cannot be read, and catalogue failures. User-interface thread.
QString CatalogueCurrentFile(TStockDBPro &DB, const QString &FullPath);
