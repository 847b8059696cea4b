/*
 * Keeps the whole text apart from the shortened copy handed to QLabel. A change of the text, the
 * preferred piece, the width or the font fits the copy anew from the whole text, so letters come
 * back when the label widens.
 */
#include "Tolvik/Common/ElidedLabel.h"

#include <QEvent>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace tolvik {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Keeps QLabel from reading markup into the text, which is measured here as plain characters.
    setTextFormat(Qt::PlainText);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    fullText_ = text;
    setAccessibleName(text);
    updateElision();
    // The size hint is measured from the full text, so the layout has to ask for it again.
    updateGeometry();
}

int ElidedLabel::lineHeight() const {
    // Letters of another script are drawn in a fallback font whose ascent and
    // descent can exceed the label's own (Chinese in Noto Sans CJK beside
    // DejaVu Sans): the line is as tall as the text laid out.
    QTextLayout layout(fullText_, font());
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const int laidOut = line.isValid() ? static_cast<int>(std::ceil(line.height())) : 0;
    return std::max(QFontMetrics(font()).height(), laidOut);
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins m = contentsMargins();
    // Measured from the full text, not the shown one; otherwise a shortened label would ask for no
    // more than its shortened width and never grow back.
    return {metrics.horizontalAdvance(fullText_) + m.left() + m.right() + 1,
            lineHeight() + m.top() + m.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    // Room for three ellipses is the least asked for, so a long text does not keep its row from
    // shrinking.
    const QMargins m = contentsMargins();
    return {metrics.horizontalAdvance(QStringLiteral("…")) * 3 + m.left() + m.right(),
            lineHeight() + m.top() + m.bottom()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateElision();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateElision();
        updateGeometry();
    }
}

void ElidedLabel::setShortenedFirst(const QString& piece) {
    shortenedFirst_ = piece;
    updateElision();
}

void ElidedLabel::updateElision() {
    const QFontMetrics metrics = fontMetrics();
    const int width = contentsRect().width();
    QString fitted = fullText_;
    // An empty piece must be ruled out first, since indexOf would find it at position 0.
    const qsizetype at = shortenedFirst_.isEmpty() ? -1 : fitted.indexOf(shortenedFirst_);
    if (at >= 0 && metrics.horizontalAdvance(fitted) > width) {
        const QString rest = QString(fitted).remove(at, shortenedFirst_.size());
        // With a width of 200 and 150 taken by the rest, the piece is cut to fit 50.
        const int room = width - metrics.horizontalAdvance(rest);
        // Shortened only while a few of its letters can stay.
        if (room > metrics.horizontalAdvance(QStringLiteral("W…")))
            fitted.replace(at, shortenedFirst_.size(),
                           metrics.elidedText(shortenedFirst_, Qt::ElideMiddle, room));
    }
    // Cuts the end if the text is still too wide, for instance when the piece was absent or had
    // too little room; a text that fits comes back unchanged.
    const QString shown = metrics.elidedText(fitted, Qt::ElideRight, width);
    // The base class is named because text() holds the shown copy, while fullText_ keeps the
    // original. Setting an equal text again would only cause needless layout work.
    if (shown != text()) QLabel::setText(shown);
}

}  // namespace tolvik
