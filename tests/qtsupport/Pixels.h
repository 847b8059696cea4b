#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cstdlib>

#include "Tolvik/Display/StatusPalette.h"

namespace tolvik::testing {

// The strongest contrast of any pixel of `area` against `background`: that of
// the cores of the glyphs drawn there, what a reader sees of the text.
inline double strongestContrast(const QImage& image, const QRect& area, const QColor& background) {
    double strongest = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            strongest = std::max(strongest, contrastRatio(image.pixelColor(x, y), background));
    return strongest;
}

// The pixels of `area` that have (within rounding) the colour `fill`, as their
// bounding rectangle.
inline QRect areaOf(const QImage& image, const QRect& area, const QColor& fill) {
    QRect found;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - fill.red()) <= 2 && std::abs(pixel.green() - fill.green()) <= 2 &&
                std::abs(pixel.blue() - fill.blue()) <= 2)
                found |= QRect(x, y, 1, 1);
        }
    return found;
}

// The commonest colour of `area`: the background of a line of text.
inline QColor commonestColour(const QImage& image, const QRect& area) {
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
    QRgb commonest = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            commonest = it.key();
        }
    return QColor::fromRgb(commonest);
}

}  // namespace tolvik::testing
