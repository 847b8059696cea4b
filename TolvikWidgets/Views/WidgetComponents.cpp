/*
 * Paints the parts a usage widget is made of and supplies the measurements its layout needs. The
 * painters share a context with the painter, colours, freshness, locale and redaction flag, and
 * send their text through one routine that shrinks, cuts or blanks it to fit. Pure helpers decide
 * fractions, colours and texts, apart from the drawing. The height functions add up the same line
 * heights and spacings that the painters step through, so a change to one side needs the same
 * change on the other. Painters leave pen, brush and font changed, so each drawing step sets what
 * it uses.
 */
#include "TolvikWidgets/Views/WidgetComponents.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

#include "Tolvik/Display/ShownText.h"
#include "Tolvik/Display/StatusPalette.h"
#include "Tolvik/Display/UsageDisplay.h"
#include "Tolvik/Display/UsageTexts.h"
#include "TolvikWidgets/Views/WidgetDataProvider.h"

namespace tolvik {

namespace {

// Below half a percent an arc or a fill would be a speck: the track shows alone.
constexpr double drawingThreshold = 0.005;
// Also the gap between the service name and the percentage in a bar row.
constexpr double headerSpacing = 4;
// Counted in ringLabelHeight() as well as in paintRingLabel().
constexpr double labelLineSpacing = 1;
constexpr double barRowSpacing = 4;
constexpr double barHeight = 6;
constexpr double detailSpacing = 5;
// With its spacing on both sides, a dot takes 5 + 2.5 + 5 = 12.5 of the detail line.
constexpr double detailDotSize = 2.5;
// Shrinking before cutting: a ring's percentage may shrink further than labels.
constexpr double labelMinimumScale = 0.8;
constexpr double percentageMinimumScale = 0.6;

// Sets the size in pixels, which fittedFont() depends on: it scales pixelSize(), and Qt reports -1
// there for a font sized in points.
QFont sizedFont(int pixelSize, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QString periodText(const BillingPeriod& period, const QLocale& locale) {
    return localizedText({period.kind == BillingPeriod::Kind::daily ? "Daily" : "Monthly"}, locale);
}

bool isCurrent(WidgetFreshness freshness) {
    return freshness == WidgetFreshness::current;
}

// The text's font, shrunk as far as `minimumScale` to fit `width`.
QFont fittedFont(const QString& text, const QFont& font, double width, double minimumScale) {
    // A 13 pixel font whose text is 100 wide in a space of 90 scales by 0.9 to 11.7, rounded down
    // to 11. At 200 wide a minimum of 0.8 stops it at 10, and the caller has to cut the rest. A
    // minimum of 1.0 means no shrinking at all.
    const double natural = QFontMetricsF(font).horizontalAdvance(text);
    // The second test covers an empty text in a negative width, which would otherwise divide by
    // zero.
    if (natural <= width || natural <= 0) return font;
    const double scale = std::max(minimumScale, width / natural);
    QFont shrunk = font;
    shrunk.setPixelSize(std::max(1, int(std::floor(font.pixelSize() * scale))));
    return shrunk;
}

// One line of text in `rect`: shrunk down to `minimumScale`, then cut. A
// redacted text is a rounded block of the text's width.
void drawLine(PaintContext& context, const QRectF& rect, const QString& text, const QFont& font,
              const QColor& color, Qt::Alignment alignment, double minimumScale = 1.0,
              Qt::TextElideMode elide = Qt::ElideRight) {
    QPainter& painter = context.painter;
    // Shrinking comes before cutting, so the text is elided with the metrics of the font it is
    // drawn in.
    const QFont used = fittedFont(text, font, rect.width(), minimumScale);
    const QFontMetricsF metrics(used);
    const QString shown = metrics.elidedText(text, elide, rect.width());
    // The block is measured from the cut text, so it never exceeds the rectangle, and the text
    // itself is not drawn. Without a centre or right flag it sits at the left.
    if (context.redacted) {
        const double width = std::min(rect.width(), metrics.horizontalAdvance(shown));
        const double height = std::min(rect.height(), metrics.ascent() * 0.9);
        double x = rect.left();
        if (alignment & Qt::AlignHCenter) x = rect.center().x() - width / 2;
        if (alignment & Qt::AlignRight) x = rect.right() - width;
        QRectF block(x, rect.center().y() - height / 2, width, height);
        painter.setPen(Qt::NoPen);
        painter.setBrush(context.style.quaternary);
        painter.drawRoundedRect(block, 3, 3);
        return;
    }
    painter.setFont(used);
    painter.setPen(color);
    painter.drawText(rect, int(alignment | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}

double textWidth(const QString& text, const QFont& font) {
    return QFontMetricsF(font).horizontalAdvance(text);
}

double lineHeight(const QFont& font) {
    // Rounded up to whole pixels; the layout and the painters both build on this value.
    return std::ceil(QFontMetricsF(font).height());
}

// The corner radius is half the height, so a square rectangle comes out as a circle.
void drawCapsule(QPainter& painter, const QRectF& rect, const QColor& color) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
}

}  // namespace

std::optional<double> drawnFraction(const WidgetRing& ring) {
    auto fraction = ring.item.fraction();
    // NaN needs its own test because comparing it with the threshold is false and would let it
    // through. Negative values fall below the threshold and draw nothing.
    if (!fraction || std::isnan(*fraction) || *fraction < drawingThreshold) return std::nullopt;
    // Usage beyond the quota fills the shape once: 1.37 is drawn as 1.0.
    return std::min(*fraction, 1.0);
}

// Unlike the drawn fraction, the value is passed on uncapped, so 1.37 is not reduced to 1 here. A
// missing fraction counts as 0.
QString percentageText(const WidgetRing& ring, const QLocale& locale) {
    return percentText(ring.item.fraction().value_or(0), locale);
}

WidgetColor ringColor(WidgetFreshness freshness, UsageItem::Level level) {
    // Freshness outranks the level: outdated usage is grey even when the quota is exceeded.
    if (!isCurrent(freshness)) return WidgetColor::secondary;
    switch (level) {
        case UsageItem::Level::normal:
            return WidgetColor::green;
        case UsageItem::Level::warning:
            return WidgetColor::orange;
        case UsageItem::Level::exceeded:
            return WidgetColor::red;
    }
    return WidgetColor::green;
}

std::optional<double> barFillWidth(const WidgetRing& ring, double width, double height) {
    auto fraction = drawnFraction(ring);
    if (!fraction) return std::nullopt;
    // The fill is at least as wide as it is high, so its round ends stay whole. In a bar 332 by 6,
    // a fraction of 0.01 would give 3.32 and becomes 6, while 0.5 gives 166.
    return std::max(*fraction * width, height);
}

QStringList barRowDetails(const WidgetRing& ring, const QLocale& locale) {
    const UsageItem& item = ring.item;
    // The order matters: paintUsageBarRow() treats the first entry as the one to cut.
    return {localizedText(metricTitle(item.metric, item.service), locale), usedOfQuotaText(item, locale),
            periodText(item.period, locale)};
}

// The name becomes part of a resource path, ":/widget/" plus the name plus ".svg", so it must
// match an embedded file.
std::optional<QString> headerSymbol(WidgetFreshness freshness) {
    switch (freshness) {
        case WidgetFreshness::current:
            return std::nullopt;
        case WidgetFreshness::stale:
            return QStringLiteral("clock.badge.exclamationmark");
        case WidgetFreshness::needsReauthorization:
            return QStringLiteral("person.crop.circle.badge.exclamationmark");
    }
    return std::nullopt;
}

// Made from the application's font at the first call and then kept, so the application object must
// exist by then. The same holds for the title font.
const QFont& widgetCaptionFont() {
    static const QFont font = sizedFont(11, QFont::Normal);
    return font;
}

const QFont& widgetTitleFont() {
    static const QFont font = sizedFont(13, QFont::Medium);
    return font;
}

// Called with the widget's palette on each paint, so a changed palette shows at the next repaint.
WidgetStyle WidgetStyle::from(const QPalette& palette) {
    const QColor text = palette.color(QPalette::WindowText);
    return {palette.color(QPalette::Window), text, StatusPalette(palette).secondaryText(),
            hierarchicalFill(palette, 4)};
}

QColor WidgetStyle::color(WidgetColor color) const {
    // The status colours in the member of their pair for this background.
    const bool dark = isDarkBackground(background);
    switch (color) {
        case WidgetColor::green:
            return StatusPalette::fill(StatusColour::green, dark);
        case WidgetColor::orange:
            return StatusPalette::fill(StatusColour::orange, dark);
        case WidgetColor::red:
            return StatusPalette::fill(StatusColour::red, dark);
        case WidgetColor::secondary:
            return secondary;
    }
    return secondary;
}

QColor WidgetStyle::textColor(WidgetColor color) const {
    // Text goes through a contrast adjustment against the background; rings and bars use the plain
    // colour.
    return legibleOn(this->color(color), background, StatusPalette::textContrast);
}

// Fixed, unlike the label and row heights, which follow the fonts.
double headerHeight() {
    return 14;
}

// With lines of 16 and 11 pixel captions of 14 this gives 16 + 1 + 14 = 31.
double ringLabelHeight() {
    return lineHeight(widgetTitleFont()) + labelLineSpacing + lineHeight(widgetCaptionFont());
}

// With the same lines this gives 16 + 4 + 6 + 4 + 14 = 44.
double barRowHeight() {
    return lineHeight(widgetTitleFont()) + barRowSpacing + barHeight + barRowSpacing +
           lineHeight(widgetCaptionFont());
}

void paintUsageHeader(PaintContext& context, const QRectF& rect, const WidgetAccountUsage& usage) {
    QPainter& painter = context.painter;
    const QFont& caption = widgetCaptionFont();
    // The free right edge, moved left as parts are placed. In a header 138 wide, a time of 28
    // leaves 106, a symbol of 14 leaves 88, and the name may use 84.
    double right = rect.right();
    // The time keeps its whole width; the name gives way first.
    if (usage.fetchedAt) {
        // The time in seconds is rounded to whole milliseconds, and Qt then gives the clock time
        // in the local time zone.
        const QDateTime fetched =
            QDateTime::fromMSecsSinceEpoch(qint64(std::llround(usage.fetchedAt->unixTime() * 1000)));
        const QString time = context.locale.toString(fetched.time(), QLocale::ShortFormat);
        const double width = std::ceil(textWidth(time, caption));
        drawLine(context, QRectF(right - width, rect.top(), width, rect.height()), time, caption,
                 context.style.secondary, Qt::AlignRight);
        right -= width + headerSpacing;
    }
    if (auto symbol = headerSymbol(context.freshness)) {
        const double size = std::min(rect.height(), lineHeight(caption));
        const QRectF box(right - size, rect.center().y() - size / 2, size, size);
        if (context.redacted) {
            drawCapsule(painter, box, context.style.quaternary);
        } else {
            QSvgRenderer renderer(QStringLiteral(":/widget/") + *symbol + QStringLiteral(".svg"));
            renderer.render(&painter, box);
        }
        right -= size + headerSpacing;
    }
    // The name is cut in the middle, not shrunk, so its beginning and end stay readable.
    if (usage.accountName) {
        // At least the spacer's width stays between the name and what follows.
        const double width = right - headerSpacing - rect.left();
        // Nothing is drawn when the time and symbol have used up the room.
        if (width > 0) {
            QFont nameFont = caption;
            nameFont.setWeight(QFont::Medium);
            drawLine(context, QRectF(rect.left(), rect.top(), width, rect.height()),
                     shownText(QString::fromStdString(*usage.accountName)), nameFont, context.style.secondary,
                     Qt::AlignLeft, 1.0, Qt::ElideMiddle);
        }
    }
}

void paintUsageRing(PaintContext& context, const QRectF& square, const WidgetRing& ring, double lineWidth,
                    const QFont& font) {
    QPainter& painter = context.painter;
    // A stroke is centred on its path, so half its width is taken off each side. For 62 with a
    // stroke of 6 the path is 56 across and the outer edge lands on the square.
    const QRectF circle = square.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(context.style.quaternary, lineWidth, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(circle);
    if (auto fraction = drawnFraction(ring)) {
        // A redacted ring keeps its arc, but the neutral colour hides the level.
        const QColor color = context.redacted ? context.style.secondary
                                              : context.style.color(ringColor(context.freshness, ring.level));
        // A fraction of 0.25 spans 0.25 * 360 * 16 = 1440 units, a quarter turn from the top to
        // the right. The round caps reach a little beyond both ends.
        painter.setPen(QPen(color, lineWidth, Qt::SolidLine, Qt::RoundCap));
        // From the top, clockwise (Qt counts angles anticlockwise in 1/16 degrees).
        painter.drawArc(circle, 90 * 16, -int(std::lround(*fraction * 360 * 16)));
    }
    const QColor textColor = isCurrent(context.freshness) ? context.style.primary : context.style.secondary;
    // The text may use the square within the stroke, 50 wide for a ring of 62, and a 17 pixel font
    // may go down to 10 before the text is cut.
    const QRectF inside = square.adjusted(lineWidth, lineWidth, -lineWidth, -lineWidth);
    drawLine(context, inside, percentageText(ring, context.locale), font, textColor, Qt::AlignHCenter,
             percentageMinimumScale);
}

void paintRingLabel(PaintContext& context, const QRectF& rect, const WidgetRing& ring) {
    const QFont& title = widgetTitleFont();
    const QFont& caption = widgetCaptionFont();
    const double titleHeight = lineHeight(title);
    const QColor nameColor = isCurrent(context.freshness) ? context.style.primary : context.style.secondary;
    // The name is built from its bytes and explicit length, so it need not end in a null
    // character.
    drawLine(context, QRectF(rect.left(), rect.top(), rect.width(), titleHeight),
             QString::fromUtf8(ring.service.name().data(), qsizetype(ring.service.name().size())), title,
             nameColor, Qt::AlignHCenter, labelMinimumScale);
    drawLine(
        context,
        QRectF(rect.left(), rect.top() + titleHeight + labelLineSpacing, rect.width(), lineHeight(caption)),
        localizedText(metricTitle(ring.item.metric, ring.service), context.locale), caption,
        context.style.secondary, Qt::AlignHCenter, labelMinimumScale);
}

void paintUsageBar(PaintContext& context, const QRectF& rect, const WidgetRing& ring) {
    // The track goes first because the fill is painted over it.
    drawCapsule(context.painter, rect, context.style.quaternary);
    if (auto width = barFillWidth(ring, rect.width(), rect.height())) {
        const QColor color = context.redacted ? context.style.secondary
                                              : context.style.color(ringColor(context.freshness, ring.level));
        drawCapsule(context.painter, QRectF(rect.left(), rect.top(), *width, rect.height()), color);
    }
}

void paintUsageBarRow(PaintContext& context, const QRectF& rect, const WidgetRing& ring) {
    const QFont& title = widgetTitleFont();
    const QFont& caption = widgetCaptionFont();
    const double titleHeight = lineHeight(title);
    double y = rect.top();

    // Name and percentage share the title font, so their baselines agree.
    const QString percentage = percentageText(ring, context.locale);
    // Rounded up so that drawLine(), measuring again, finds the text fits and leaves it uncut.
    const double percentageWidth = std::ceil(textWidth(percentage, title));
    const QColor nameColor = isCurrent(context.freshness) ? context.style.primary : context.style.secondary;
    // The name takes what the percentage leaves: in a row 332 wide with a percentage of 40, that
    // is 288.
    drawLine(context, QRectF(rect.left(), y, rect.width() - percentageWidth - headerSpacing, titleHeight),
             QString::fromUtf8(ring.service.name().data(), qsizetype(ring.service.name().size())), title,
             nameColor, Qt::AlignLeft);
    drawLine(context, QRectF(rect.right() - percentageWidth, y, percentageWidth, titleHeight), percentage,
             title, context.style.textColor(ringColor(context.freshness, ring.level)), Qt::AlignRight);
    y += titleHeight + barRowSpacing;

    paintUsageBar(context, QRectF(rect.left(), y, rect.width(), barHeight), ring);
    y += barHeight + barRowSpacing;

    // The value and the period keep their room; the metric title is cut first.
    const QStringList details = barRowDetails(ring, context.locale);
    const double height = lineHeight(caption);
    // Room for everything after the title. A value of 120 and a period of 50 need 12.5 + 120 +
    // 12.5 + 50 = 195, so in a row of 332 the title may take 137.
    double others = 0;
    for (qsizetype i = 1; i < details.size(); ++i)
        others += detailSpacing + detailDotSize + detailSpacing + std::ceil(textWidth(details[i], caption));
    double x = rect.left();
    for (qsizetype i = 0; i < details.size(); ++i) {
        if (i > 0) {
            x += detailSpacing;
            // Centred on the line's height. The dots bypass drawLine(), so they appear in a
            // redacted row too.
            const QRectF dot(x, y + height / 2 - detailDotSize / 2, detailDotSize, detailDotSize);
            QPainter& painter = context.painter;
            painter.setPen(Qt::NoPen);
            painter.setBrush(context.style.secondary);
            painter.drawEllipse(dot);
            x += detailDotSize + detailSpacing;
        }
        const double natural = std::ceil(textWidth(details[i], caption));
        // A title shorter than its room takes its natural width and the rest follows directly
        // behind it. Later parts are held to the row's right edge, which matters when even they do
        // not fit.
        const double width =
            i == 0 ? std::clamp(rect.width() - others, 0.0, natural) : std::min(natural, rect.right() - x);
        if (width > 0)
            drawLine(context, QRectF(x, y, width, height), details[i], caption, context.style.secondary,
                     Qt::AlignLeft);
        x += width;
    }
}

}  // namespace tolvik
