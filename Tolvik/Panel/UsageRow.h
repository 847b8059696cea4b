#pragma once

#include <QColor>
#include <QWidget>

#include "Tolvik/Display/StatusPalette.h"
#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Usage/UsageItem.h"

class QLabel;

namespace tolvik {

// Blue for a billed item past its quota, red for one at its limit, yellow from
// 80 %, green below.
StatusColour usageStatus(const UsageItem& item);
// That colour as bars and rings draw it, in a light or dark appearance.
QColor usageColor(const UsageItem& item, bool dark = false);
// What the row says on the right of its title: "61K / 100K".
QString usageValueText(const UsageItem& item, const QLocale& locale);

// The capsule bar of a row: a track and a fill at least 4 points wide.
class UsageBar final : public QWidget {
    Q_OBJECT
public:
    UsageBar(double fraction, QColor color, double scale, QWidget* parent = nullptr);
    double fillWidth() const;
    void setFill(double fraction, QColor color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_;
    QColor color_;
    double scale_;
};

// The small ring of a collapsed section's fullest usage, starting at the top
// and always showing at least a short arc.
class UsageRing final : public QWidget {
    Q_OBJECT
public:
    UsageRing(const UsageItem& item, double scale, QWidget* parent = nullptr);
    void setItem(const UsageItem& item);
    // The share of the circle drawn: the fraction within 0.02 … 1.
    double arcFraction() const { return arc_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double arc_ = 0.02;
    StatusColour status_ = StatusColour::green;
    double scale_;
};

// One usage: title and value, the bar against its quota, and a footer with
// the reset, the limit or the overage and its figure.
class UsageRow final : public QWidget {
    Q_OBJECT
public:
    // `now` (the engine's clock) words the reset.
    UsageRow(const UsageItem& item, double scale, QWidget* parent, Date now);
    // Shows another state of the usage in the same widgets.
    void setItem(const UsageItem& item, Date now);

    QString valueText() const;
    QString statusText() const;
    QString figureText() const;
    QString figureToolTip() const;
    // The bar, or null when the usage has no fraction to show.
    UsageBar* bar() const { return bar_->isHidden() ? nullptr : bar_; }

private:
    double scale_;
    QLabel* title_ = nullptr;
    QWidget* footer_ = nullptr;
    QLabel* value_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* figure_ = nullptr;
    UsageBar* bar_ = nullptr;
};

}  // namespace tolvik
