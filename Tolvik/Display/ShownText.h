#pragma once

#include <QString>
#include <QStringList>

namespace tolvik {

// Texts from outside (names, e-mails, messages, branches) on their way into a
// view. Every such text passes one of these; the rules themselves live in
// TolvikCore/Support/ShownText.h so that notifications follow them too.

// Cleaned of control characters (see tolvik::shownText).
QString shownText(const QString& text, bool keepLineBreaks = false);
// One piece of a joined text, bidi-isolated when it could turn its neighbours.
QString isolatedPiece(const QString& text);
// The pieces isolated and joined with " · ".
QString joinedPieces(const QStringList& pieces);

// For the text of a button, menu item or check box: cleaned, with "&" doubled
// so that "R&D" shows as written instead of turning D into a shortcut.
QString controlText(const QString& text);

// For a tooltip: Qt draws a tooltip that looks like markup as rich text
// (images, links, big red letters from an account name). Plain-looking text is
// returned as it is, anything else escaped inside a block that keeps its
// spaces.
QString toolTipText(const QString& text);

}  // namespace tolvik
