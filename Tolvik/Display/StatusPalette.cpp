/*
 * Picks status colours for a light or dark window and shifts text colours until they stand out
 * from what they are drawn on. The constructor takes the window's darkness, the background and the
 * foreground from a QPalette. Fills come straight from the colour table, while texts pass through
 * legible(), which applies legibleOn() to the background and to the extra surface, if one is set.
 * That surface counts only for texts asked for after alsoLegibleOn().
 */
#include "Tolvik/Display/StatusPalette.h"

#include <algorithm>
#include <cmath>

namespace tolvik {

namespace {

// Turns an sRGB channel (0 to 1) into linear light, because the weights in luminance() hold only
// for linear values.
double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour) {
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

struct Pair {
    QColor light;
    QColor dark;
};

Pair pair(StatusColour colour) {
    switch (colour) {
        case StatusColour::green:
            return {QColor(52, 199, 89), QColor(48, 209, 88)};
        case StatusColour::yellow:
            return {QColor(255, 204, 0), QColor(255, 214, 10)};
        case StatusColour::orange:
            return {QColor(255, 149, 0), QColor(255, 159, 10)};
        case StatusColour::red:
            return {QColor(255, 59, 48), QColor(255, 69, 58)};
        case StatusColour::blue:
            break;
    }
    return {QColor(0, 122, 255), QColor(10, 132, 255)};
}

}  // namespace

QColor mix(const QColor& from, const QColor& to, double share) {
    const auto channel = [share](double a, double b) { return static_cast<float>(a + (b - a) * share); };
    return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                            channel(from.blueF(), to.blueF()));
}

bool isDarkBackground(const QColor& window) {
    return window.lightnessF() < 0.5;
}

QColor opaqueOver(const QColor& colour, const QColor& background) {
    const QColor base = background.toRgb();
    QColor solid = colour.toRgb();
    // Alpha is read before it is reset to 1 and becomes the share for mix(): black at alpha 0.25
    // over white gives channels of 0.75.
    const double alpha = solid.alphaF();
    solid.setAlphaF(1);
    return mix(base, solid, alpha);
}

QColor withAlpha(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

QColor hierarchicalFill(const QPalette& palette, int level) {
    const QColor text = palette.color(QPalette::WindowText);
    switch (level) {
        case 1:
            return withAlpha(text, 0.85);
        case 2:
            return withAlpha(text, 0.5);
        case 3:
            return withAlpha(text, 0.25);
        case 4:
            return withAlpha(text, 0.11);
        default:
            return withAlpha(text, 0.05);
    }
}

double contrastRatio(const QColor& foreground, const QColor& background) {
    const double a = luminance(opaqueOver(foreground, background));
    const double b = luminance(background.toRgb());
    // The 0.05 keeps a black background from dividing by zero; black against white gives 1.05 /
    // 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor legibleOn(const QColor& colour, const QColor& background, double ratio) {
    const QColor solid = opaqueOver(colour, background);
    if (contrastRatio(solid, background) >= ratio) return solid;
    // Towards whichever end lies further from the background.
    const QColor end = luminance(background.toRgb()) > 0.179 ? QColor(Qt::black) : QColor(Qt::white);
    // Moves in steps of 2% and stops at the first that passes. Step 50 is the end colour itself,
    // which is also the answer when the ratio is out of reach.
    for (int step = 1; step <= 50; ++step) {
        const QColor candidate = mix(solid, end, step / 50.0);
        if (contrastRatio(candidate, background) >= ratio) return candidate;
    }
    return end;
}

StatusPalette::StatusPalette(const QPalette& palette, QPalette::ColorRole background)
    : dark_(isDarkBackground(palette.color(QPalette::Window))),
      background_(palette.color(background)),
      foreground_(palette.color(background == QPalette::Base ? QPalette::Text : QPalette::WindowText)) {}

QColor StatusPalette::fill(StatusColour colour, bool dark) {
    const Pair colours = pair(colour);
    return dark ? colours.dark : colours.light;
}

QColor StatusPalette::fill(StatusColour colour) const {
    return fill(colour, dark_);
}

StatusPalette& StatusPalette::alsoLegibleOn(const QColor& surface) {
    surface_ = surface;
    return *this;
}

QColor StatusPalette::legible(const QColor& colour) const {
    QColor result = legibleOn(colour, background_, textContrast);
    // Both backgrounds lie on the same side (a surface is a shade of the
    // window), so reaching one never costs the other its contrast; each pass
    // only moves further from both.
    for (int pass = 0; surface_ && pass < 3; ++pass) {
        if (contrastRatio(result, *surface_) >= textContrast &&
            contrastRatio(result, background_) >= textContrast)
            break;
        // The background comes last, so a pass ends on a colour fitted to it; the next pass tests
        // both again, and after the third the result is returned as it stands.
        result = legibleOn(legibleOn(result, *surface_, textContrast), background_, textContrast);
    }
    return result;
}

QColor StatusPalette::text(StatusColour colour) const {
    return legible(fill(colour));
}

QColor StatusPalette::secondaryText() const {
    // The mix is 45% background, and legible() darkens or lightens it again where that is too
    // faint.
    return legible(mix(foreground_, background_, 0.45));
}

QColor StatusPalette::tertiaryText() const {
    return legible(mix(foreground_, background_, 0.55));
}

}  // namespace tolvik
