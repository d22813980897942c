#pragma once
// The FTP proxy of section "FTPProxy" in KalvoStock.ini, and how each proxy kind turns into
// what the transport is told: where to connect and which USER/PASS/ACCT to send.
// The proxy password is kept in the secret store, never in the settings file.
#include <QString>

// The proxy kinds by their number in the settings file.
enum class TFtpProxyType : int {
    UserSite = 0,           // USER user@site
    Site = 1,               // SITE site after a proxy login
    Open = 2,               // OPEN site after a proxy login
    UserPass = 3,           // USER user@proxyuser@site, PASS pass@proxypass
    Transparent = 4,        // the firewall intercepts the login
    UserHostFireWallID = 5, // USER user@site proxyuser, ACCT proxypass
    NovellBorder = 6,       // USER user@site proxyuser, PASS pass$proxypass
    HttpProxyWithFtp = 7,   // an HTTP proxy tunnelling the FTP connections
    CustomProxy = 8,        // a login script of the user's
};

struct TFtpProxySettings {
    bool Enabled = false;
    int Port = 21;
    int ProxyType = 8;
    QString Login;
    QString Password;
    QString Host;
};

// The key of the proxy password in the secret store.
QString FtpProxySecretKey();

// Reads the section; when Enabled is false no other key is read. The password is left empty:
// the caller takes it from the secret store under FtpProxySecretKey().
TFtpProxySettings ReadFtpProxySettings(const QString &iniFileName);

// Where and how one upload logs in.
struct TFtpLogin {
    bool Supported = true;  // false: the proxy kind cannot be spoken; nothing is sent
    QString Host;           // where the control connection goes (the site or the FTP proxy)
    quint16 Port = 21;
    QString User;
    QString Password;
    QString Account;        // sent only when the server asks for an account
    QString HttpProxyHost;  // non-empty: tunnel through this HTTP proxy
    quint16 HttpProxyPort = 0;
    QString HttpProxyUser;
    QString HttpProxyPassword;
};

// The login for the site host:port with the agency's user and password under the proxy.
TFtpLogin PlanFtpLogin(const QString &host, quint16 port, const QString &user, const QString &password,
                       const TFtpProxySettings &proxy);

// A port number as the settings and the catalogue give it: 1..65535, else 21.
quint16 FtpPortOr21(qint64 port);
