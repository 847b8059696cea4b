/*
 * Paints a worker's header by hand and folds a list of ActivityRow children open beneath it.
 * WorkerHeader::make turns the worker into texts and headerGeometry places them; painting, the
 * size hint and the mark's tooltip all take their positions from there. New data arrives through
 * setWorker, setMuted and tick, which compare before they repaint. Folding goes through
 * setExpanded: openness_ runs between 0 and 1, sizeHint adds that share of the history's height,
 * and the history widget exists just while the row is open or closing.
 */
#include "Tolvik/Panel/WorkerRow.h"

#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "Tolvik/Common/ActivityIcon.h"
#include "Tolvik/Common/ActivityTexts.h"
#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/ShownText.h"
#include "Tolvik/Display/StatusPalette.h"
#include "Tolvik/Panel/ActivityRow.h"
#include "Tolvik/Panel/WorkerSummary.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

namespace {

// The fold animation: quick and settling without a bounce, as a stiff,
// well-damped spring does.
constexpr int foldMilliseconds = 220;

struct Fonts {
    QFont name;
    QFont caption;
    QFont caption2;
};

// Every row of a list has the same scale; its fonts are made once.
const Fonts& fontsFor(double scale) {
    // A scale of -1 matches no row, so the first call fills the cache. It holds one entry: a call
    // with another scale overwrites what earlier references point to.
    static double cachedScale = -1;
    static Fonts cached;
    if (scale != cachedScale) {
        const PanelStyle style(scale);
        cached = {style.font(TextStyle::body, QFont::Medium), style.font(TextStyle::caption),
                  style.font(TextStyle::caption2)};
        cachedScale = scale;
    }
    return cached;
}

}  // namespace

// Takes the muting from the caller and not from the worker. Without activity the time stays empty,
// and headerGeometry then leaves its room to the name and summary.
WorkerHeader WorkerHeader::make(const Worker& worker, bool muted, Date now) {
    WorkerHeader header;
    const auto latest = worker.latest();
    header.symbol = ActivityIcon::symbolName(latest);
    header.name = shownText(toQString(worker.name));
    header.muted = muted;
    header.summary = latest ? WorkerSummary{*latest}.text(now) : qtr("No Deployments yet");
    if (const auto at = worker.lastActivityAt()) header.time = elapsedText(*at, now);
    return header;
}

struct WorkerRow::Metrics {
    double s;
    double padH, padV, icon, gap, columnGap, nameGap, minSpacer;
    int nameHeight, captionHeight;
    double markSide, chevronSide;
    int header;
};

WorkerRow::Metrics WorkerRow::metrics() const {
    const Fonts& fonts = fontsFor(scale_);
    Metrics m{};
    m.s = scale_;
    m.padH = 12 * scale_;
    m.padV = 8 * scale_;
    m.icon = ActivityIcon::side(18, scale_);
    m.gap = 10 * scale_;
    m.columnGap = 2 * scale_;
    m.nameGap = 4 * scale_;
    m.minSpacer = 8 * scale_;
    m.nameHeight = QFontMetrics(fonts.name).height();
    m.captionHeight = QFontMetrics(fonts.caption).height();
    const QFontMetricsF caption2(fonts.caption2);
    // The bell fills about 70% of its square: a square a little taller than
    // the name's ascent makes it as tall as the name's capitals. Whole pixels,
    // at whole-pixel places, keep its thin strokes sharp.
    m.markSide = std::round(QFontMetricsF(fonts.name).ascent() * 1.1);
    m.chevronSide = caption2.ascent() * 0.85;
    const double column = m.nameHeight + m.columnGap + m.captionHeight;
    // The taller of icon and text column plus padding, rounded up so nothing is cut. At scale 1,
    // texts of 17 and 14 make a column of 33, and with a lower icon the header is 16 + 33 = 49.
    m.header = static_cast<int>(std::ceil(2 * m.padV + std::max(m.icon, column)));
    return m;
}

