#include "uFTP.h"

#include "Exceptions.h"
#include "FtpChecksum.h"
#include "FtpTexts.h"
#include "ProgramDir.h"
#include "SecretStore.h"
#include "uDM.h"
#include "uLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>


namespace {
constexpr int StatePending = 3;

// A file name as the program log shows it: control characters cannot start a false line.
QString printable(QString text) {
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('?');
    return text;
}

QString checksumArgument(const QString &name) {
    return name.contains(QLatin1Char(' ')) ? QLatin1Char('"') + name + QLatin1Char('"') : name;
}

bool isHex(const QString &text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!c.isDigit() && !(c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F')))
            return false;
    return true;
}

// The class of a failed transfer for the log: the local file, the server's refusal or the
// connection.
QString transferErrorClass(const TFtpResult &r, bool localFileFailed) {
    if (localFileFailed)
        return QStringLiteral("EInOutError");
    if (r.Reply >= 400)
        return QStringLiteral("EFTPReplyError");
    return QStringLiteral("EFTPConnectionError");
}
} // namespace

TXFTP::TXFTP(QObject *parent)
    : QThread(parent), FTP(std::make_unique<TFtpClient>()), LogFile(std::make_unique<TFtpDialogueLog>()),
      m_self(this) {
    FTP->SetDialogueLog(LogFile.get());
    FTP->SetAbortFlag(&m_abort);
    FTP->SetProgress([this](qint64 sent) { FTPWork(sent); });
    LoadProxySettings();
    StateText = QString(ftptext::StateReadyToUpload);
}

TXFTP::~TXFTP() {
    if (isRunning())
        Abort();
    wait();
    const std::lock_guard<std::mutex> ended(m_running);
}

void TXFTP::run() {
    const std::lock_guard<std::mutex> running(m_running);
    Execute();
}

void TXFTP::SetFreeOnTerminate(bool on) {
    if (on)
        connect(this, &TXFTP::Ended, this, &QObject::deleteLater, Qt::UniqueConnection);
    else
        disconnect(this, &TXFTP::Ended, this, &QObject::deleteLater);
}

void TXFTP::Abort() {
    m_abort.store(true);
    requestInterruption();
}

void TXFTP::LoadProxySettings() {
    m_proxy = ReadFtpProxySettings(ProgramPath(QStringLiteral("KalvoStock.ini")));
    if (m_proxy.Enabled && StockDBPro) {
        QString error;
        if (const std::optional<QString> p = StockDBPro->Secrets().ReadSecret(
                FtpProxySecretKey(), QStringLiteral("FTP proxy password"), &error))
            m_proxy.Password = *p;
        else
            AppLog->Add(QStringLiteral("FTP proxy password not available: ") + error);
    }
}

void TXFTP::AssignItem(TUploadRowHost &host, TRowKey row) {
    TStock stock;
    if (StockDBPro)
        StockDBPro->GetStock(host.RowTag(row), stock);
    AssignItem(host, row, stock);
}

void TXFTP::AssignItem(TUploadRowHost &host, TRowKey row, const TStock &stock) {
    m_host = &host;
    m_rowContext = host.RowContext();
    m_row = row;
    AssignStock(stock);
    const std::shared_ptr<const TImageData> data = host.RowData(row);
    if (!data)
        return;
    const bool blankField = StatusText == ftptext::UsernameBlank || StatusText == ftptext::PasswordBlank ||
                            StatusText == ftptext::HostBlank;
    SetImageData(*data);
    const bool exists = QFileInfo::exists(Image->FullName);
    if (exists && !blankField)
        SetStatus(m_login.Supported ? QString(ftptext::Ready) : QString(ftptext::ProxyNotSupported));
    else if (!exists)
        SetStatus(QString(ftptext::NotFound));

    // One dialogue log per image and agency, holding only the latest attempt.
    const QString logName = QDir(GetLogDir()).filePath(QLatin1Char('(') + QString::number(Stock.STOCK_ID) +
                                                      QStringLiteral(") ") + Image->FileName +
                                                      QStringLiteral(" (Contains password!!!).log"));
    if (QFile::exists(logName))
        QFile::remove(logName);
    LogFile->SetFileName(logName);
}

void TXFTP::AssignStock(const TStock &stock) {
    Stock = stock;
    if (Stock.LOGIN.trimmed().isEmpty()) {
        SetStatus(QString(ftptext::UsernameBlank));
        Log(QString(ftptext::UsernameBlank));
    }
    if (Stock.PASSWRD.trimmed().isEmpty()) {
        SetStatus(QString(ftptext::PasswordBlank));
        Log(QString(ftptext::PasswordBlank));
    }
    if (Stock.FTPURL.trimmed().isEmpty()) {
        SetStatus(QString(ftptext::HostBlank));
        Log(QString(ftptext::HostBlank));
    }
    m_login = PlanFtpLogin(Stock.FTPURL, FtpPortOr21(Stock.FTPPORT), Stock.LOGIN, Stock.PASSWRD, m_proxy);
    FTP->SetLogin(m_login);
    LogFile->SetSecrets({Stock.PASSWRD, m_proxy.Password});
}

void TXFTP::SetImageData(const TImageData &image) {
    Image = image;
    FileSize = 0;
    const QFileInfo info(Image->FullName);
    if (info.exists())
        FileSize = info.size();
}

// ---- Reaching the user-interface thread ----

void TXFTP::postToUi(std::function<void()> call) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread())
        call();
    else
        QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

