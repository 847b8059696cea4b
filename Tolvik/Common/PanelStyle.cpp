#include "Tolvik/Common/PanelStyle.h"

#include <QApplication>
#include <QColor>
#include <QFrame>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QStyleOption>
#include <cmath>

#include "Tolvik/Common/ViewContext.h"
#include "Tolvik/Display/StatusPalette.h"

namespace tolvik {

namespace {

// Each style's size relative to body text. The desktop gives one base font, not
// a size per style; these ratios keep the usual hierarchy, with the small
// styles no smaller than stays legible at common desktop font sizes.
double ratioToBody(TextStyle style) {
    switch (style) {
        case TextStyle::largeTitle:
            return 2.0;
        case TextStyle::title:
            return 1.7;
        case TextStyle::title2:
            return 1.3;
        case TextStyle::title3:
            return 1.15;
        case TextStyle::headline:
            return 1.0;
        case TextStyle::subheadline:
            return 0.85;
        case TextStyle::body:
            return 1.0;
        case TextStyle::callout:
            return 0.92;
        case TextStyle::footnote:
            return 0.85;
        case TextStyle::caption:
            return 0.85;
        case TextStyle::caption2:
            return 0.8;
    }
    return 1.0;
}

double bodyPointSize() {
    const QFont base = QApplication::font();
    if (base.pointSizeF() > 0) return base.pointSizeF();
    // A font set in pixels: points at the standard 96 dpi.
    if (base.pixelSize() > 0) return base.pixelSize() * 72.0 / 96.0;
    return 10.0;
}

}  // namespace

PanelStyle::PanelStyle(double scale) : scale_(std::isfinite(scale) && scale > 0 ? scale : 1.0) {}

PanelStyle::PanelStyle(const ViewContext& context) : PanelStyle(context.panelScale) {}

int PanelStyle::length(double points) const {
    return static_cast<int>(std::lround(lengthF(points)));
}

QMargins PanelStyle::margins(double horizontal, double vertical) const {
    const int h = length(horizontal);
    const int v = length(vertical);
    return {h, v, h, v};
}

double PanelStyle::preferredPointSize(TextStyle style) {
    return bodyPointSize() * ratioToBody(style);
}

QFont PanelStyle::font(TextStyle style, std::optional<QFont::Weight> weight) const {
    QFont font = QApplication::font();
    font.setPointSizeF(preferredPointSize(style) * scale_);
    if (weight) {
        font.setWeight(*weight);
    } else if (style == TextStyle::headline) {
        font.setWeight(QFont::Bold);
    } else {
        font.setWeight(QFont::Normal);
    }
    return font;
}

QFrame* panelDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    setTextColor(line, hierarchicalFill(line->palette(), 4));
    return line;
}

QFrame* windowDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

void setSecondaryTextColor(QWidget* widget) {
    setTextColor(widget, windowColours(widget->palette()).secondaryText());
}

QColor groupBoxFill(const QPalette& palette) {
    // Drawn by the style itself over the window colour and read back: styles
    // shade the inside of their group boxes each in their own way.
    const QColor window = palette.color(QPalette::Window);
    QStyle* style = QApplication::style();
    if (!style) return window;
    QImage image(120, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(window);
    QPainter painter(&image);
    QStyleOptionFrame frame;
    frame.rect = image.rect();
    frame.palette = palette;
    frame.state = QStyle::State_Enabled;
    frame.lineWidth = 1;
    style->drawPrimitive(QStyle::PE_FrameGroupBox, &frame, &painter);
    painter.end();
    // Well inside the frame, below any title space the style leaves at its top.
    return image.pixelColor(image.width() / 2, image.height() * 3 / 4);
}

StatusPalette windowColours(const QPalette& palette) {
    StatusPalette colours(palette);
    colours.alsoLegibleOn(groupBoxFill(palette));
    return colours;
}

void setMenuDisabledLook(QMenu& menu, bool asTitles) {
    // From the application's palette each time: a menu rebuilt on opening
    // follows a switch between light and dark.
    QPalette colours = QApplication::palette(&menu);
    if (asTitles) {
        const QColor title = StatusPalette(colours, QPalette::Base).secondaryText();
        for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            colours.setColor(QPalette::Disabled, role, title);
    }
    colours.setColor(QPalette::Disabled, QPalette::Light, colours.color(QPalette::Active, QPalette::Base));
    menu.setPalette(colours);
}

bool isKeyboardFocusReason(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

}  // namespace tolvik

namespace tolvik::PanelColors {

QColor secondaryText(const QPalette& palette) {
    return StatusPalette(palette).secondaryText();
}

QColor accent(const QPalette& palette) {
    return palette.color(QPalette::Highlight);
}

}  // namespace tolvik::PanelColors
