#pragma once
// A Secret Service of the test's own on a private D-Bus: it holds one entry, locked.
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class FakeSecretService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Service")
public:
    QMap<QString, QString> LockedEntry;

public slots:
    // The unlocked items that match, and (out) the locked ones.
    QList<QDBusObjectPath> SearchItems(const QMap<QString, QString> &attributes, QList<QDBusObjectPath> &locked) {
        if (attributes == LockedEntry)
            locked << QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login/1"));
        return {};
    }
};
