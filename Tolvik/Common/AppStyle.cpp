#include "Tolvik/Common/AppStyle.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include "Tolvik/Display/StatusPalette.h"

namespace tolvik {

namespace {

// A boundary of a control needs 3:1 against what is around it.
constexpr double outlineContrast = 3.0;

class LegibleIndicatorStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox) return;
        // A menu's check mark stands alone, without a box: nothing to outline.
        if (qobject_cast<const QMenu*>(widget)) return;
        const QPalette& palette = option->palette;
        const QColor window = palette.color(QPalette::Window);
        if (!isDarkBackground(window)) return;
        // The keyboard focus shows in the outline's own colour.
        if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) return;
        QColor outline = legibleOn(withAlpha(palette.color(QPalette::WindowText), 0.4), window, outlineContrast);
        if (!(option->state & State_Enabled)) outline = opaqueOver(withAlpha(outline, 0.5), window);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(outline, 1));
        // Over the style's own frame, which lies on the half pixels inside the rectangle.
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
    }
};

}  // namespace

void useLegibleIndicators() {
    QStyle* current = QApplication::style();
    if (!current || dynamic_cast<LegibleIndicatorStyle*>(current)) return;
    if (current->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0) return;
    QApplication::setStyle(new LegibleIndicatorStyle(QStyleFactory::create(QStringLiteral("fusion"))));
}

}  // namespace tolvik
