#pragma once

#include <QFont>
#include <QMargins>
#include <optional>

#include "Tolvik/Display/StatusPalette.h"

namespace tolvik {

struct ViewContext;

// The text styles of the panel's texts.
enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    subheadline,
    body,
    callout,
    footnote,
    caption,
    caption2,
};

// The one place where the popover's panel scale turns into sizes: every fixed
// length (spacing, padding, width, size of a shape) and every font of a view
// inside the popover goes through it, so the panel grows and shrinks as a
// whole. Outside the popover the scale is 1.0 and the fonts are the standard
// ones of their style.
class PanelStyle {
public:
    // A scale that is not a finite positive number counts as 1.0.
    explicit PanelStyle(double scale = 1.0);
    explicit PanelStyle(const ViewContext& context);

    double scale() const { return scale_; }

    // `points` × scale, unrounded and rounded to whole device-independent pixels.
    double lengthF(double points) const { return points * scale_; }
    int length(double points) const;
    QMargins margins(double horizontal, double vertical) const;
    QMargins margins(double all) const { return margins(all, all); }

    // The font of a text style: at scale 1.0 the standard font of the style
    // (headline bold) with `weight` when given; at any other scale the
    // style's preferred size × scale with `weight`, else bold for headline and
    // regular for the others.
    QFont font(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt) const;

    // The style's standard point size on this desktop: the application font's
    // size times the style's ratio to body text.
    static double preferredPointSize(TextStyle style);

private:
    double scale_;
};

}  // namespace tolvik

class QColor;
class QFrame;
class QMenu;
class QPalette;
class QWidget;

namespace tolvik {

// Whether focus came from the keyboard (Tab, Backtab, a shortcut): only then
// do the panel's drawn rows show a focus ring, as native controls do.
bool isKeyboardFocusReason(Qt::FocusReason reason);

// The panel's one-pixel separator line in the level-4 fill.
QFrame* panelDivider(QWidget* parent);

// A plain window's separator: the style's shaded line, stronger than the
// panel's, between a window's header, text and status bar.
QFrame* windowDivider(QWidget* parent);

// Gives the widget's own text (its palette's WindowText) the colour.
void setTextColor(QWidget* widget, const QColor& color);
// The widget's text in the secondary colour, legible on its window and on the
// group boxes there (windowColours).
void setSecondaryTextColor(QWidget* widget);

// The fill that the application's style draws inside a group box's frame on a
// window of `palette`: a shade of the window colour.
QColor groupBoxFill(const QPalette& palette);
// The status and secondary text colours of a window whose texts sit on its
// background or inside its group boxes, legible on both. The settings window
// takes its colours from here.
StatusPalette windowColours(const QPalette& palette);

// How a menu draws its disabled items. The style etches them with a shadow
// that, on a dark menu, doubles and blurs the letters: that goes. With
// `asTitles` they are section titles, read rather than chosen, and take the
// legible secondary colour instead of the faint disabled grey.
void setMenuDisabledLook(QMenu& menu, bool asTitles);

// The panel's colours, derived from the widget's palette so that they follow a
// light or dark desktop. The status colours are StatusPalette's.
namespace PanelColors {
// Text of lesser importance, legible on the window.
QColor secondaryText(const QPalette& palette);
QColor accent(const QPalette& palette);
}  // namespace PanelColors

}  // namespace tolvik
