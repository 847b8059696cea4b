/*
 * Shows one line of plain text cut with an ellipsis at the right when it is too wide. fullText_
 * keeps the whole string while QLabel holds only what fits, so the text can grow back when the
 * label widens. A new text, width or font each leads to updateElision().
 */
#include "Tolvik/Panel/ElidedLabel.h"

#include <QEvent>

namespace tolvik {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setTextFormat(Qt::PlainText);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    fullText_ = text;
    setAccessibleName(text);
    updateElision();
    updateGeometry();
}

// Measured from fullText_, not the shown text; otherwise a label once cut would ask only for its
// cut width and stay short.
QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins m = contentsMargins();
    return {metrics.horizontalAdvance(fullText_) + m.left() + m.right() + 1,
            metrics.height() + m.top() + m.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins m = contentsMargins();
    return {metrics.horizontalAdvance(QStringLiteral("…")) * 3 + m.left() + m.right(),
            metrics.height() + m.top() + m.bottom()};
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

void ElidedLabel::updateElision() {
    const QString shown = fontMetrics().elidedText(fullText_, Qt::ElideRight, contentsRect().width());
    if (shown != text()) QLabel::setText(shown);
}

}  // namespace tolvik
