/*
 * Turns raw settings values into what a pane shows or does: port text into a verdict, a listener
 * status into a style and words, a token into its masked form. The functions keep no state between
 * calls. Port text meets two steps, the filter and then the evaluation, and the second checks the
 * digits itself instead of relying on the first.
 */
#include "Tolvik/Settings/IntegrationsDisplay.h"

#include <algorithm>

#include "Tolvik/Common/RelativeTime.h"
#include "Tolvik/Display/QtText.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

namespace {

constexpr qsizetype maxPortDigits = 5;
constexpr const char* englishDocumentation = "https://tolvik.app/docs/integrations#mcp";

bool isASCIIDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

QString filteredPortText(const QString& text) {
    QString digits;
    for (QChar c : text) {
        if (!isASCIIDigit(c)) continue;
        digits += c;
        // Stops at the fifth digit kept, not the fifth character read: "1a2b34567" gives "12345".
        if (digits.size() == maxPortDigits) break;
    }
    return digits;
}

PortCommit evaluatePortCommit(const QString& text, int currentPort) {
    const QString trimmed = text.trimmed();
    // all_of is true for an empty range, so empty text needs its own test to be refused here.
    if (trimmed.isEmpty() || !std::all_of(trimmed.begin(), trimmed.end(), isASCIIDigit)) return {};
    bool ok = false;
    const qlonglong port = trimmed.toLongLong(&ok, 10);
    // A run of digits too long for 64 bits clears ok and is refused, as is a number outside the
    // engine's range.
    if (!ok || !EngineFace::mcpPorts.contains(port)) return {};
    PortCommit commit{true, std::nullopt};
    // The current port typed again is accepted with nothing to set, so the caller shows no error
    // and leaves the engine alone.
    if (port != currentPort) commit.portToSet = static_cast<int>(port);
    return commit;
}

ListenerStatusLook listenerStatusLook(const MCPListener::Status& status) {
    using Kind = MCPListener::Status::Kind;
    switch (status.kind) {
        case Kind::running:
            return {ListenerStatusLook::Style::running, qtr("Running")};
        case Kind::portInUse:
            return {ListenerStatusLook::Style::warning, qtr("Port in use")};
        case Kind::failed:
            return {ListenerStatusLook::Style::warning, qtr("Couldn't start: %s", {toQString(status.text)})};
        case Kind::stopped:
            break;
    }
    return {ListenerStatusLook::Style::off, qtr("Off")};
}

QString maskedToken(const std::string& token) {
    static const QString dots = QStringLiteral("\u2022\u2022\u2022\u2022");
    const QString text = toQString(token);
    // Showing 4 + 4 characters of anything shorter than 16 would give away
    // half of it or more.
    if (text.size() < 16) return dots;
    // With 16 characters, the shortest that gets here, 8 are shown and 8 stay hidden.
    return text.left(4) + dots + text.right(4);
}

QString lastUsedText(const std::optional<Date>& lastUsed, Date now) {
    if (!lastUsed) return qtr("Not since launch");
    return relativeTimeText(*lastUsed, now);
}

bool isDocumentationLink(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty();
}

QUrl mcpDocumentationURL() {
    // The address is a text of the catalogue, so each language can have its
    // own page; a translation that is not an https address is not followed.
    const QUrl translated(qtr(englishDocumentation), QUrl::StrictMode);
    if (isDocumentationLink(translated)) return translated;
    return QUrl(QString::fromLatin1(englishDocumentation));
}

QUrl raycastExtensionDeepLink() {
    return QUrl(QStringLiteral("raycast://extensions/tolvik/tolvik"));
}

}  // namespace tolvik
