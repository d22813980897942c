#pragma once
// The texts an upload row shows. The upload queues decide by the status text, so these are
// compared verbatim, spelling included.
#include <QLatin1StringView>
#include <QString>

namespace ftptext {
// Status (column 2).
inline constexpr QLatin1StringView UsernameBlank{"Username is blank!"};
inline constexpr QLatin1StringView PasswordBlank{"Password is blank!"};
inline constexpr QLatin1StringView HostBlank{"Host is blank!"};
inline constexpr QLatin1StringView ProxyNotSupported{"Proxy not supported!"};
inline constexpr QLatin1StringView Ready{"Ready!"};
inline constexpr QLatin1StringView NotFound{"Not found"};
inline constexpr QLatin1StringView Connecting{"Connecting..."};
inline constexpr QLatin1StringView ConnectionFailed{"Connection failed"};
inline constexpr QLatin1StringView LoginFailed{"Login failed"};
inline constexpr QLatin1StringView PrepareUploading{"Prepare uploading..."};
inline constexpr QLatin1StringView Starting{"Starting..."};
inline constexpr QLatin1StringView DeletePrevious{"Delete previous..."};
inline constexpr QLatin1StringView CantDeleteExisting{"Can't delete existsing file"};
inline constexpr QLatin1StringView Start{"Start..."};
inline constexpr QLatin1StringView ErrorSeeLog{"Error... See the log."};
inline constexpr QLatin1StringView Verifying{"Verifying..."};
inline constexpr QLatin1StringView Verified{"Verified"};
inline constexpr QLatin1StringView Success{"Success!"};
inline constexpr QLatin1StringView Aborted{"Aborted"};
// Why an upload failed, in a few words; the server's reply goes to the tooltip and the log.
inline constexpr QLatin1StringView ServerBusy{"Server busy"};
inline constexpr QLatin1StringView ConnectionLost{"Connection lost"};
inline constexpr QLatin1StringView FolderMissing{"Folder missing"};
inline constexpr QLatin1StringView UploadRefused{"Upload refused"};
inline constexpr QLatin1StringView FileUnreadable{"File unreadable"};
inline constexpr QLatin1StringView NotVerified{"Not verified"};
inline constexpr QLatin1StringView NoPassword{"No password"};
inline constexpr QLatin1StringView NotRecorded{"Not recorded"};
inline constexpr QLatin1StringView SuccessNotVerified{"Success (not verified)"};
// "Another image named <name> is already at <agency>".
inline constexpr QLatin1StringView NameTakenStart{"Another image named "};
// "Cannot check whether <name> is already at <agency>".
inline constexpr QLatin1StringView CannotCheckStart{"Cannot check whether "};
// "Disk full or write failed at <agency>".
inline constexpr QLatin1StringView DiskFullStart{"Disk full or write failed at "};

// State (column 3).
inline constexpr QLatin1StringView StateReadyToUpload{"Ready to upload"};
inline constexpr QLatin1StringView StatePending{"Pending"};
inline constexpr QLatin1StringView StateUploadFailed{"Upload failed"};
} // namespace ftptext

// The status of a row whose file name at the agency belongs to another image.
QString NameTakenText(const QString &fileName, const QString &stockName);
// The status of a row whose server would not say whether a file of that name is there.
QString CannotCheckText(const QString &fileName, const QString &stockName);
// The status of a row whose server could not write the file (451, 452 or 552 to the store).
QString DiskFullText(const QString &stockName);
// The statuses above, whatever the file and agency.
bool IsNamedFailureText(const QString &status);
// "Cannot check whether <name> is already at <agency>", whatever the file and agency.
bool IsCannotCheckText(const QString &status);
// "Server busy, retry in 5 s": a row waiting to try again.
QString RetryText(const QString &cause, qint64 msLeft);
bool IsRetryText(const QString &status);
// "Success!" or "Success (not verified)".
bool IsSuccessText(const QString &status);

// The progress text of a transfer: done/total as a whole percentage, halves rounded to even
// (505 of 1000 gives "50 %", 515 of 1000 gives "52 %"), followed by " %". An empty file shows
// "100 %". Exact in integers, so large files do not drift.
QString PercentText(qint64 done, qint64 total);
// A percentage of the bytes sent, where what the server took is not known: "57 % sent".
QString SentPercentText(int percent);
int PercentOf(qint64 done, qint64 total);
