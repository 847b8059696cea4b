#pragma once

#include <QColor>
#include <QPalette>
#include <optional>

namespace tolvik {

// The colours that say how something stands, each as a pair for a light and a
// dark appearance: the panel, the settings, the Build Log, the menu-bar dot and
// the widget all take them from here.
enum class StatusColour { green, yellow, orange, red, blue };

// Whether a window of this colour shows the dark member of each pair.
bool isDarkBackground(const QColor& window);

// The colour at the given opacity.
QColor withAlpha(QColor colour, double opacity);

// The hierarchical foreground styles, 1 (primary) to 5: the window text at
// falling opacity. Level 4, the quaternary style, is the track of every bar
// and ring and the fill behind a selected tab, in the panel and the widget alike.
QColor hierarchicalFill(const QPalette& palette, int level);

// The opaque colour `share` of the way from `from` to `to` (0 gives `from`, 1 `to`).
QColor mix(const QColor& from, const QColor& to, double share);

// What `colour` looks like drawn over the opaque `background`, as one opaque colour.
QColor opaqueOver(const QColor& colour, const QColor& background);

// The contrast ratio of `foreground` drawn over `background`, 1 to 21 (a
// translucent foreground is blended into the background first).
double contrastRatio(const QColor& foreground, const QColor& background);

// `colour` darkened on a light background or lightened on a dark one, by as
// little as it takes to reach `ratio`; unchanged when it already does.
QColor legibleOn(const QColor& colour, const QColor& background, double ratio);

class StatusPalette {
public:
    // What normal text needs against its background.
    static constexpr double textContrast = 4.5;

    // The pair's dark member on a dark window, else the light one; texts are
    // made legible on `background` of `palette`.
    explicit StatusPalette(const QPalette& palette, QPalette::ColorRole background = QPalette::Window);

    // Texts are also made legible on `surface`, a second background they may
    // be drawn on (a group box's fill within the window).
    StatusPalette& alsoLegibleOn(const QColor& surface);

    bool isDark() const { return dark_; }
    QColor background() const { return background_; }

    // The colour itself, for bars, rings, dots and bands.
    QColor fill(StatusColour colour) const;
    // The colour for text on the background.
    QColor text(StatusColour colour) const;
    // Text of lesser importance, and of the least, both still legible.
    QColor secondaryText() const;
    QColor tertiaryText() const;

    // The pair's member for an appearance, without a palette.
    static QColor fill(StatusColour colour, bool dark);

private:
    QColor legible(const QColor& colour) const;

    bool dark_;
    QColor background_;
    QColor foreground_;
    std::optional<QColor> surface_;
};

}  // namespace tolvik
