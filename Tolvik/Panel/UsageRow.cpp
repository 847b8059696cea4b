/*
 * Shows one usage item either as a full row of title, value, bar, status and figure, or as a small
 * ring. usageStatus() picks the colour for both, so they agree about the same item. The widgets
 * are built once and setItem() refills them, so a new reading needs no new row. The bar and the
 * ring only store what they are given and draw it in paintEvent().
 */
#include "Tolvik/Panel/UsageRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/StatusPalette.h"
#include "Tolvik/Display/UsageDisplay.h"
#include "Tolvik/Display/UsageTexts.h"
#include "TolvikCore/Usage/Calendar.h"

namespace tolvik {

// An exceeded item is blue when use beyond the quota is billed and red when it is not. The return
// after the switch covers a value outside the named levels.
StatusColour usageStatus(const UsageItem& item) {
    switch (item.level()) {
        case UsageItem::Level::exceeded:
            return item.isBilledBeyondQuota ? StatusColour::blue : StatusColour::red;
        case UsageItem::Level::warning:
            return StatusColour::yellow;
        case UsageItem::Level::normal:
            return StatusColour::green;
    }
    return StatusColour::green;
}

QColor usageColor(const UsageItem& item, bool dark) {
    return StatusPalette::fill(usageStatus(item), dark);
}

QString usageValueText(const UsageItem& item, const QLocale& locale) {
    // All conditions must hold: stream storage with a quota, or with any use, gets the ordinary
    // text.
    if (item.service == UsageService::stream && item.metric == "storage" && !item.quota && item.used == 0)
        return qtr("No storage purchased");
    return usedOfQuotaText(item, locale);
}

UsageBar::UsageBar(double fraction, QColor color, double scale, QWidget* parent)
    : QWidget(parent), fraction_(fraction), color_(color), scale_(scale) {
    setFixedHeight(PanelStyle(scale).length(6));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void UsageBar::setFill(double fraction, QColor color) {
    // Skips the repaint when nothing changed. The fraction is stored as given and limited only in
    // fillWidth().
    if (fraction == fraction_ && color == color_) return;
    fraction_ = fraction;
    color_ = color;
    update();
}

double UsageBar::fillWidth() const {
    const double w = width();
    const double share = std::isfinite(fraction_) ? std::clamp(fraction_, 0.0, 1.0) : 0.0;
    // At scale 1 and a width of 200, a fraction of 0.25 gives 50, 1.3 gives 200, and 0.01 gives 2,
    // raised to the minimum of 4 so that a stub stays visible. Non-finite fractions count as 0;
    // they are tested first because std::clamp would let NaN through.
    return std::max(w * share, 4 * scale_);
}

void UsageBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double h = height();
    painter.setBrush(hierarchicalFill(palette(), 4));
    painter.drawRoundedRect(QRectF(0, 0, width(), h), h / 2, h / 2);
    // The gradient spans the filled part, not the whole bar, so the plain colour is reached at the
    // tip of the fill however short it is.
    QLinearGradient gradient(0, 0, fillWidth(), 0);
    gradient.setColorAt(0, color_.lighter(115));
    gradient.setColorAt(1, color_);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(0, 0, fillWidth(), h), h / 2, h / 2);
}

UsageRing::UsageRing(const UsageItem& item, double scale, QWidget* parent) : QWidget(parent), scale_(scale) {
    const int side = PanelStyle(scale).length(14);
    setFixedSize(side, side);
    setItem(item);
}

void UsageRing::setItem(const UsageItem& item) {
    // A missing fraction counts as 0. The lower limit of 0.02 still draws an arc of 7.2 degrees,
    // and anything above 1 is a full circle.
    arc_ = std::clamp(item.fraction().value_or(0), 0.02, 1.0);
    // The status is stored rather than a colour, so each paint takes the shade from the palette of
    // that moment.
    status_ = usageStatus(item);
    update();
}

void UsageRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double line = 2.5 * scale_;
    // A pen draws half its width to either side of the line, so the circle is inset by half the
    // width to avoid clipping. With a line of 2.5 in a 14-pixel square, the inset is 1.25 and the
    // circle measures 11.5.
    const QRectF circle = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    QPen track(hierarchicalFill(palette(), 4), line, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(track);
    painter.drawEllipse(circle);
    // Drawn over the track, starting at twelve o'clock; the negative span makes it run clockwise.
    // For arc_ = 0.25 the span is -1440 sixteenths, a quarter turn that ends at three o'clock.
    QPen arc(StatusPalette(palette()).fill(status_), line, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // Qt counts angles counter-clockwise from three o'clock in 1/16 degrees.
    painter.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(arc_ * 360 * 16)));
}

