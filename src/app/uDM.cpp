#include "uDM.h"

#include "CatalogueConnection.h"
#include "Exceptions.h"
#include "FileLock.h"
#include "ProgramDir.h"
#include "SharedHelpers.h"
#include "StockDB.h"
#include "TextFile.h"
#include "uLog.h"
#include "uStartup.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

TdmMain *dmMain = nullptr;
TStockDBPro *StockDBPro = nullptr;

QString TdmMain::DefaultConnectionString() {
    return QStringLiteral("Provider=SQLite;Data Source=KalvoStockPro.dat;Mode=ReadWrite");
}

namespace {
// One program per catalogue file, by the file's own identity: every name of it (a link, a hard
// link, a bind mount) meets the lock, which is taken before SQLite opens the file, so a refused
// start makes no "-wal" or "-shm" beside any of its names. A lock that cannot be taken stops the
// start: nothing else would keep a second program off the file. Throws EDatabaseError.
std::unique_ptr<TFileIdentityLock> lockCatalogue(const QString &fileName) {
    QMap<QString, QString> holder = ProgramHolder();
    holder.insert(QStringLiteral("catalogue"), fileName);
    auto lock = std::make_unique<TFileIdentityLock>(fileName, holder);
    if (lock->Held())
        return lock;
    if (!lock->Taken())
        throw EDatabaseError(
            GetLangText(QStringLiteral("CatalogueNotLocked"),
                        QStringLiteral("Cannot open catalogue %1: KalvoStock cannot lock it, %2. Without that lock "
                                       "another KalvoStock could use the catalogue at the same time, so it is not "
                                       "opened."))
                .arg(fileName, lock->Problem()));
    const auto facts = lock->Holder();
    if (!facts.contains(QStringLiteral("folder")))
        throw EDatabaseError(
            GetLangText(QStringLiteral("CatalogueInUseElsewhere"),
                        QStringLiteral("Cannot open catalogue %1: another KalvoStock is using it (its program folder "
                                       "is not known here: it may run as another user or on another computer). "
                                       "Only one KalvoStock can use a catalogue at a time: close that one, or give "
                                       "this program folder a catalogue of its own."))
                .arg(fileName));
    QString text = GetLangText(QStringLiteral("CatalogueInUse"),
                               QStringLiteral("Cannot open catalogue %1: another KalvoStock (process %2 on %3) is "
                                              "using it, started from the program folder %4. Only one KalvoStock can "
                                              "use a catalogue at a time: close that one, or give this program "
                                              "folder a catalogue of its own."))
                       .arg(fileName, facts.value(QStringLiteral("process"), QStringLiteral("?")),
                            facts.value(QStringLiteral("host"), QStringLiteral("?")), facts.value(QStringLiteral("folder")));
    // Two names of one file (a hard link) look like two catalogues: the other name is said.
    if (const QString name = facts.value(QStringLiteral("catalogue")); !name.isEmpty() && name != fileName)
        text += QLatin1Char(' ') + GetLangText(QStringLiteral("CatalogueOtherName"),
                                               QStringLiteral("That program opened this same file as %1."))
                                       .arg(name);
    throw EDatabaseError(text);
}

// The connection string as one log line: a damaged file can hold kilobytes of anything over many
// lines.
QString connectionStringForLog(const QString &connectionString) {
    constexpr qsizetype MaxChars = 300;
    QString text = MaskConnectionString(connectionString);
    while (text.endsWith(u'\n') || text.endsWith(u'\r'))
        text.chop(1);
    text.replace(QStringLiteral("\r"), QStringLiteral("\\r")).replace(QStringLiteral("\n"), QStringLiteral("\\n"));
    QString line = LogSafeText(text);
    if (line.size() > MaxChars) {
        line.truncate(line.at(MaxChars - 1).isHighSurrogate() ? MaxChars - 1 : MaxChars);
        line += QStringLiteral(" ... (cut: the text has %1 characters)").arg(connectionString.size());
    }
    return line;
}
} // namespace

TdmMain::TdmMain(QObject *parent) : QObject(parent) {
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(ConnectionName));
}

TdmMain::~TdmMain() {
    DataModuleDestroy();
    {
        QSqlDatabase db = QSqlDatabase::database(QLatin1String(ConnectionName), false);
        db.close();
    }
    QSqlDatabase::removeDatabase(QLatin1String(ConnectionName));
    m_catalogueLock.reset();
}

QSqlDatabase TdmMain::ADOConnection() const {
    return QSqlDatabase::database(QLatin1String(ConnectionName), false);
}

