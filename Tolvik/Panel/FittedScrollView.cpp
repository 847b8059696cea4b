#include "Tolvik/Panel/FittedScrollView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "Tolvik/Common/PanelStyle.h"

namespace tolvik {

FittedScrollView::FittedScrollView(double maxHeight, double scale, QWidget* content, QWidget* parent)
    : QScrollArea(parent), maxHeight_(maxHeight), scale_(PanelStyle(scale).scale()) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setWidget(content);
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
    // A content that changes its own size constraints tells its parent, the viewport.
    viewport()->installEventFilter(this);
    measure();
}

double FittedScrollView::fittedHeight(double maxHeight, double scale, double contentHeight) {
    return std::min(maxHeight * scale, std::max(contentHeight, 0.0));
}

QSize FittedScrollView::sizeHint() const {
    const int width = widget() ? widget()->sizeHint().width() : 0;
    return {width, static_cast<int>(std::lround(fittedHeight(maxHeight_, scale_, contentHeight_)))};
}

QSize FittedScrollView::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

bool FittedScrollView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport() && event->type() == QEvent::LayoutRequest) measure();
    if (watched == widget() && event->type() == QEvent::Show) followResizeWhileShowing();
    if (watched == widget() && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show ||
                                event->type() == QEvent::Hide)) {
        measure();
    }
    return QScrollArea::eventFilter(watched, event);
}

// The content's first resize event arrives while it is being shown; the scroll
// bar that its height brings narrows the content right then, and Qt drops that
// second resize (it clears the pending flag after the first). Its layout would
// keep the width from before the scroll bar, and the rows' ends would lie
// under the bar.
void FittedScrollView::followResizeWhileShowing() {
    QWidget* content = widget();
    QLayout* layout = content ? content->layout() : nullptr;
    if (!layout) return;
    const QRect area = content->testAttribute(Qt::WA_LayoutOnEntireRect) ? content->rect() : content->contentsRect();
    if (layout->geometry().width() == area.width()) return;
    QResizeEvent resize(content->size(), content->size());
    QCoreApplication::sendEvent(content, &resize);
}

void FittedScrollView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    measure();
}

void FittedScrollView::measure() {
    QWidget* content = widget();
    double height = 0;
    const bool hidden =
        content && content->testAttribute(Qt::WA_WState_ExplicitShowHide) && content->isHidden();
    if (content && !hidden) {
        // Fonts and styles settle when the content is polished.
        content->ensurePolished();
        // Wrapped text is as tall as the width it gets lets it be.
        const int width = viewport()->width() > 0 ? viewport()->width() : content->sizeHint().width();
        int measured = content->hasHeightForWidth() ? content->heightForWidth(width) : -1;
        if (measured < 0) measured = content->sizeHint().height();
        height = std::clamp(measured, content->minimumHeight(), content->maximumHeight());
    }
    if (height == contentHeight_) return;
    contentHeight_ = height;
    // Content that fits never scrolls, even while a layout pass still gives the
    // viewport an interim size; only then is the view a stop for the keyboard.
    const bool scrolls = contentHeight_ > maxHeight_ * scale_;
    setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setFocusPolicy(scrolls ? Qt::StrongFocus : Qt::NoFocus);
    const int fitted = static_cast<int>(std::lround(fittedHeight(maxHeight_, scale_, contentHeight_)));
    setFixedHeight(fitted);
    updateGeometry();
}

}  // namespace tolvik