void TXFTP::setRowText(int column, const QString &text) {
    if (!m_host)
        return;
    postToUi([context = m_rowContext, host = m_host, row = m_row, column, text] {
        if (context)
            host->SetRowText(row, column, text);
    });
}

void TXFTP::Log(const QString &text) {
    if (!Image)
        return;
    LogText = QStringLiteral("[FTP thread ") + printable(Image->FileName) + QStringLiteral("]: ") + text;
    postToUi([line = LogText] { AppLog->Add(line); });
}

void TXFTP::SetStatus(const QString &text) {
    StatusText = text;
    setRowText(TUploadRows::ColStatus, text);
}

void TXFTP::SetStateText(const QString &text) {
    StateText = text;
    setRowText(TUploadRows::ColState, text);
}

// ---- The upload ----

void TXFTP::Execute() {
    try {
        Upload();
    } catch (const std::exception &e) {
        Log(QStringLiteral("Error: ") + exceptionMessage(e) + QStringLiteral(" (") + exceptionClassName(e) +
            QLatin1Char(')'));
        SetStatus(QString(ftptext::ErrorSeeLog));
        SetStateText(QString(ftptext::StateUploadFailed));
    } catch (...) {
        SetStatus(QString(ftptext::ErrorSeeLog));
        SetStateText(QString(ftptext::StateUploadFailed));
    }
    FTP->Disconnect();
    LogFile->Close();
    postToUi([self = m_self, row = m_row, index = ListIndex] {
        if (self)
            emit self->Ended(row, index);
    });
}

void TXFTP::Fail(const QString &status) {
    SetStatus(status);
    SetStateText(QString(ftptext::StateUploadFailed));
}

void TXFTP::AbortTransfer(bool transferStarted) {
    if (transferStarted && Image && FTP->Delete(Image->FileName, false))
        Log(QStringLiteral("Deleted"));
    Log(QStringLiteral("Aborted"));
    Fail(QString(ftptext::Aborted));
}

