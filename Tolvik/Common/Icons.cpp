/*
 * Finds icons by symbol name, asking the icon theme first and falling back to SVG artwork in the
 * program's resources. The artwork sits behind an icon engine that keeps the SVG source and
 * renders it on each paint, which lets its grey follow the palette. Icons for selected rows are
 * different: they are made of finished pixmaps, a normal and a white one for each pixel ratio.
 */
#include "Tolvik/Common/Icons.h"

#include "Tolvik/Display/StatusPalette.h"

#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QSvgRenderer>
#include <array>

namespace tolvik {

namespace {

// The symbol is both the lookup key and the base name of the SVG resource, so a new entry needs
// artwork under that name to show without a theme. Several symbols may share a theme name, but a
// symbol listed twice would only ever use its first entry.
struct SymbolName {
    std::string_view symbol;
    const char* themeName;  // freedesktop icon naming specification
};

// One table for every symbol the views use.
constexpr std::array symbolNames{
    SymbolName{"gearshape", "preferences-system"},
    SymbolName{"eye", "view-visible"},
    SymbolName{"calendar", "x-office-calendar"},
    SymbolName{"exclamationmark.triangle.fill", "dialog-warning"},
    SymbolName{"exclamationmark.triangle", "dialog-warning"},
    SymbolName{"pause.circle", "media-playback-pause"},
    SymbolName{"doc.text.magnifyingglass", "edit-find"},
    SymbolName{"chevron.right", "go-next"},
    SymbolName{"chevron.left", "go-previous"},
    SymbolName{"checkmark.circle.fill", "emblem-ok"},
    SymbolName{"bell.slash", "notifications-disabled"},
    SymbolName{"bell", "preferences-desktop-notification-bell"},
    // No freedesktop name stands for a number sign.
    SymbolName{"number", "tolvik-number"},
    SymbolName{"bell.badge", "preferences-desktop-notification"},
    SymbolName{"arrow.up.forward.square", "internet-web-browser"},
    SymbolName{"slash.circle.fill", "process-stop"},
    SymbolName{"server.rack", "network-server"},
    SymbolName{"person.badge.key", "dialog-password"},
    SymbolName{"clock.badge.exclamationmark", "appointment-missed"},
    SymbolName{"clock.fill", "appointment-soon"},
    SymbolName{"clock", "appointment-soon"},
    SymbolName{"circle.dashed", "content-loading"},
    SymbolName{"building.2", "go-home"},
    SymbolName{"xmark.octagon.fill", "dialog-error"},
    SymbolName{"questionmark.circle", "help-about"},
    SymbolName{"person.crop.circle.badge.exclamationmark", "avatar-default"},
    SymbolName{"person.crop.circle", "avatar-default"},
    SymbolName{"person.2", "system-users"},
    SymbolName{"line.3.horizontal", "open-menu"},
    SymbolName{"hammer.circle.fill", "applications-development"},
    SymbolName{"doc.on.doc", "edit-copy"},
    SymbolName{"arrow.down.circle", "software-update-available"},
    SymbolName{"arrow.down", "go-down"},
    SymbolName{"arrow.clockwise", "view-refresh"},
    SymbolName{"app.connected.to.app.below.fill", "network-wired"},
    SymbolName{"xmark", "window-close"},
    SymbolName{"power", "system-shutdown"},
    SymbolName{"checkmark", "object-select"},
    // No freedesktop name stands for a payment card: our artwork everywhere.
    SymbolName{"creditcard", "tolvik-creditcard"},
};

// The grey our one-colour artwork is drawn in. It reads well on a light
// window and poorly on a dark one, so there it is swapped for the palette's
// own secondary text colour; coloured artwork (logos, badges) is left as drawn.
constexpr char artworkGrey[] = "#6e6e73";

// The grey is replaced as text, so artwork that should follow the palette must spell it exactly as
// in artworkGrey, lower case included. QColor::name gives the same "#rrggbb" form, which keeps the
// SVG valid. The replacement works on a copy; the engine's source stays as loaded for the next
// palette.
QByteArray artworkFor(const QByteArray& svg, const QPalette& palette) {
    const StatusPalette colours(palette);
    if (!colours.isDark()) return svg;
    QByteArray shown = svg;
    return shown.replace(artworkGrey, colours.secondaryText().name().toLatin1());
}

// Draws our SVG artwork for the application's palette at the time it is
// drawn, so an icon made before a switch to a dark appearance follows it.
class ArtworkIconEngine final : public QIconEngine {
public:
    explicit ArtworkIconEngine(QByteArray svg) : svg_(std::move(svg)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // Parsed anew on each paint, because the palette may have changed since the last one.
        QSvgRenderer renderer(artworkFor(svg_, QGuiApplication::palette()));
        painter->save();
        // Opacity is painter state, so the save and restore around it keep the caller's later
        // drawing from fading too.
        if (mode == QIcon::Disabled) painter->setOpacity(0.35);
        renderer.render(painter, QRectF(rect));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap image(size * scale);
        // A new pixmap's content is undefined until it is filled, and the artwork does not have to
        // cover all of it.
        image.fill(Qt::transparent);
        {
            // A size of 18 at scale 2 gives an image of 36 pixels, painted while its ratio is
            // still 1 so that the rectangle means real pixels. With the ratio set first, the same
            // rectangle would be drawn at twice the size and cut off. The block ends the painter
            // before the image is changed and returned.
            QPainter painter(&image);
            paint(&painter, image.rect(), mode, state);
        }
        image.setDevicePixelRatio(scale);
        return image;
    }

