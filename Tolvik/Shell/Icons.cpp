/*
 * Turns the symbol names used by the views into icons, preferring the desktop's icon theme and
 * falling back to SVG artwork in the Qt resources. symbolIcon finds the symbol in a constant
 * table, builds the bundled icon from it, then asks the theme for the paired name. A symbol
 * outside the table gives a null icon. withSelectedVariant is independent of the table and adds a
 * white copy of any icon for selected items.
 */
#include "Tolvik/Shell/Icons.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <array>

namespace tolvik {

namespace {

// The symbol doubles as the base name of the bundled SVG, so changing one here means renaming its
// resource too.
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

}  // namespace

QIcon bundledIcon(std::string_view name) {
    // A string_view need not end in a null character, so the length is passed along; "eye" gives
    // ":/icons/eye.svg".
    const QString path = QStringLiteral(":/icons/") + QString::fromUtf8(name.data(), qsizetype(name.size())) +
                         QStringLiteral(".svg");
    // A QIcon made from a missing file can still be non-null, so the check lets callers rely on
    // isNull().
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

QIcon withSelectedVariant(const QIcon& icon, int size) {
    QIcon result;
    // One pair of pixmaps for each density: size 16 asks for 16 pixels, then 32.
    for (qreal ratio : {1.0, 2.0}) {
        QPixmap normal = icon.pixmap(QSize(size, size), ratio);
        QPixmap white = normal;
        QPainter painter(&white);
        // SourceIn keeps the alpha already in the pixmap and replaces only its colour, so soft
        // edges survive in the white copy.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(white.rect(), Qt::white);
        // Painting ends before the icon takes the pixmap, so it receives the finished picture.
        painter.end();
        result.addPixmap(normal, QIcon::Normal);
        result.addPixmap(white, QIcon::Selected);
    }
    return result;
}

// The names come in table order and point at string literals, so they stay valid after the vector
// is gone.
std::vector<std::string_view> knownSymbols() {
    std::vector<std::string_view> names;
    for (const auto& entry : symbolNames) names.push_back(entry.symbol);
    return names;
}

QIcon symbolIcon(std::string_view symbol) {
    for (const auto& entry : symbolNames) {
        if (entry.symbol != symbol) continue;
        // Built from the symbol, not the theme name: "clock" and "clock.fill" share
        // "appointment-soon" but fall back to separate files.
        QIcon fallback = bundledIcon(symbol);
        const QString themeName = QString::fromLatin1(entry.themeName);
        if (QIcon::hasThemeIcon(themeName)) return QIcon::fromTheme(themeName, fallback);
        return fallback;
    }
    return {};
}

}  // namespace tolvik