bool TXFTP::Upload() {
    if (!Image)
        return false;
    const QString name = Image->FileName;
    if (!QFileInfo::exists(Image->FullName)) {
        SetStatus(QString(ftptext::NotFound));
        return false;
    }
    if (!m_login.Supported) {
        Log(QStringLiteral("Proxy type not supported: ") + QString::number(m_proxy.ProxyType));
        SetStatus(QString(ftptext::ProxyNotSupported));
        return false;
    }
    // A CR or LF would end the command early and start another one of the name's choosing.
    if (TFtpClient::HasControlCharacter(name) || TFtpClient::HasControlCharacter(Stock.INITIALFOLDER)) {
        Log(TFtpClient::HasControlCharacter(name) ? QStringLiteral("File name holds a control character")
                                                  : QStringLiteral("Initial folder holds a control character"));
        Fail(QString(ftptext::ErrorSeeLog));
        return false;
    }

    QDir().mkpath(QFileInfo(LogFile->FileName()).absolutePath());
    QString logError;
    if (!LogFile->FileName().isEmpty() && !LogFile->Open(&logError))
        Log(QStringLiteral("Can't create connection log: ") + logError);
    SetStatus(QString(ftptext::Connecting));

    Log(Stock.FTPURL);
    Log(Stock.LOGIN);
    bool connected = false;
    const TFtpResult login = FTP->Connect(&connected);
    if (login.Aborted) {
        AbortTransfer(false);
        return false;
    }
    if (!connected) {
        SetStatus(QString(ftptext::ConnectionFailed));
        Log(QStringLiteral("Connection failed"));
        SetStateText(QString(ftptext::StateUploadFailed));
        return false;
    }
    Log(QStringLiteral("Connected"));
    if (!login) {
        SetStatus(QString(ftptext::LoginFailed));
        Log(QStringLiteral("Login failed"));
        SetStateText(QString(ftptext::StateUploadFailed));
        return false;
    }
    Log(QStringLiteral("Login done"));
    ChooseChecksum();

    SetStatus(QString(ftptext::PrepareUploading));
    if (!Stock.INITIALFOLDER.isEmpty()) {
        const TFtpResult cwd = FTP->ChangeDir(Stock.INITIALFOLDER);
        if (cwd.Aborted) {
            AbortTransfer(false);
            return false;
        }
        if (!cwd) {
            Log(QStringLiteral("Can't change to initial folder ") + Stock.INITIALFOLDER);
            Fail(QString(ftptext::ErrorSeeLog));
            return false;
        }
        Log(QStringLiteral("Initial folder: ") + Stock.INITIALFOLDER);
    }
    SetStatus(QString(ftptext::Starting));

    if (RemoteFileExists(name)) {
        SetStatus(QString(ftptext::DeletePrevious));
        if (FTP->Delete(name)) {
            Log(QStringLiteral("Delete existing ") + name + QStringLiteral(" file"));
        } else {
            Log(QStringLiteral("Can't delete ") + name + QStringLiteral(" file"));
            SetStatus(QString(ftptext::CantDeleteExisting));
        }
    }
    if (m_abort.load()) {
        AbortTransfer(false);
        return false;
    }

    QFile file(Image->FullName);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (opened)
        FileSize = file.size(); // the file may have changed since binding
    else
        Log(QStringLiteral("Cab't open file ") + Image->FullName);

    Log(QStringLiteral("Start uploading"));
    SetStatus(QString(ftptext::Start));
    TFtpResult stored;
    if (opened) {
        FTPWork(0);
        stored = FTP->Store(name, file, FileSize, [this](const char *data, qint64 n) {
            if (m_checksum)
                m_checksum->Add(data, n);
        });
    } else {
        stored.Message = file.errorString();
    }
    if (stored.Aborted) {
        AbortTransfer(true);
        return false;
    }
    if (!stored) {
        Log(QStringLiteral("Error uploading ") + name);
        Log(QStringLiteral("Error class: ") + transferErrorClass(stored, !opened || stored.LocalReadFailed));
        Log(QStringLiteral("Error message: ") + stored.Message);
        Fail(QString(ftptext::ErrorSeeLog));
        return false;
    }
    FTPWork(FileSize);

    Log(QStringLiteral("Uploaded"));
    file.seek(0);
    Log(QStringLiteral("Verifying..."));
    SetStatus(QString(ftptext::Verifying));
    switch (VerifyRemote(file)) {
    case Check::Matched:
        Log(QStringLiteral("Verified"));
        SetStatus(QString(ftptext::Verified));
        break;
    case Check::Differs:
        Log(QStringLiteral("Verification failed: the uploaded file differs"));
        Fail(QString(ftptext::ErrorSeeLog));
        return false;
    case Check::NotVerified:
        break;
    }
    file.close();
    if (m_abort.load()) {
        AbortTransfer(true);
        return false;
    }
    SetPendingState();
    return true;
}

