/*
 * Reads the proxy settings and turns the proxy kind into a TFtpLogin. In most kinds the connection
 * goes to the FTP proxy, and the site address travels inside USER, PASS or ACCT. For the HTTP kind
 * the site stays the target and the proxy becomes a tunnel. Kinds that would need an extra
 * dialogue are marked unsupported.
 */
#include "FtpProxy.h"

#include "IniFile.h"

namespace {
const QString Section = QStringLiteral("FTPProxy");

// The port appears only when it is not 21: host h with port 2121 gives "h:2121", with port 21 just
// "h".
QString siteAddress(const QString &host, quint16 port) {
    return port == 21 ? host : host + QLatin1Char(':') + QString::number(port);
}
} // namespace

QString FtpProxySecretKey() { return QStringLiteral("proxy/ftp"); }

// Out-of-range values fall back to 21, so 0 and 70000 both give 21.
quint16 FtpPortOr21(qint64 port) { return port >= 1 && port <= 65535 ? static_cast<quint16>(port) : 21; }

TFtpProxySettings ReadFtpProxySettings(const QString &iniFileName) {
    TFtpProxySettings s;
    const TIniFile ini(iniFileName);
    s.Enabled = ini.ReadBool(Section, QStringLiteral("Enabled"), false);
    if (!s.Enabled)
        return s;
    s.Port = ini.ReadInteger(Section, QStringLiteral("Port"), 21);
    s.ProxyType = ini.ReadInteger(Section, QStringLiteral("ProxyType"), 8);
    s.Login = ini.ReadString(Section, QStringLiteral("Login"), QString());
    s.Host = ini.ReadString(Section, QStringLiteral("Host"), QString());
    // The settings file keeps no password; its "Password" key, if a user wrote one, is ignored.
    return s;
}

TFtpLogin PlanFtpLogin(const QString &host, quint16 port, const QString &user, const QString &password,
                       const TFtpProxySettings &proxy) {
    TFtpLogin l;
    l.Host = host;
    l.Port = port;
    l.User = user;
    l.Password = password;
    // With no proxy, or with a kind number outside 0..8 such as 9, the direct login is returned
    // unchanged. The default kind 8 falls through to the switch and is marked unsupported.
    if (!proxy.Enabled || proxy.ProxyType < 0 || proxy.ProxyType > 8)
        return l;

    // Built from the host parameter, so it still names the site after viaFtpProxy overwrites
    // l.Host.
    const QString site = siteAddress(host, port);
    const quint16 proxyPort = FtpPortOr21(proxy.Port);
    const auto viaFtpProxy = [&] {
        l.Host = proxy.Host;
        l.Port = proxyPort;
    };
    switch (static_cast<TFtpProxyType>(proxy.ProxyType)) {
    case TFtpProxyType::UserSite:
        // With a proxy login first this kind needs two logins on one connection.
        if (!proxy.Login.isEmpty()) {
            l.Supported = false;
            break;
        }
        // User u for site h gives USER "u@h", sent to the proxy host.
        viaFtpProxy();
        l.User = user + QLatin1Char('@') + site;
        break;
    case TFtpProxyType::UserPass:
        viaFtpProxy();
        // User u, proxy login pu and site h give "u@pu@h"; passwords p and pp give "p@pp".
        l.User = user + QLatin1Char('@') + proxy.Login + QLatin1Char('@') + site;
        l.Password = password + QLatin1Char('@') + proxy.Password;
        break;
    case TFtpProxyType::Transparent:
        // Without a proxy login the firewall is invisible: connect to the site itself.
        if (!proxy.Login.isEmpty())
            l.Supported = false;
        break;
    case TFtpProxyType::UserHostFireWallID:
        viaFtpProxy();
        // The trim drops the trailing space when the proxy login is empty: "u@h " becomes "u@h".
        l.User = (user + QLatin1Char('@') + site + QLatin1Char(' ') + proxy.Login).trimmed();
        l.Account = proxy.Password;
        break;
    case TFtpProxyType::NovellBorder:
        viaFtpProxy();
        l.User = (user + QLatin1Char('@') + site + QLatin1Char(' ') + proxy.Login).trimmed();
        l.Password = password + QLatin1Char('$') + proxy.Password;
        break;
    // Host and port stay those of the site; only the tunnel settings are filled in.
    case TFtpProxyType::HttpProxyWithFtp:
        l.HttpProxyHost = proxy.Host;
        l.HttpProxyPort = proxyPort;
        l.HttpProxyUser = proxy.Login;
        l.HttpProxyPassword = proxy.Password;
        break;
    case TFtpProxyType::Site:
    case TFtpProxyType::Open:
    case TFtpProxyType::CustomProxy:
        l.Supported = false;
        break;
    }
    return l;
}
