/*
 * Passes a URL to the browser function only if its scheme, host and port match the dashboard's
 * base URL.
 */
#include "Tolvik/Common/OpenURL.h"

#include "TolvikCore/Support/EndpointOverride.h"

namespace tolvik {

bool isDashboardPage(const QUrl& url) {
    const Url dashboard = dashboardBaseURL();
    const QString scheme = QString::fromStdString(dashboard.scheme());
    // Stands in for a port left out on either side: under https, no port and an explicit 443 are
    // equal.
    const int defaultPort = scheme == "https" ? 443 : 80;
    return url.isValid() && url.scheme().toLower() == scheme && url.userInfo().isEmpty() &&
           url.host().compare(QString::fromStdString(dashboard.host()), Qt::CaseInsensitive) == 0 &&
           url.port(defaultPort) == dashboard.port().value_or(defaultPort);
}

bool openDashboardPage(const OpenURL& open, const Url& url) {
    const QUrl page = toQUrl(url);
    if (!open || !isDashboardPage(page)) return false;
    open(page);
    return true;
}

}  // namespace tolvik
