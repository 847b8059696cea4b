/*
 * Passes Qt strings as UTF-8 through the core text functions and back, then escapes what a control
 * or tooltip would otherwise interpret as a shortcut or markup.
 */
#include "Tolvik/Display/ShownText.h"

#include <QTextDocument>

#include "TolvikCore/Support/ShownText.h"

namespace tolvik {

namespace {
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
}  // namespace

QString shownText(const QString& text, bool keepLineBreaks) {
    return fromUtf8(tolvik::shownText(text.toStdString(), keepLineBreaks));
}

QString isolatedPiece(const QString& text) {
    return fromUtf8(tolvik::isolatedPiece(text.toStdString()));
}

QString joinedPieces(const QStringList& pieces) {
    QStringList isolated;
    isolated.reserve(pieces.size());
    for (const QString& piece : pieces) isolated << isolatedPiece(piece);
    return isolated.join(QStringLiteral(" · "));
}

QString controlText(const QString& text) {
    QString shown = shownText(text);
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return shown;
}

QString toolTipText(const QString& text) {
    const QString shown = shownText(text, true);
    // The test runs on the cleaned text, since that is what the tooltip receives. In the escaped
    // block, pre-wrap keeps the line breaks that rich text would otherwise fold into spaces.
    if (!Qt::mightBeRichText(shown)) return shown;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + shown.toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace tolvik