UsageRow::UsageRow(const UsageItem& item, double scale, QWidget* parent, Date now)
    : QWidget(parent), scale_(scale) {
    const PanelStyle style(scale);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(style.length(4));

    auto* titleLine = new QHBoxLayout;
    title_ = new QLabel(this);
    title_->setFont(style.font(TextStyle::callout));
    titleLine->addWidget(title_);
    titleLine->addStretch();
    value_ = new QLabel(this);
    QFont caption = style.font(TextStyle::caption);
    caption.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    value_->setFont(caption);
    titleLine->addWidget(value_);
    layout->addLayout(titleLine);

    // Empty and without a valid colour until setItem() at the end of the constructor fills it.
    bar_ = new UsageBar(0, QColor(), scale, this);
    layout->addWidget(bar_);

    footer_ = new QWidget(this);
    auto* footer = new QHBoxLayout(footer_);
    footer->setContentsMargins(0, 0, 0, 0);
    const QFont caption2 = style.font(TextStyle::caption2);
    status_ = new QLabel(footer_);
    status_->setFont(caption2);
    // A long status wraps at a large text size rather than widening the tab.
    status_->setWordWrap(true);
    figure_ = new QLabel(footer_);
    figure_->setFont(caption2);
    footer->addWidget(status_, 1);
    footer->addWidget(figure_, 0, Qt::AlignRight | Qt::AlignTop);
    layout->addWidget(footer_);
    setItem(item, now);
}

// Sets or hides every part again, so nothing of the previous item stays visible. `now` matters
// only for the reset text.
void UsageRow::setItem(const UsageItem& item, Date now) {
    const QLocale locale;
    const StatusPalette colours(palette());
    title_->setText(qtr(metricTitle(item.metric, item.service).key.c_str()));
    value_->setText(usageValueText(item, locale));
    setTextColor(value_, colours.secondaryText());

    const auto fraction = item.fraction();
    bar_->setVisible(fraction.has_value());
    // Without a fraction the bar is hidden and keeps its old fill, which is not seen.
    if (fraction) bar_->setFill(*fraction, colours.fill(usageStatus(item)));

    QString status;
    QColor statusColour;
    // The order of the cases matters: an item in overage gets the charge text even if its level is
    // exceeded as well, and the reset time appears only when neither applies.
    if (item.isOverage()) {
        status = qtr("Over the free allowance, estimated charge");
        statusColour = colours.secondaryText();
    } else if (item.level() == UsageItem::Level::exceeded) {
        status = qtr("Limit reached");
        statusColour = colours.text(StatusColour::red);
    } else if (item.resets()) {
        status = toQString(item.period.resetDescription(now, Calendar::current()));
        statusColour = colours.tertiaryText();
    }
    status_->setText(status);
    // The colour stays invalid when no case applied; the label is then empty and hidden below.
    if (statusColour.isValid()) setTextColor(status_, statusColour);

    QString figure;
    QString figureTip;
    if (item.quota) {
        if (item.isOverage()) {
            // With a quota of 100 and 130 used, the overage is 30. The figure is the estimated
            // cost when a unit price and a cost are known, else the amount with a plus sign; the
            // tooltip gives the amount in both cases.
            const double overage = item.used - *item.quota;
            const QString overageText = QStringLiteral("+") + formattedUsageValue(overage, item.unit, locale);
            const auto cost = item.estimatedOverageCost();
            figure = item.overageUnitPrice && cost ? overageEstimateText(*cost) : overageText;
            figureTip = qtr("+%s", {formattedUsageValue(overage, item.unit, locale)});
            setTextColor(figure_, colours.text(StatusColour::blue));
        } else if (*item.quota > 0 && fraction) {
            figure = percentText(*fraction, locale);
            // The bar keeps the item's own colour; the figure is text and
            // takes the legible shade of it.
            setTextColor(figure_, colours.text(usageStatus(item)));
        }
    }
    figure_->setText(figure);
    // Empty except for an overage, which also clears the tooltip of an earlier item.
    figure_->setToolTip(figureTip);
    status_->setVisible(!status.isEmpty());
    figure_->setVisible(!figure.isEmpty());
    // Judged by the texts and not by isVisible(), which is false for children of a row not yet
    // shown. Hiding the whole footer also removes the spacing above it.
    footer_->setVisible(!status.isEmpty() || !figure.isEmpty());
}

// This and the following getters read the labels back, so they return the last text set even while
// the label is hidden.
QString UsageRow::valueText() const {
    return value_->text();
}
QString UsageRow::statusText() const {
    return status_->text();
}
QString UsageRow::figureText() const {
    return figure_->text();
}
QString UsageRow::figureToolTip() const {
    return figure_->toolTip();
}

}  // namespace tolvik
