/*
 * Draws a two-segment switch whose selection mirrors the router's tab. A click sends the tab to
 * the router, and follow() then sets the checked state from what the router reports, as it does on
 * the router's tabChanged signal. The buttons hold no selection of their own that counts, so a tab
 * set elsewhere shows here too.
 */
#include "Tolvik/Panel/PopoverTabBar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/PopoverRouter.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/StatusPalette.h"

namespace tolvik {

namespace {

// One segment: its title across the full share of the bar, on a rounded
// rectangle only while selected. Checkable, so that accessibility reports the
// selected one.
class TabButton final : public QAbstractButton {
public:
    TabButton(const QString& title, double scale, QWidget* parent) : QAbstractButton(parent), style_(scale) {
        setText(title);
        setAccessibleName(title);
        setCheckable(true);
        // Exclusivity is kept by follow(), which sets every button; Qt's own grouping would refuse
        // to uncheck the selected one.
        setAutoExclusive(false);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFont(style_.font(TextStyle::callout));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + style_.length(16),
                metrics.height() + 2 * style_.length(4)};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Painted from back to front: the selected fill, the focus ring, then the title, so neither
    // shape covers the text.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 5, 5);
            painter.fillPath(path, hierarchicalFill(palette(), 4));
        }
        if (hasFocus()) {
            painter.setPen(QPen(PanelColors::accent(palette()), 1.5));
            // The inset of 1 keeps the ring inside the widget: half of the 1.5 wide pen, 0.75,
            // falls outside the path.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
        }
        painter.setPen(isChecked() ? palette().color(QPalette::WindowText)
                                   : PanelColors::secondaryText(palette()));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    PanelStyle style_;
};

}  // namespace

// The router is held by reference and must outlive the bar. The last call to follow() is needed
// because tabChanged reports only later changes, not the tab already set.
PopoverTabBar::PopoverTabBar(PopoverRouter& router, double scale, QWidget* parent)
    : QWidget(parent), router_(router) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    const std::array<std::pair<PopoverTab, QString>, 2> tabs{
        std::pair{PopoverTab::usage, qtr("Usage")}, std::pair{PopoverTab::deployments, qtr("Deployments")}};
    for (const auto& [tab, title] : tabs) {
        auto* button = new TabButton(title, scale, this);
        layout->addWidget(button, 1);
        // The tab's enum value is the array index, here and in button() and follow(), so the
        // values must stay 0 and 1 unless the array grows with them.
        buttons_[static_cast<std::size_t>(tab)] = button;
        // Qt toggles a checkable button before it emits clicked, so a click on the selected
        // segment arrives here with that segment already unchecked.
        connect(button, &QAbstractButton::clicked, this, [this, tab = tab] {
            router_.setTab(tab);
            // A click on the selected segment must leave it selected.
            follow(router_.tab());
        });
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&router_, &PopoverRouter::tabChanged, this, &PopoverTabBar::follow);
    follow(router_.tab());
}

QAbstractButton* PopoverTabBar::button(PopoverTab tab) const {
    return buttons_[static_cast<std::size_t>(tab)];
}

void PopoverTabBar::follow(PopoverTab tab) {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setChecked(static_cast<PopoverTab>(i) == tab);
        buttons_[i]->update();
    }
}

void PopoverTabBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The radius 7 equals the segments' radius 5 plus the margin of 2, which makes the outer and
    // inner corners run parallel.
    path.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(path, hierarchicalFill(palette(), 5));
}

}  // namespace tolvik