// The scale is read back from PanelStyle so that the row's own arithmetic agrees with its fonts.
// The clock is called here already and must be callable. Muting is asked of the engine once; later
// changes come through setMuted.
WorkerRow::WorkerRow(const Worker& worker, EngineFace& engine, PopoverRouter* router,
                     std::shared_ptr<OpenURL> openURL, double scale, std::function<Date()> clock,
                     QWidget* parent)
    : QWidget(parent),
      worker_(worker),
      engine_(engine),
      router_(router),
      openURL_(std::move(openURL)),
      scale_(PanelStyle(scale).scale()),
      clock_(std::move(clock)) {
    // Fixed in height, so a layout gives the row what sizeHint asks; folding works by changing
    // that.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    header_ = WorkerHeader::make(worker_, engine_.isMutedWorker(worker_.id()), clock_());
    setAccessibleName(header_.name);
    setAccessibleDescription(header_.summary);
}

WorkerRow::~WorkerRow() = default;

void WorkerRow::setWorker(const Worker& worker) {
    if (worker == worker_) return;
    worker_ = worker;
    refreshHeader();
    if (history_) syncHistory();
}

void WorkerRow::setMuted(bool muted) {
    if (muted == header_.muted) return;
    header_.muted = muted;
    update(headerRect());
}

// Runs at each tick, so it compares first and sets the accessible texts just when they differ; a
// change in the time alone repaints the header and no more.
void WorkerRow::refreshHeader() {
    WorkerHeader header = WorkerHeader::make(worker_, header_.muted, clock_());
    if (header == header_) return;
    if (header.name != header_.name) setAccessibleName(header.name);
    if (header.summary != header_.summary) setAccessibleDescription(header.summary);
    header_ = std::move(header);
    update(headerRect());
}

void WorkerRow::tick() {
    refreshHeader();
    if (!history_) return;
    const Date now = clock_();
    for (ActivityRow* row : activityRows()) row->tick(now);
}

void WorkerRow::setHighlightedActivityID(std::optional<std::string> activityID) {
    if (activityID == highlightedActivityID_) {
        // The same id given again still opens the row if it has been folded since.
        if (activityID && !expanded_) setExpanded(true, false);
        return;
    }
    // Stored before opening, because syncHistory reads it for the rows it creates. The loop then
    // covers rows that existed already, including the one that loses its highlight. Clearing the
    // id doesn't fold the row.
    highlightedActivityID_ = std::move(activityID);
    if (highlightedActivityID_ && !expanded_) setExpanded(true, false);
    for (ActivityRow* row : activityRows())
        row->setHighlighted(highlightedActivityID_ && row->activityID() == *highlightedActivityID_);
}

void WorkerRow::toggle() {
    setExpanded(!expanded_, true);
}

// Asking for the present state does nothing unless a fold is under way; then an animated call
// starts anew towards the same end and a plain one jumps there.
void WorkerRow::setExpanded(bool expanded, bool animated) {
    if (expanded == expanded_ && !(animation_ && animation_->state() == QAbstractAnimation::Running)) return;
    expanded_ = expanded;
    // Built before the first frame, since sizeHint needs its height. When closing, it stays until
    // the animation has finished, so there's something to fold.
    if (expanded_) syncHistory();
    const double target = expanded_ ? 1.0 : 0.0;
    // Stopping midway doesn't emit finished, so reversing a fold drops no history, and openness_
    // stays where it was.
    if (animation_) animation_->stop();
    if (!animated) {
        openness_ = target;
        if (!expanded_) dropHistory();
        updateGeometry();
        update();
        return;
    }
    if (!animation_) {
        animation_ = new QVariantAnimation(this);
        animation_->setDuration(foldMilliseconds);
        animation_->setEasingCurve(QEasingCurve::OutCubic);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            openness_ = value.toDouble();
            updateGeometry();
            update();
        });
        connect(animation_, &QVariantAnimation::finished, this, [this] {
            // Opening finishes here as well and must keep its history.
            if (expanded_) return;
            dropHistory();
            updateGeometry();
        });
    }
    // Starts from where the fold is: reversed at 0.6 it runs from 0.6 to 0, without a jump.
    animation_->setStartValue(openness_);
    animation_->setEndValue(target);
    animation_->start();
}