    QIconEngine* clone() const override { return new ArtworkIconEngine(svg_); }
    QString key() const override { return QStringLiteral("tolvik-artwork"); }

private:
    QByteArray svg_;
};

}  // namespace

QIcon bundledIcon(std::string_view name) {
    QFile file(QStringLiteral(":/icons/") + QString::fromUtf8(name.data(), qsizetype(name.size())) +
               QStringLiteral(".svg"));
    // A name without artwork gives a null icon.
    if (!file.open(QIODevice::ReadOnly)) return QIcon();
    // The QIcon takes ownership of the engine.
    return QIcon(new ArtworkIconEngine(file.readAll()));
}

// The pixmaps are drawn here with the palette of the moment, so unlike the artwork's own icon the
// result does not follow a later change and has to be made again.
QIcon withSelectedVariant(const QIcon& icon, int size) {
    QIcon result;
    for (qreal ratio : {1.0, 2.0}) {
        // At a size of 18, the second round asks for 36 pixels, for screens with a ratio of 2.
        QPixmap normal = icon.pixmap(QSize(size, size), ratio);
        QPixmap white = normal;
        QPainter painter(&white);
        // SourceIn keeps the alpha already in the pixmap and takes only the colour from the fill:
        // the shape turns white, soft edges stay soft and the empty part stays transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(white.rect(), Qt::white);
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        result.addPixmap(normal, QIcon::Normal);
        result.addPixmap(white, QIcon::Selected);
    }
    return result;
}

std::vector<std::string_view> knownSymbols() {
    std::vector<std::string_view> names;
    // The views point at string literals, so they stay valid after the vector is gone.
    for (const auto& entry : symbolNames) names.push_back(entry.symbol);
    return names;
}

QIcon symbolIcon(std::string_view symbol) {
    for (const auto& entry : symbolNames) {
        if (entry.symbol != symbol) continue;
        // The artwork is loaded before the theme is asked, so it can also serve as the fallback
        // passed to fromTheme.
        QIcon fallback = bundledIcon(symbol);
        const QString themeName = QString::fromLatin1(entry.themeName);
        if (QIcon::hasThemeIcon(themeName)) return QIcon::fromTheme(themeName, fallback);
        return fallback;
    }
    return {};
}

}  // namespace tolvik
