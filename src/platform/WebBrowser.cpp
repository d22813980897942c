/*
 * Keeps a page's raw bytes in one of two ways. SetDocumentSource stores the given bytes and marks
 * them fetched, and from then on loadResource loads nothing. A normal source change clears the
 * bytes, and while doSetSource runs, loadResource keeps the first HTML resource.
 */
#include "WebBrowser.h"

#include "TextFile.h"

#include <QStringDecoder>

TWebBrowser::TWebBrowser(QWidget *parent) : QTextBrowser(parent) {}

void TWebBrowser::doSetSource(const QUrl &name, QTextDocument::ResourceType type) {
    m_source.clear();
    m_fetched = false;
    m_loading = true;
    QTextBrowser::doSetSource(name, type);
    m_loading = false;
}

void TWebBrowser::SetDocumentSource(const QByteArray &html, const QUrl &baseUrl) {
    m_source = html;
    m_fetched = true;
    document()->setBaseUrl(baseUrl);
    // When the HTML yields no valid decoder, DecodeText's rule (UTF-8, else Windows-1252) applies.
    QStringDecoder decoder = QStringDecoder::decoderForHtml(html);
    setHtml(decoder.isValid() ? QString(decoder.decode(html)) : DecodeText(html));
}

QVariant TWebBrowser::loadResource(int type, const QUrl &name) {
    if (m_fetched)
        return QVariant();
    const QVariant v = QTextBrowser::loadResource(type, name);
    // The first resource a new source loads is the page itself; its images follow.
    if (m_loading && m_source.isEmpty() && type == QTextDocument::HtmlResource) {
        if (v.typeId() == QMetaType::QByteArray)
            m_source = v.toByteArray();
        else
            m_source = v.toString().toUtf8();
    }
    return v;
}
