#include "Tolvik/Common/AppStyle.h"

#include <QAbstractButton>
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

// The outline of a control's boundary on a dark window, fainter on a disabled one.
QColor darkWindowOutline(const QStyleOption& option) {
    const QPalette& palette = option.palette;
    const QColor window = palette.color(QPalette::Window);
    const QColor outline = legibleOn(withAlpha(palette.color(QPalette::WindowText), 0.4), window, outlineContrast);
    return (option.state & QStyle::State_Enabled) ? outline : opaqueOver(withAlpha(outline, 0.5), window);
}

class LegibleIndicatorStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_PanelButtonCommand && isCheckedToggle(*option, widget)) {
            // Fusion tells a checked button from the others by a shade that
            // is hardly there (a text size segment in the Display pane): it
            // is filled with a tint of the selection colour instead, flat,
            // since Fusion would pale a colour given as the button's.
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            const QColor tint = opaqueOver(withAlpha(option->palette.color(QPalette::Highlight), 0.5),
                                           option->palette.color(QPalette::Button));
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(tint);
            painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 1.5, 1.5);
            painter->restore();
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (!isDarkBackground(option->palette.color(QPalette::Window))) return;
        if (element == PE_IndicatorCheckBox) {
            // A menu's check mark stands alone, without a box: nothing to outline.
            if (qobject_cast<const QMenu*>(widget)) return;
            // The keyboard focus shows in the outline's own colour.
            if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) return;
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(darkWindowOutline(*option), 1));
            // Over the style's own frame, which lies on the half pixels inside the rectangle.
            painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
            painter->restore();
        } else if (element == PE_FrameLineEdit) {
            // A text field (the port of the Integrations pane) is framed as
            // faintly as a check box; with the focus, the style's own ring shows.
            if (option->state & State_HasFocus) return;
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setBrush(Qt::NoBrush);
            painter->setPen(QPen(darkWindowOutline(*option), 1));
            painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
            painter->restore();
        }
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        QProxyStyle::drawControl(element, option, painter, widget);
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element != CE_MenuItem || !item || item->menuItemType != QStyleOptionMenuItem::Separator ||
            !item->text.isEmpty())
            return;
        const QColor background = option->palette.color(QPalette::Base).lighter(108);
        if (!isDarkBackground(background)) return;
        // Fusion's separator on a dark menu is a shade off its background
        // (1.1:1) and the tray menu's groups ran together; it gets the weight
        // the light menu's line has.
        painter->save();
        painter->setPen(opaqueOver(withAlpha(option->palette.color(QPalette::Text), 0.2), background));
        const int margin = 5;
        const int y = item->rect.center().y();
        painter->drawLine(item->rect.left() + margin, y, item->rect.right() - margin, y);
        painter->restore();
    }

private:
    static bool isCheckedToggle(const QStyleOption& option, const QWidget* widget) {
        const auto* button = qobject_cast<const QAbstractButton*>(widget);
        return button && button->isCheckable() && (option.state & State_On);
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