void TdmMain::DataModuleCreate() {
    delete StockDBPro;
    StockDBPro = new TStockDBPro(ADOConnection());
    QDir::setCurrent(ProgramDir());
    AppLog->Add(QStringLiteral("KalvoStock version %1").arg(ProgramVersion()));
    try {
        QString connectionString = DefaultConnectionString();
        const QString extended = ProgramPath(QStringLiteral("ConnectionString.dat"));
        if (QFileInfo::exists(extended)) {
            AppLog->Add(QStringLiteral("Extended connection string"));
            connectionString.clear();
            for (const QString &line : ReadTextLines(extended))
                connectionString += line + QLatin1Char('\n');
        }
        AppLog->Add(QStringLiteral("ConnectionString: ") + connectionStringForLog(connectionString));
        const QString source = ConnectionStringValue(connectionString, QStringLiteral("Data Source"));
        if (source.isEmpty())
            throw EDatabaseError(QStringLiteral("The connection string names no data source"));
        QSqlDatabase db = ADOConnection();
        const QString fileName = QDir(ProgramDir()).absoluteFilePath(source);
        CheckCatalogueFile(fileName);
        m_catalogueLock = lockCatalogue(fileName);
        OpenCatalogueConnection(db, fileName);
        // The file SQLite opened is the one locked, not one renamed into its place meanwhile.
        if (!m_catalogueLock->Locks(fileName))
            throw EDatabaseError(
                QStringLiteral("Cannot open catalogue %1: the file was replaced while it was opened").arg(fileName));
        AppLog->Add(QStringLiteral("Database connected"));
    } catch (const std::exception &e) {
        // Closed before the user is told: a refused catalogue keeps no "-wal" or "-shm" while the
        // message shows, nor after the program is killed there. The lock goes after SQLite's
        // descriptors, whose locks closing ours would drop.
        ADOConnection().close();
        m_catalogueLock.reset();
        m_failure = LogSafeText(exceptionMessage(e));
        AppLog->Add(m_failure);
        AppLog->Add(QStringLiteral("Database connection failed. Terminating."));
        // The main routine ends the program after it has told the user why; an exit asked of
        // the application now would close that message before it shows.
        m_terminate = true;
    }
}

void TdmMain::DataModuleDestroy() {
    if (m_destroyed)
        return;
    m_destroyed = true;
    delete StockDBPro;
    StockDBPro = nullptr;
}

QString GetLogDir() { return ProgramPath(QStringLiteral("Data/Log")); }

QString ChangeExtension(const QString &fileName, const QString &extension) {
    const qsizetype slash = std::max(fileName.lastIndexOf(QLatin1Char('/')),
                                     fileName.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot > slash)
        return fileName.left(dot + 1) + extension;
    return fileName + QLatin1Char('.') + extension;
}

namespace {
// Blanks become "%20"; every line break of the body (CR LF, LF CR, CR or LF alone) becomes the
// CR LF a mail's body needs, "%0D%0A"; whatever else would cut or extend the link is escaped.
QString encodeMailPart(QString text, bool isBody) {
    QString out;
    if (isBody) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    const QByteArray utf8 = text.toUtf8();
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ')
            out += QStringLiteral("%20");
        else if (isBody && c == '\n')
            out += QStringLiteral("%0D%0A");
        else if (c >= 0x80 || c < 0x20 || c == '&' || c == '#' || c == '%' || c == '?' || c == '+' ||
                 c == '=')
            out += QStringLiteral("%%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
        else
            out += QLatin1Char(static_cast<char>(c));
    }
    return out;
}
} // namespace

QString MakeMailToLink(const QString &address, const QString &subject, const QString &body) {
    return QStringLiteral("mailto:") + encodeMailPart(address, false) + QStringLiteral("?subject=") +
           encodeMailPart(subject, false) + QStringLiteral("&body=") + encodeMailPart(body, true);
}

void SendMailTo(const QString &address, const QString &subject, const QString &body) {
    QDesktopServices::openUrl(QUrl(MakeMailToLink(address, subject, body), QUrl::StrictMode));
    if (AppLog->ExtendedLogging)
        AppLog->Add(QStringLiteral("Made email"));
}

namespace {
bool isPasswordKey(const QString &key) {
    const QString k = key.trimmed().toLower();
    return k == QLatin1String("password") || k == QLatin1String("pwd") ||
           k.endsWith(QLatin1String(":database password")) || k.endsWith(QLatin1String(" password"));
}
} // namespace

QString MaskConnectionString(const QString &connectionString) {
    static const QRegularExpression pair(QStringLiteral("([^;=\\n]+)=([^;\\n]*)"));
    QString out;
    qsizetype last = 0;
    auto it = pair.globalMatch(connectionString);
    while (it.hasNext()) {
        const auto m = it.next();
        out += connectionString.mid(last, m.capturedStart() - last);
        if (isPasswordKey(m.captured(1)) && !m.captured(2).isEmpty())
            out += m.captured(1) + QStringLiteral("=****");
        else
            out += m.captured(0);
        last = m.capturedEnd();
    }
    out += connectionString.mid(last);
    return out;
}

QString ConnectionStringValue(const QString &connectionString, const QString &key) {
    const QStringList parts = connectionString.split(QRegularExpression(QStringLiteral("[;\\n\\r]")));
    for (const QString &part : parts) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq > 0 && part.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return part.mid(eq + 1).trimmed();
    }
    return {};
}