bool TXFTP::RemoteFileExists(const QString &fileName) {
    QByteArray listing;
    if (!FTP->List(&listing))
        return false;
    return TFtpClient::ParseListing(listing).contains(fileName);
}

void TXFTP::ChooseChecksum() {
    m_checksum.reset();
    QStringList features;
    if (!FTP->Features(&features))
        return;
    for (const char *candidate : {"XSHA1", "XMD5", "XCRC"}) {
        for (const QString &feature : features) {
            if (feature.section(QLatin1Char(' '), 0, 0) == QLatin1String(candidate)) {
                m_checksum = std::make_unique<TFtpChecksum>(QLatin1String(candidate));
                return;
            }
        }
    }
}

TXFTP::Check TXFTP::VerifyRemote(QFile &file) {
    const QString name = Image->FileName;
    if (!m_checksum || !RemoteFileExists(name))
        return Check::NotVerified;
    const QString command = m_checksum->Command();
    if (m_checksum->Count() != FileSize) {
        // The file changed size while it was sent: digest what it holds now.
        m_checksum = std::make_unique<TFtpChecksum>(command);
        file.seek(0);
        QByteArray chunk;
        while (!(chunk = file.read(1 << 20)).isEmpty())
            m_checksum->Add(chunk.constData(), chunk.size());
    }

    QByteArrayList replies;
    const TFtpResult r = FTP->FileCommand(command + QLatin1Char(' ') + checksumArgument(name), &replies);
    if (!r || replies.isEmpty()) {
        Log(QStringLiteral("Not verified: ") + command + QStringLiteral(" failed"));
        return Check::NotVerified;
    }
    const QString reply = QString::fromUtf8(replies.last()).trimmed();
    const QString remote = reply.section(QLatin1Char(' '), -1);
    if (!reply.startsWith(QLatin1Char('2')) || !isHex(remote)) {
        Log(QStringLiteral("Not verified: ") + command + QStringLiteral(" gave no checksum"));
        return Check::NotVerified;
    }
    return m_checksum->Matches(remote) ? Check::Matched : Check::Differs;
}

void TXFTP::FTPWork(qint64 workCount) {
    const QString text = PercentText(workCount, FileSize);
    if (text == m_lastPercent)
        return; // one row update per whole percent
    m_lastPercent = text;
    SetStatus(text);
}

void TXFTP::SetPendingState() {
    // The catalogue belongs to the user-interface thread: the whole record step runs there, and
    // the row reads "Success!" only once the catalogue holds the new state.
    const QString prefix = QStringLiteral("[FTP thread ") + printable(Image->FileName) + QStringLiteral("]: ");
    postToUi([prefix, stockId = Stock.STOCK_ID, md5 = Image->MD5, context = m_rowContext, host = m_host,
              row = m_row] {
        const auto setRow = [&](int column, const QString &text) {
            if (host && context)
                host->SetRowText(row, column, text);
        };
        AppLog->Add(prefix + QStringLiteral("Set pending state"));
        try {
            if (!StockDBPro)
                throw EDatabaseError(QStringLiteral("Cannot record the upload: the catalogue is not open"));
            StockDBPro->UpdateImageState(stockId, md5, StatePending);
            StockDBPro->SetUploadDateNow(stockId, md5);
        } catch (const std::exception &e) {
            AppLog->Add(prefix + exceptionMessage(e) + QStringLiteral(" (") + exceptionClassName(e) +
                        QLatin1Char(')'));
            setRow(TUploadRows::ColStatus, QString(ftptext::ErrorSeeLog));
            setRow(TUploadRows::ColState, QString(ftptext::StateUploadFailed));
            return;
        }
        AppLog->Add(prefix + QStringLiteral("State updated"));
        setRow(TUploadRows::ColStatus, QString(ftptext::Success));
        setRow(TUploadRows::ColState, QString(ftptext::StatePending));
    });
    StatusText = QString(ftptext::Success);
    StateText = QString(ftptext::StatePending);
}
