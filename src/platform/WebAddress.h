#pragma once
// Web addresses that come from data (an agency's site, a link of a fetched page) are opened in
// the desktop's browser only when they are http or https: any other scheme could show a local
// file or start a program. User-interface thread only.
#include <QString>
#include <QUrl>

// An absolute http or https address with a host.
bool IsWebAddress(const QUrl &url);
// Opens the text, read as a user would type it ("www.example.com" becomes an http address),
// when it is a web address; false, and nothing opened, otherwise.
bool OpenWebAddress(const QString &address);
