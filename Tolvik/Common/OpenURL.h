#pragma once

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <functional>

#include "TolvikCore/Support/Url.h"

namespace tolvik {

// Hands a URL to the user's default browser. Views that open one take it as a
// replaceable function so tests can see the URL instead of starting a browser.
using OpenURL = std::function<void(const QUrl&)>;

inline OpenURL openInBrowser() {
    return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

inline QUrl toQUrl(const Url& url) {
    return QUrl(QString::fromStdString(url.string()), QUrl::StrictMode);
}

// A page of the Cloudflare dashboard: the dashboard's scheme (https outside
// development), host and port, and no user info.
bool isDashboardPage(const QUrl& url);

// Opens `url` with `open` when it is a dashboard page, and nothing else.
// Returns whether it was opened.
bool openDashboardPage(const OpenURL& open, const Url& url);

}  // namespace tolvik
