#pragma once
// Takes the desktop's openings of web pages, files and mail links while it lives, so a test sees
// what would have opened and nothing opens.
#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

class UrlCapture : public QObject {
    Q_OBJECT
public:
    UrlCapture() {
        for (const char *scheme : Schemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~UrlCapture() override {
        for (const char *scheme : Schemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> Urls;

public slots:
    void open(const QUrl &url) { Urls << url; }

private:
    static constexpr const char *Schemes[] = {"http", "https", "file", "mailto", "ftp", "javascript"};
};
