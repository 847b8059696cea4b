/*
 * Draws the tray icon from the engine's status and the brightness of the panel. makeMenuBarIcon
 * has renderMenuBarIcon paint one image per pixel ratio: first the glyph, then its recolouring,
 * then the ring and dot if menuBarDotColor gives a colour. The dot has to come last, or the
 * recolouring would cover it too. Only the parsed SVG is kept between calls.
 */
#include "Tolvik/Shell/MenuBarIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>
#include <cstdlib>

#include "Tolvik/Display/StatusPalette.h"

namespace tolvik {

namespace {

constexpr qreal iconPoints = 18;
constexpr qreal glyphPoints = 16;
constexpr qreal dotPoints = 5.5;
constexpr qreal ringPoints = 1.5;

// Loaded on first use and then shared by every drawing.
QSvgRenderer& glyph() {
    static QSvgRenderer renderer(QStringLiteral(":/app/MenuBarIcon.svg"));
    return renderer;
}

}  // namespace

PanelAppearance panelAppearance(const QPalette& palette) {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // The variable is a colon-separated list and whole entries are compared: "ubuntu:GNOME"
    // matches, "GNOME-Classic" alone does not.
    if (desktop &&
        QString::fromUtf8(desktop).split(':').contains(QStringLiteral("GNOME"), Qt::CaseInsensitive))
        return PanelAppearance::dark;
    return isDarkBackground(palette.color(QPalette::Window)) ? PanelAppearance::dark : PanelAppearance::light;
}

QColor menuBarLabelColor(PanelAppearance appearance) {
    return withAlpha(appearance == PanelAppearance::dark ? QColor(Qt::white) : QColor(Qt::black), 0.85);
}

std::optional<QColor> menuBarDotColor(const MenuBarStatus& status, PanelAppearance appearance) {
    const bool dark = appearance == PanelAppearance::dark;
    if (status.hasUnseenFailure) return StatusPalette::fill(StatusColour::red, dark);
    if (status.hasUsageWarning || status.hasCredentialWarning)
        return StatusPalette::fill(StatusColour::orange, dark);
    if (status.isBuilding) return StatusPalette::fill(StatusColour::blue, dark);
    if (status.hasUnseenCompletion) return StatusPalette::fill(StatusColour::green, dark);
    return std::nullopt;
}

QImage renderMenuBarIcon(const MenuBarStatus& status, PanelAppearance appearance, qreal devicePixelRatio) {
    // Fractional ratios round to whole pixels: 18 points at 1.25 is 22.5, which becomes 23.
    const int pixels = qRound(iconPoints * devicePixelRatio);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // From here the painter works in points, so the same coordinates serve every ratio.
    image.setDevicePixelRatio(devicePixelRatio);
    // A new QImage holds undefined pixels, and the SourceIn step below depends on their alpha.
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The glyph sits one point above the bottom edge: (0, 1) in a y-up frame
    // of 18 points is (0, 1) from the top as well.
    glyph().render(&painter, QRectF(0, iconPoints - 1 - glyphPoints, glyphPoints, glyphPoints));
    // Whatever the artwork's colour, its opaque pixels take the label colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, iconPoints, iconPoints), menuBarLabelColor(appearance));

    if (auto dot = menuBarDotColor(status, appearance)) {
        // The dot touches the bottom and right edges; the ring around it
        // reaches past both.
        const QRectF dotRect(iconPoints - dotPoints, iconPoints - dotPoints, dotPoints, dotPoints);
        // Clear erases whatever the shape covers; the brush only has to be opaque. The circle runs
        // from 11 to 19.5 points on both axes and is clipped at 18.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawEllipse(dotRect.adjusted(-ringPoints, -ringPoints, ringPoints, ringPoints));
        // Back to normal painting, or the dot would be erased as well.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setBrush(*dot);
        painter.drawEllipse(dotRect);
    }
    painter.end();
    return image;
}

QIcon makeMenuBarIcon(const MenuBarStatus& status, PanelAppearance appearance) {
    QIcon icon;
    // Gives images of 18, 36 and 54 pixels.
    for (qreal ratio : {1.0, 2.0, 3.0})
        icon.addPixmap(QPixmap::fromImage(renderMenuBarIcon(status, appearance, ratio)));
    return icon;
}

}  // namespace tolvik