void WorkerRow::dropHistory() {
    // Folded entries are taken down: their detail lines stop following the clock.
    if (!history_) return;
    // Hidden at once, as deleteLater waits for the event loop. Both pointers are cleared together,
    // because some methods test one and some the other.
    history_->hide();
    history_->deleteLater();
    history_ = nullptr;
    historyLayout_ = nullptr;
}

std::vector<ActivityRow*> WorkerRow::activityRows() const {
    std::vector<ActivityRow*> rows;
    if (!historyLayout_) return rows;
    for (int i = 0; i < historyLayout_->count(); ++i)
        if (auto* row = qobject_cast<ActivityRow*>(historyLayout_->itemAt(i)->widget())) rows.push_back(row);
    return rows;
}

void WorkerRow::syncHistory() {
    const Date now = clock_();
    if (!history_) {
        history_ = new QWidget(this);
        historyLayout_ = new QVBoxLayout(history_);
        const PanelStyle style(scale_);
        // Indented like the divider under the row.
        historyLayout_->setContentsMargins(style.length(36), 0, 0, style.length(6));
        historyLayout_->setSpacing(0);
    }
    auto rows = activityRows();
    // Equal ids in equal order update the rows in place; any difference rebuilds them all, so b, a
    // becoming c, b, a gives three new rows. The size is compared first and the loop stops at a
    // mismatch, so no index goes past either list.
    bool sameEntries = rows.size() == worker_.history.size();
    for (std::size_t i = 0; sameEntries && i < rows.size(); ++i)
        sameEntries = rows[i]->activityID() == worker_.history[i].id();
    if (sameEntries) {
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i]->setActivity(worker_, worker_.history[i], now);
    } else {
        for (ActivityRow* row : rows) {
            historyLayout_->removeWidget(row);
            row->hide();
            row->deleteLater();
        }
        for (const Activity& activity : worker_.history) {
            auto* row = new ActivityRow(worker_, activity, router_, openURL_, scale_, now, history_);
            row->setHighlighted(highlightedActivityID_ && activity.id() == *highlightedActivityID_);
            historyLayout_->addWidget(row);
        }
    }
    history_->show();
    layOutHistory();
    updateGeometry();
}

int WorkerRow::headerHeight() const {
    return metrics().header;
}

int WorkerRow::historyHeight() const {
    if (!history_) return 0;
    return history_->sizeHint().height();
}

// At full height even while the fold moves: the row is shorter then and clips its child, so
// entries are uncovered and not squeezed.
void WorkerRow::layOutHistory() {
    if (!history_) return;
    history_->setGeometry(0, headerHeight(), width(), historyHeight());
}

QRect WorkerRow::headerRect() const {
    return {0, 0, width(), headerHeight()};
}

QRect WorkerRow::muteMarkRect() const {
    return header_.muted ? headerGeometry().mark.toAlignedRect() : QRect();
}

