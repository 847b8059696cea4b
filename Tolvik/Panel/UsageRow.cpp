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

#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/UsageDisplay.h"
#include "Tolvik/Display/UsageTexts.h"
#include "Tolvik/Panel/PanelStyle.h"
#include "TolvikCore/Usage/Calendar.h"

namespace tolvik {

namespace {
const QColor green(52, 199, 89);
const QColor yellow(255, 204, 0);
const QColor red(255, 59, 48);
const QColor blue(0, 122, 255);

QColor quaternary(const QPalette& palette) {
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.12);
    return color;
}
}  // namespace

QColor usageColor(const UsageItem& item) {
    switch (item.level()) {
        case UsageItem::Level::exceeded:
            return item.isBilledBeyondQuota ? blue : red;
        case UsageItem::Level::warning:
            return yellow;
        case UsageItem::Level::normal:
            return green;
    }
    return green;
}

QString usageValueText(const UsageItem& item, const QLocale& locale) {
    if (item.service == UsageService::stream && item.metric == "storage" && !item.quota && item.used == 0)
        return qtr("No storage purchased");
    return usedOfQuotaText(item, locale);
}

UsageBar::UsageBar(double fraction, QColor color, double scale, QWidget* parent)
    : QWidget(parent), fraction_(fraction), color_(color), scale_(scale) {
    setFixedHeight(PanelStyle(scale).length(6));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

double UsageBar::fillWidth() const {
    const double w = width();
    const double share = std::isfinite(fraction_) ? std::clamp(fraction_, 0.0, 1.0) : 0.0;
    return std::max(w * share, 4 * scale_);
}

void UsageBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double h = height();
    painter.setBrush(quaternary(palette()));
    painter.drawRoundedRect(QRectF(0, 0, width(), h), h / 2, h / 2);
    QLinearGradient gradient(0, 0, fillWidth(), 0);
    gradient.setColorAt(0, color_.lighter(115));
    gradient.setColorAt(1, color_);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(0, 0, fillWidth(), h), h / 2, h / 2);
}

UsageRing::UsageRing(const UsageItem& item, double scale, QWidget* parent)
    : QWidget(parent),
      arc_(std::clamp(item.fraction().value_or(0), 0.02, 1.0)),
      color_(usageColor(item)),
      scale_(scale) {
    const int side = PanelStyle(scale).length(14);
    setFixedSize(side, side);
}

void UsageRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double line = 2.5 * scale_;
    const QRectF circle = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    QPen track(quaternary(palette()), line, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(track);
    painter.drawEllipse(circle);
    QPen arc(color_, line, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // Qt counts angles counter-clockwise from three o'clock in 1/16 degrees.
    painter.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(arc_ * 360 * 16)));
}

UsageRow::UsageRow(const UsageItem& item, double scale, QWidget* parent) : QWidget(parent) {
    const PanelStyle style(scale);
    const QLocale locale;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(style.length(4));

    auto* titleLine = new QHBoxLayout;
    auto* title = new QLabel(qtr(metricTitle(item.metric, item.service).key.c_str()), this);
    title->setFont(style.font(TextStyle::callout));
    titleLine->addWidget(title);
    titleLine->addStretch();
    value_ = new QLabel(usageValueText(item, locale), this);
    QFont caption = style.font(TextStyle::caption);
    caption.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    value_->setFont(caption);
    setTextColor(value_, PanelColors::secondaryText(palette()));
    titleLine->addWidget(value_);
    layout->addLayout(titleLine);

    const auto fraction = item.fraction();
    if (fraction) {
        bar_ = new UsageBar(*fraction, usageColor(item), scale, this);
        layout->addWidget(bar_);
    }

    auto* footer = new QHBoxLayout;
    const QFont caption2 = style.font(TextStyle::caption2);
    status_ = new QLabel(this);
    status_->setFont(caption2);
    figure_ = new QLabel(this);
    figure_->setFont(caption2);
    QColor tertiary = palette().color(QPalette::WindowText);
    tertiary.setAlphaF(0.45);
    if (item.isOverage()) {
        status_->setText(qtr("Over the free allowance, estimated charge"));
        setTextColor(status_, PanelColors::secondaryText(palette()));
    } else if (item.level() == UsageItem::Level::exceeded) {
        status_->setText(qtr("Limit reached"));
        setTextColor(status_, red);
    } else if (item.resets()) {
        status_->setText(toQString(item.period.resetDescription(Date::now(), Calendar::current())));
        setTextColor(status_, tertiary);
    }
    if (item.quota) {
        if (item.isOverage()) {
            const double overage = item.used - *item.quota;
            const QString overageText = QStringLiteral("+") + formattedUsageValue(overage, item.unit, locale);
            const auto cost = item.estimatedOverageCost();
            figure_->setText(item.overageUnitPrice && cost ? overageEstimateText(*cost) : overageText);
            figure_->setToolTip(qtr("+%s", {formattedUsageValue(overage, item.unit, locale)}));
            setTextColor(figure_, blue);
        } else if (*item.quota > 0 && fraction) {
            figure_->setText(percentText(*fraction, locale));
            setTextColor(figure_, usageColor(item));
        }
    }
    status_->setVisible(!status_->text().isEmpty());
    figure_->setVisible(!figure_->text().isEmpty());
    if (status_->isVisibleTo(this) || figure_->isVisibleTo(this)) {
        footer->addWidget(status_);
        footer->addStretch();
        footer->addWidget(figure_);
        layout->addLayout(footer);
    } else {
        delete footer;
    }
}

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
