#pragma once

#include <QColor>
#include <QFont>
#include <QLocale>
#include <QPalette>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <optional>

#include "TolvikCore/Usage/WidgetContent.h"

class QPainter;

namespace tolvik {

// What the widget's parts show, decided apart from the painting so it can be
// checked on its own. Sizes are in device-independent pixels.

// The fraction drawn as an arc or a bar fill: capped at 1, and none below half a
// percent (the track alone shows then).
std::optional<double> drawnFraction(const WidgetRing& ring);

// The usage in whole percent of its quota, not capped (1,200%), halves to even
// (0.125 reads 12%), 0% without a quota; grouping from `locale`.
QString percentageText(const WidgetRing& ring, const QLocale& locale);

enum class WidgetColor { green, orange, red, secondary };
// Anything but current data is drawn muted, whatever the level.
WidgetColor ringColor(WidgetFreshness freshness, UsageItem::Level level);

// The bar fill's width: the drawn fraction of the bar, never narrower than a
// circle of the bar's height; none when nothing is drawn.
std::optional<double> barFillWidth(const WidgetRing& ring, double barWidth, double barHeight);

// Metric title, value (with " / " and the quota when there is one) and period of
// a large widget's row, in `locale`.
QStringList barRowDetails(const WidgetRing& ring, const QLocale& locale);

// The header's symbol: none while current.
std::optional<QString> headerSymbol(WidgetFreshness freshness);

// The two shared fonts, made from the application font once per process.
const QFont& widgetCaptionFont();  // 11 px
const QFont& widgetTitleFont();    // 13 px, medium

// Colours of the parts, from the palette the widget is drawn with.
struct WidgetStyle {
    QColor background;
    QColor primary;
    QColor secondary;
    QColor quaternary;

    static WidgetStyle from(const QPalette& palette);
    // For rings, bars and dots.
    QColor color(WidgetColor color) const;
    // For text on the background: the colour in a legible shade.
    QColor textColor(WidgetColor color) const;
};

// How a part is drawn: its freshness, its locale, and whether it stands in for
// content still to come (texts drawn as blocks).
struct PaintContext {
    QPainter& painter;
    const WidgetStyle& style;
    WidgetFreshness freshness;
    QLocale locale;
    bool redacted = false;
};

// Heights the layouts need.
double headerHeight();     // fixed: 14
double ringLabelHeight();  // the two lines under a ring
double barRowHeight();     // title line, bar, detail line

// The parts; each draws into `rect` (the header and the bar row fill its width).
void paintUsageHeader(PaintContext& context, const QRectF& rect, const WidgetAccountUsage& usage);
void paintUsageRing(PaintContext& context, const QRectF& square, const WidgetRing& ring, double lineWidth,
                    const QFont& font);
void paintRingLabel(PaintContext& context, const QRectF& rect, const WidgetRing& ring);
void paintUsageBarRow(PaintContext& context, const QRectF& rect, const WidgetRing& ring);
void paintUsageBar(PaintContext& context, const QRectF& rect, const WidgetRing& ring);

}  // namespace tolvik
