#pragma once
// The data module: the catalogue connection and the one catalogue object. Created by the main
// routine on the user-interface thread, which alone uses the connection.
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <memory>

class TFileIdentityLock;
class TStockDBPro;

class TdmMain : public QObject {
    Q_OBJECT
public:
    // The connection name of the catalogue connection in QSqlDatabase's registry.
    static constexpr const char *ConnectionName = "KalvoStockCatalogue";
    // The connection string in force when "ConnectionString.dat" is absent.
    static QString DefaultConnectionString();

    explicit TdmMain(QObject *parent = nullptr);
    ~TdmMain() override;

    QSqlDatabase ADOConnection() const;
    // True once DataModuleCreate failed to open the catalogue: the program then ends at once.
    bool TerminateRequested() const { return m_terminate; }
    // Why the catalogue could not be opened, naming the file ("Cannot open catalogue ...: ...").
    QString FailureText() const { return m_failure; }

    void DataModuleCreate();
    void DataModuleDestroy();

private:
    // One program per catalogue file, whatever name it is reached by; released after the
    // connection closes.
    std::unique_ptr<TFileIdentityLock> m_catalogueLock;
    bool m_terminate = false;
    QString m_failure;
    bool m_destroyed = false;
};

extern TdmMain *dmMain;
extern TStockDBPro *StockDBPro;

// "Data/Log" in the program folder: the folder of the per-upload FTP logs.
QString GetLogDir();
// The name with the extension of its last path component replaced (or added).
QString ChangeExtension(const QString &fileName, const QString &extension);
// The mailto: link SendMailTo opens; separate so it can be checked without a mail program.
QString MakeMailToLink(const QString &address, const QString &subject, const QString &body);
void SendMailTo(const QString &address, const QString &subject, const QString &body);
// The text of a "Key=Value;" connection string with every password value replaced by "****".
QString MaskConnectionString(const QString &connectionString);
// The value of one key of a "Key=Value;" connection string, or an empty text.
QString ConnectionStringValue(const QString &connectionString, const QString &key);
