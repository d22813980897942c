#pragma once
// The web browser control of the help, news and migration pages: a text browser that keeps the
// raw bytes of the document it loaded last, so the program can read the page as it came, not as
// the widget re-renders it. A page fetched elsewhere (over HTTP) is shown with SetDocumentSource;
// such a page loads nothing itself (no pictures or style sheets, least of all local files).
#include <QByteArray>
#include <QTextBrowser>
#include <QUrl>

class TWebBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit TWebBrowser(QWidget *parent = nullptr);

    // Shows html (raw bytes) as the document from baseUrl and keeps it as the document's source.
    void SetDocumentSource(const QByteArray &html, const QUrl &baseUrl = QUrl());
    // The raw bytes of the current document; empty when none was loaded.
    QByteArray DocumentSource() const { return m_source; }

    QVariant loadResource(int type, const QUrl &name) override;

protected:
    void doSetSource(const QUrl &name, QTextDocument::ResourceType type) override;

private:
    QByteArray m_source;
    bool m_loading = false;
    bool m_fetched = false; // the document came through SetDocumentSource
};
