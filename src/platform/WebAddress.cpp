/*
 * Passes an address to the desktop's URL handler only when it is http or https with a host.
 */
#include "WebAddress.h"

#include <QDesktopServices>

bool IsWebAddress(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool OpenWebAddress(const QString &address) {
    const QUrl url = QUrl::fromUserInput(address.trimmed());
    if (!IsWebAddress(url))
        return false;
    QDesktopServices::openUrl(url);
    return true;
}