// From the right: chevron, time, then the column of name and summary takes what
// is left; the mark follows the name as shortened to leave room for it.
WorkerRow::HeaderGeometry WorkerRow::headerGeometry() const {
    const Metrics m = metrics();
    const Fonts& fonts = fontsFor(scale_);
    HeaderGeometry g;
    const double mid = m.header / 2.0;
    g.icon = QRectF(m.padH, mid - m.icon / 2, m.icon, m.icon);
    const double left = g.icon.right() + m.gap;

    // This edge steps leftwards past each part. At scale 1 and a width of 300 it starts at 288; a
    // chevron of 8 takes it to 280 and the gap to 270; a time 40 wide begins at 230, and with 8 of
    // spacing the column ends at 222.
    double right = width() - m.padH;
    g.chevron = QRectF(right - m.chevronSide, mid - m.chevronSide / 2, m.chevronSide, m.chevronSide);
    right = g.chevron.left() - m.gap;
    if (!header_.time.isEmpty()) {
        const double timeWidth = QFontMetricsF(fonts.caption).horizontalAdvance(header_.time);
        g.time = QRectF(right - timeWidth, 0, timeWidth + 1, m.header);
        right -= timeWidth + m.minSpacer;
    }

    // What the row needs besides the column. With left at 40 in that example it's 40 + 78 = 118,
    // and it comes out the same at any width, which lets sizeHint use it before the row has its
    // final size.
    g.besideColumn = left + (width() - right);

    const double columnTop = mid - (m.nameHeight + m.columnGap + m.captionHeight) / 2.0;
    const double columnWidth = std::max(0.0, right - left);
    // Measured and shortened in fractional pixels, as the size hint measures:
    // whole-pixel metrics round each text up and would shorten a name at the
    // width the row asked for.
    const QFontMetricsF nameMetrics(fonts.name);
    const double nameRoom = columnWidth - (header_.muted ? m.nameGap + m.markSide : 0);
    g.shownName = nameMetrics.elidedText(header_.name, Qt::ElideRight, std::max(0.0, nameRoom));
    g.name = QRectF(left, columnTop, columnWidth, m.nameHeight);
    if (header_.muted) {
        // Measured from the shortened name, so the mark stays beside the visible text; nameRoom
        // has kept its place free.
        const double x = left + nameMetrics.horizontalAdvance(g.shownName) + m.nameGap;
        g.mark = QRectF(std::round(x), std::round(columnTop + (m.nameHeight - m.markSide) / 2), m.markSide,
                        m.markSide);
    }
    g.summary = QRectF(left, columnTop + m.nameHeight + m.columnGap, columnWidth, m.captionHeight);
    g.shownSummary =
        QFontMetricsF(fonts.caption).elidedText(header_.summary, Qt::ElideRight, std::max(0.0, columnWidth));
    return g;
}

QString WorkerRow::toolTipAt(const QPoint& point) const {
    return header_.muted && muteMarkRect().contains(point) ? qtr("Notifications muted") : QString();
}

double WorkerRow::chevronAngle() const {
    return 90.0 * openness_;
}

QSize WorkerRow::sizeHint() const {
    const Metrics m = metrics();
    const Fonts& fonts = fontsFor(scale_);
    const double text = std::max(QFontMetricsF(fonts.name).horizontalAdvance(header_.name) +
                                     (header_.muted ? m.nameGap + m.markSide : 0),
                                 QFontMetricsF(fonts.caption).horizontalAdvance(header_.summary));
    // The parts beside the column as the header lays them out, so a row at its
    // natural width shows its name and summary whole.
    const double natural = headerGeometry().besideColumn + text;
    // Long names shorten instead of widening the list beyond the popover.
    const int width = static_cast<int>(std::ceil(std::min(natural, 360 * scale_)));
    // The last 1 is the divider. Half open, a header of 49 over a history of 100 gives 49 + 50 + 1
    // = 100.
    const int height = m.header + static_cast<int>(std::lround(openness_ * historyHeight())) + 1;
    return {width, height};
}

QSize WorkerRow::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void WorkerRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOutHistory();
}

void WorkerRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const Metrics m = metrics();
    const Fonts& fonts = fontsFor(scale_);
    const QPalette& colors = palette();
    const QColor primary = colors.color(QPalette::WindowText);
    const QColor secondary = PanelColors::secondaryText(colors);
    const HeaderGeometry g = headerGeometry();

    if (keyboardFocus_) {
        painter.setPen(QPen(PanelColors::accent(colors), 1.5));
        painter.drawRoundedRect(QRectF(headerRect()).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
    }

    ActivityIcon::paint(painter, g.icon, worker_.latest(), colors);

    // The chevron turns with the fold, about its centre.
    painter.save();
    // Rotation is about the origin, so the centre is moved there and back; restore keeps the texts
    // below upright.
    painter.translate(g.chevron.center());
    painter.rotate(chevronAngle());
    painter.translate(-g.chevron.center());
    ActivityIcon::paintSymbol(painter, g.chevron, "chevron.right", hierarchicalFill(colors, 3),
                              m.chevronSide);
    painter.restore();

    if (!g.time.isEmpty()) {
        painter.setFont(fonts.caption);
        painter.setPen(secondary);
        painter.drawText(g.time, Qt::AlignVCenter | Qt::AlignLeft, header_.time);
    }

    painter.setFont(fonts.name);
    painter.setPen(primary);
    painter.drawText(g.name, Qt::AlignVCenter | Qt::AlignLeft, g.shownName);
    if (!g.mark.isEmpty()) ActivityIcon::paintSymbol(painter, g.mark, "bell.slash", secondary, m.markSide);
    painter.setFont(fonts.caption);
    painter.setPen(secondary);
    painter.drawText(g.summary, Qt::AlignVCenter | Qt::AlignLeft, g.shownSummary);

    // The divider, indented like the history.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRectF(36 * m.s, height() - 1, width() - 36 * m.s, 1), hierarchicalFill(colors, 4));
}

void WorkerRow::mousePressEvent(QMouseEvent* event) {
    // A click must begin and end on the header: a press on the history or a release outside the
    // header doesn't fold the row.
    pressed_ = event->button() == Qt::LeftButton && headerRect().contains(event->position().toPoint());
    QWidget::mousePressEvent(event);
}

void WorkerRow::mouseReleaseEvent(QMouseEvent* event) {
    const bool click =
        pressed_ && event->button() == Qt::LeftButton && headerRect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) toggle();
    QWidget::mouseReleaseEvent(event);
}

void WorkerRow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Returning without the base class consumes the key; other keys go to it and may
            // travel on to the parent.
            toggle();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

// The caller owns the menu. Id and muting are copied, so the action does what its label said even
// if the state has changed since. The row is the actions' context object: if it's destroyed while
// the menu is open, they do nothing.
std::unique_ptr<QMenu> WorkerRow::makeMenu() {
    auto menu = std::make_unique<QMenu>();
    const std::string id = worker_.id();
    const bool muted = engine_.isMutedWorker(id);
    const QString name = header_.name;
    menu->addAction(symbolIcon(muted ? "bell" : "bell.slash"),
                    controlText(muted ? qtr("Unmute %s", {name}) : qtr("Mute %s", {name})), this,
                    [this, id, muted] { engine_.setMutedWorker(!muted, id); });
    menu->addAction(symbolIcon("arrow.up.forward.square"), qtr("Open in Cloudflare"), this, [this] {
        if (openURL_) openDashboardPage(*openURL_, worker_.dashboardURL());
    });
    return menu;
}

void WorkerRow::contextMenuEvent(QContextMenuEvent* event) {
    // Opened by key, the menu goes under the header's left edge and the pointer's place doesn't
    // matter.
    const bool fromKeyboard = event->reason() != QContextMenuEvent::Mouse;
    if (!fromKeyboard && !headerRect().contains(event->pos())) return;
    // Not a nested event loop: a refresh may replace the row while the menu is open.
    QMenu* menu = makeMenu().release();
    // popup returns at once, so the menu must outlive this call and deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(fromKeyboard ? mapToGlobal(QPoint(0, headerHeight())) : event->globalPos());
}

void WorkerRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) update();
}

bool WorkerRow::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = toolTipAt(help->pos());
        if (!tip.isEmpty()) {
            // The rectangle makes Qt hide the tip once the pointer leaves the mark.
            QToolTip::showText(help->globalPos(), tip, this, muteMarkRect());
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        // FocusOut makes this false whatever its reason. The base class still gets the event
        // below.
        keyboardFocus_ = event->type() == QEvent::FocusIn &&
                         isKeyboardFocusReason(static_cast<QFocusEvent*>(event)->reason());
        update(headerRect());
    }
    return QWidget::event(event);
}

}  // namespace tolvik
