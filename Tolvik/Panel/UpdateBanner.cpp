/*
 * Stacks a divider on a tinted band that holds a wide update button and a small close button.
 * Neither button hides the banner itself: each acts on the updater, and the updater's change
 * signal sets the visibility. Without an updater the banner stays hidden and its buttons are left
 * unconnected.
 */
#include "Tolvik/Panel/UpdateBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/Updater.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/StatusPalette.h"

namespace tolvik {

namespace {

// A flat button whose whole label area is clickable: icon, title and the rest
// of the band's width.
class BandButton final : public QToolButton {
public:
    // The button has no text or icon of its own; labels in an inner row stand in for them. The
    // title is therefore also set as the accessible name.
    BandButton(const QString& title, const PanelStyle& style, QWidget* parent) : QToolButton(parent) {
        setAutoRaise(true);
        setAccessibleName(title);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(style.length(6));
        const QFont callout = style.font(TextStyle::callout);
        // The icon is a square as high as one line of the title's font.
        const int side = QFontMetrics(callout).height();
        auto* icon = new QLabel(this);
        icon->setPixmap(
            withTint(symbolIcon("arrow.down.circle"), PanelColors::accent(palette())).pixmap(side, side));
        auto* text = new QLabel(title, this);
        text->setFont(callout);
        for (QLabel* label : {icon, text}) {
            // Presses and hovering pass through the labels to the button beneath them.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(label);
        }
        row->addStretch(1);
    }

    // QToolButton would measure its own text and icon, both unset here, so the sizes come from the
    // inner row instead.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

private:
    // SourceIn keeps the icon's transparency and replaces its colour, which turns the glyph into a
    // silhouette in `colour`. It is tinted at a nominal 64 by 64 and scaled down by the caller's
    // pixmap().
    static QIcon withTint(const QIcon& icon, const QColor& colour) {
        QPixmap pixmap = icon.pixmap(64, 64);
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), colour);
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        return QIcon(pixmap);
    }
};

}  // namespace

UpdateBanner::UpdateBanner(const ViewContext& context, QWidget* parent) : QWidget(parent) {
    const PanelStyle style(context);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(panelDivider(this));

    auto* band = new QWidget(this);
    band->setAutoFillBackground(true);
    QPalette bandPalette = band->palette();
    const QColor window = bandPalette.color(QPalette::Window);
    const QColor accent = PanelColors::accent(bandPalette);
    // The accent at 8 % over the panel's own background: an opaque fill, so the
    // band looks the same whatever is drawn behind the popover.
    constexpr double tint = 0.08;
    bandPalette.setColor(QPalette::Window, mix(window, accent, tint));
    band->setPalette(bandPalette);
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(style.margins(12, 8));
    row->setSpacing(style.length(6));
    update_ = new BandButton(qtr("Update Available…"), style, band);
    row->addWidget(update_, 1);

    auto* close = new QToolButton(band);
    close->setAutoRaise(true);
    close->setToolTip(qtr("Close"));
    close->setAccessibleName(qtr("Close"));
    const int side = style.length(16);
    close->setFixedSize(side, side);
    // Three quarters of the line height in whole numbers: a height of 16 gives 12, and 15 gives
    // 11.
    const int glyph = QFontMetrics(style.font(TextStyle::caption, QFont::DemiBold)).height() * 3 / 4;
    close->setIcon(symbolIcon("xmark"));
    close->setIconSize(QSize(glyph, glyph));
    close_ = close;
    row->addWidget(close_, 0, Qt::AlignVCenter);
    column->addWidget(band);

    // The click handlers keep this guarded pointer and test it on each click, since the updater
    // may be destroyed before the banner.
    QPointer<Updater> updater = context.updater;
    // The signal reports changes only, so the state at construction has to be read here.
    setVisible(updater && updater->hasPendingUpdate());
    if (!updater) return;
    connect(updater, &Updater::hasPendingUpdateChanged, this, [this](bool pending) { setVisible(pending); });
    // Leaves the pending flag alone, so the banner stays up until the updater clears it.
    connect(update_, &QAbstractButton::clicked, this, [updater] {
        if (updater) updater->checkForUpdates();
    });
    // Clearing the flag is what closes the banner, by way of hasPendingUpdateChanged.
    connect(close_, &QAbstractButton::clicked, this, [updater] {
        if (updater && updater->hasPendingUpdate()) updater->setHasPendingUpdate(false);
    });
}

}  // namespace tolvik
