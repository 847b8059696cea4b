/*
 * Draws an activity's status as an SVG symbol recoloured to suit the palette. An activity is
 * reduced to a symbol name and a tint; the tint becomes a palette colour, and paintSymbol turns
 * name and colour into a pixmap that it draws. The widget's own painting goes through the same
 * static functions that other code can call with its own painter. Two stores outlive a call: the
 * SVG sources, kept by name, and the rendered pixmaps in QPixmapCache.
 */
#include "Tolvik/Common/ActivityIcon.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <cmath>

#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Display/StatusPalette.h"

namespace tolvik {

namespace {

// Our artwork colours its glyphs with one colour (besides white marks on
// filled shapes); that colour becomes the tint, so the symbol follows the
// palette instead of the artwork's fixed grey or green.
QByteArray tintedSvg(std::string_view symbol, const QColor& color) {
    // Shared without a lock, so calls must stay on one thread.
    static QHash<QByteArray, QByteArray> sources;
    const QByteArray key(symbol.data(), static_cast<qsizetype>(symbol.size()));
    auto found = sources.find(key);
    if (found == sources.end()) {
        QFile file(QStringLiteral(":/icons/") + QString::fromUtf8(key) + QStringLiteral(".svg"));
        // A file that cannot be opened is remembered as empty and not tried again; its symbol then
        // draws as nothing.
        found = sources.insert(key, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    QString text = QString::fromUtf8(*found);
    // Only six-digit colours are replaced. Lowercase #ffffff is spared, which keeps the white
    // marks white.
    static const QRegularExpression colour(QStringLiteral("#(?!fff\\b|ffffff\\b)[0-9a-fA-F]{6}\\b"));
    text.replace(colour, color.name(QColor::HexRgb));
    return text.toUtf8();
}

}  // namespace

ActivityIcon::ActivityIcon(std::optional<Activity> activity, double size, double scale, QWidget* parent)
    : QWidget(parent), activity_(std::move(activity)), size_(size), scale_(PanelStyle(scale).scale()) {
    // The layout takes the size from sizeHint, which stays constant because size_ and scale_ are
    // set only here.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ActivityIcon::setActivity(std::optional<Activity> activity) {
    // Compared before activity_ is overwritten. update() only schedules the painting, so that
    // already sees the new activity. A change from cancelled to skipped looks the same and
    // repaints nothing.
    if (symbolName(activity) != symbolName(activity_) || tint(activity) != tint(activity_)) update();
    activity_ = std::move(activity);
}

std::string_view ActivityIcon::symbolName(const std::optional<Activity>& activity) {
    if (!activity) return "circle.dashed";
    const Build* build = activity->build();
    if (!build) return "checkmark.circle.fill";
    switch (build->status) {
        case Build::Status::queued:
            return "clock.fill";
        case Build::Status::building:
            return "hammer.circle.fill";
        case Build::Status::succeeded:
            return "checkmark.circle.fill";
        case Build::Status::failed:
            return "xmark.octagon.fill";
        case Build::Status::cancelled:
        case Build::Status::skipped:  // stopped before it ran, like a cancelled one
            break;
    }
    return "slash.circle.fill";
}

ActivityIcon::Tint ActivityIcon::tint(const std::optional<Activity>& activity) {
    if (!activity) return Tint::secondary;
    const Build* build = activity->build();
    if (!build) return Tint::green;
    switch (build->status) {
        case Build::Status::building:
            return Tint::blue;
        case Build::Status::succeeded:
            return Tint::green;
        case Build::Status::failed:
            return Tint::red;
        // Queued shares this tint with cancelled and skipped; only the symbol's shape tells it
        // apart.
        case Build::Status::queued:
        case Build::Status::cancelled:
        case Build::Status::skipped:
            break;
    }
    return Tint::secondary;
}

QColor ActivityIcon::color(Tint tint, const QPalette& palette) {
    switch (tint) {
        // Symbols, not bars: drawn in the legible shades.
        case Tint::green:
            return StatusPalette(palette).text(StatusColour::green);
        case Tint::blue:
            return StatusPalette(palette).text(StatusColour::blue);
        case Tint::red:
            return StatusPalette(palette).text(StatusColour::red);
        case Tint::secondary:
            break;
    }
    // Opaque already: the symbol's tint replaces colours in its artwork.
    return PanelColors::secondaryText(palette);
}

double ActivityIcon::side(double size, double scale) {
    return size * PanelStyle(scale).scale();
}

void ActivityIcon::paint(QPainter& painter, const QRectF& frame, const std::optional<Activity>& activity,
                         const QPalette& palette) {
    paintSymbol(painter, frame, symbolName(activity), color(tint(activity), palette), 0.8 * frame.width());
}

void ActivityIcon::paintSymbol(QPainter& painter, const QRectF& frame, std::string_view symbol,
                               const QColor& color, double symbolSide) {
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounded up so that the pixmap is not coarser than the screen: a side of 14.4 at ratio 1.5 is
    // 21.6, so 22 pixels. At least 1, since a QPainter cannot draw on an empty image.
    const int pixels = std::max(1, static_cast<int>(std::ceil(symbolSide * ratio)));
    // The artwork is drawn opaque; a colour's own transparency is the painter's opacity.
    const QString key = QStringLiteral("tolvik-symbol:%1:%2:%3")
                            .arg(QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())),
                                 color.name(QColor::HexRgb))
                            .arg(pixels);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QSvgRenderer renderer(tintedSvg(symbol, color));
        QPainter imagePainter(&image);
        imagePainter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&imagePainter, QRectF(0, 0, pixels, pixels));
        // The painter must let go of the image before it is moved away.
        imagePainter.end();
        pixmap = QPixmap::fromImage(std::move(image));
        QPixmapCache::insert(key, pixmap);
    }
    // Set after the lookup on this copy, as the same pixel count can serve different ratios.
    pixmap.setDevicePixelRatio(ratio);
    const QRectF target(frame.center().x() - symbolSide / 2, frame.center().y() - symbolSide / 2, symbolSide,
                        symbolSide);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Multiplied, so that a fade already set on the painter still applies.
    painter.setOpacity(painter.opacity() * color.alphaF());
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
    painter.restore();
}

QSize ActivityIcon::sizeHint() const {
    const int length = static_cast<int>(std::lround(side(size_, scale_)));
    return {length, length};
}

void ActivityIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double length = side(size_, scale_);
    // The unrounded side is centred in the widget. A side of 15.4 in a 15-point widget starts at
    // -0.2, but the symbol fills only 0.8 of it and is not cut off.
    const QRectF frame((width() - length) / 2, (height() - length) / 2, length, length);
    paint(painter, frame, activity_, palette());
}

}  // namespace tolvik
