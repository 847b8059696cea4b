/*
 * Shows a growing log as wrapped rows with a time label before each line, and handles its
 * scrolling, selection, copying and search highlights. The text stays in the caller's
 * BuildLogLines; the widget keeps a running count of rows (rowStart_) and a flag byte per line.
 * appendLines only notes the new count and posts a settling; layOutAppended then wraps the new
 * lines, and settleScrolling brings the scroll range and the end signal up to date. Whatever needs
 * settled positions goes through verticalScrollBar(), while the settling itself uses bar().
 * Painting and hit testing wrap a line again by the same rule that counted its rows.
 */
#include "Tolvik/BuildLog/GutterTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleHints>
#include <algorithm>
#include <cmath>
#include <limits>

#include "Tolvik/BuildLog/LogWrap.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/StatusPalette.h"

namespace tolvik {

// Fractions are cut off, not rounded: 3725.9 becomes 3725 whole seconds, 62 % 60 = 2 minutes and 5
// seconds, so "1:02:05". Zero, negative and non-finite values read "00:00".
QString gutterLabel(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return QStringLiteral("00:00");
    // Casting a double beyond qint64's range is undefined, so such values stop here. The limit
    // rounds up to 2^63 as a double, hence >= and not >.
    if (seconds >= static_cast<double>(std::numeric_limits<qint64>::max())) return QStringLiteral("00:00");
    const qint64 whole = static_cast<qint64>(seconds);
    const qint64 minutes = (whole / 60) % 60;
    const qint64 rest = whole % 60;
    if (whole < 3600)
        return QStringLiteral("%1:%2")
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(rest, 2, 10, QLatin1Char('0'));
    // Hours are neither padded nor limited: 360000 seconds give "100:00:00". labelCells counts on
    // this form, so the two must change together.
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(rest, 2, 10, QLatin1Char('0'));
}

namespace {

constexpr int tabCells = 8;

// True for printable ASCII only. Then one byte is one UTF-16 unit and, in a fixed-pitch font, one
// cell, so widths can be counted instead of measured. A tab or any byte of a multi-byte character
// makes it false; empty text is simple.
bool isSimpleText(const std::string& text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E) return false;
    }
    return true;
}

// Room for `size` elements. A log read in one page gets exactly its room; a
// followed log, which arrives a small page at a time, gets room growing by
// half each time, so that its lines are moved a bounded number of times in
// all rather than once per page.
template <class T>
void reserveForAppending(std::vector<T>& vector, std::size_t size) {
    // With a capacity of 1000, a request for 1010 reserves 1500, while a request for 2000 reserves
    // exactly 2000.
    if (size <= vector.capacity()) return;
    vector.reserve(std::max(size, vector.capacity() + vector.capacity() / 2));
}

// Characters of a label and its two spaces: "07:05  " or "1:00:00  ",
// counted without writing the label out (wrapping asks for every line).
int labelCells(double seconds) {
    // The same cases in which gutterLabel writes five characters; with the two spaces that makes
    // 7.
    if (!std::isfinite(seconds) || seconds < 3600 ||
        seconds >= static_cast<double>(std::numeric_limits<qint64>::max()))
        return 7;
    int hourDigits = 1;
    for (qint64 hours = static_cast<qint64>(seconds) / 3600; hours >= 10; hours /= 10) ++hourDigits;
    // The 8 is ":MM:SS" and two spaces. 36000 seconds are 10 hours, two digits, so 10 cells.
    return hourDigits + 8;
}

}  // namespace

// Everything measured once from the log font. The widget makes it in its constructor and deletes
// it in its destructor, so wrapping, painting and hit testing share the same numbers.
struct GutterTextView::Metrics {
    QFont font;
    QFontMetricsF fm;
    double cell;
    double rowHeight;
    double ascent;
    // Also where the wrapped rows of a line continue, measured from insetX, however wide the
    // line's own label is.
    double headIndent;  // "00:00  "
    bool monospaced;

    explicit Metrics(const QFont& f) : font(f), fm(f) {
        cell = fm.horizontalAdvance(QLatin1Char('0'));
        // Rounded up to whole pixels, so a row number times rowHeight is a whole number and the
        // casts to int elsewhere lose nothing.
        rowHeight = std::ceil(fm.lineSpacing());
        ascent = fm.ascent();
        headIndent = fm.horizontalAdvance(QStringLiteral("00:00  "));
        // A fallback font that is not fixed-pitch would make the cell rule
        // wrong; then every line is measured character by character.
        monospaced = fm.horizontalAdvance(QLatin1Char('i')) == cell &&
                     fm.horizontalAdvance(QLatin1Char('W')) == cell && std::abs(headIndent - 7 * cell) < 0.01;
    }
};

// Built on the first call, which needs the application object to exist, and shared from then on; a
// later change of the system font or body size is not picked up. A 13-point body gives 11 points,
// a 10-point body about 8.5.
const QFont& GutterTextView::logFont() {
    static const QFont font = [] {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // 11 points beside 13-point body text, in this desktop's body size.
        fixed.setPointSizeF(PanelStyle::preferredPointSize(TextStyle::body) * 11.0 / 13.0);
        fixed.setWeight(QFont::Normal);
        fixed.setStyleHint(QFont::Monospace);
        return fixed;
    }();
    return font;
}

GutterTextView::GutterTextView(QWidget* parent)
    : QAbstractScrollArea(parent), metrics_(new Metrics(logFont())) {
    // A bar that came and went would change the viewport's width, and with it the wrapping of the
    // lines.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    viewport()->setCursor(Qt::IBeamCursor);
    // paintEvent fills the background with the palette's Base itself.
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(qtr("Build Log"));
    updateScrollRange();
}

GutterTextView::~GutterTextView() {
    delete metrics_;
}

// Lays out pending lines first so that they are counted too. Measures the capacity reserved, not
// just the part in use, and leaves out the text, which belongs to the caller.
std::size_t GutterTextView::bookkeepingBytes() const {
    layOutAppended();
    return rowStart_.capacity() * sizeof(std::uint32_t) + flags_.capacity() * sizeof(std::uint8_t);
}

void GutterTextView::resetLines() {
    // A settling that is already posted may still run after this; with the flag down it finds
    // nothing to do.
    rangeOutOfDate_ = endOutOfDate_ = false;
    lines_ = nullptr;
    shown_ = 0;
    // rowStart_ has one entry more than there are lines laid out: entry i is the first row of line
    // i, the last entry the total. Lines of 1, 2 and 1 rows give 0, 1, 3, 4. The leading 0 must
    // stay even without lines, since rowCount reads the last entry.
    rowStart_.assign(1, 0);
    flags_.clear();
    anchor_ = cursor_ = {};
    updateScrollRange();
    viewport()->update();
    updateAtEnd();
}

// Seconds since the log's first line. Negative for a line dated before it, which gutterLabel then
// writes as "00:00".
double GutterTextView::labelSeconds(std::size_t i) const {
    if (!lines_ || lines_->empty()) return 0;
    return (*lines_)[i].date - (*lines_)[0].date;
}

// Where the text of a line's first row starts, measured from insetX: the width of its label and
// two spaces.
double GutterTextView::firstTextX(std::size_t i) const {
    const double seconds = labelSeconds(i);
    const int cells = labelCells(seconds);
    if (cells == 7) return metrics_->headIndent;
    // Labels are digits and colons: one cell each in a fixed-pitch font, so
    // only another font needs measuring (wrapping asks this for every line).
    if (metrics_->monospaced) return cells * metrics_->cell;
    return metrics_->fm.horizontalAdvance(gutterLabel(seconds) + QStringLiteral("  "));
}

// The width of the UTF-16 unit at i when it starts x pixels into its row. Only a tab depends on x:
// with cells of 8 pixels the stops are 64 apart, so a tab at 20 is 44 wide and one at 64 is a full
// 64.
double GutterTextView::advanceOf(const QString& text, qsizetype i, double x) const {
    const QChar c = text.at(i);
    if (c == u'\t') {
        const double stop = tabCells * metrics_->cell;
        return stop - std::fmod(x, stop);
    }
    // The high surrogate carries the width of the whole pair, so the low one adds nothing and sums
    // over a row stay right.
    if (c.isLowSurrogate()) return 0;
    if (c.isHighSurrogate() && i + 1 < text.size()) return metrics_->fm.horizontalAdvance(text.mid(i, 2));
    return metrics_->fm.horizontalAdvance(c);
}

// Counts the rows of line i at the current wrap width. Needs wrapWidth_ and flags_[i] to be set
// before.
int GutterTextView::rowsOf(std::size_t i) const {
    const std::string& text = (*lines_)[i].text;
    // The first row gives up what its label takes beyond "00:00  ": behind "1:00:00  ", 9 cells
    // instead of 7, it has room for two cells fewer than the rows below it.
    const double first = wrapWidth_ + metrics_->headIndent - firstTextX(i);
    if (flags_[i] & simple) {
        const double cell = metrics_->cell;
        // A simple line that fits needs no wrapping at all. The 0.01 forgives rounding, so a line
        // exactly as wide as the row is not broken.
        if (static_cast<double>(text.size()) * cell <= first + 0.01) return 1;
        // Works on the bytes directly, without making a QString. Simple text holds no tabs and no
        // surrogates, so a space is the only break to look for.
        return wrapRows(
            static_cast<qsizetype>(text.size()), first, wrapWidth_,
            [cell](qsizetype, double) { return cell; },
            [&text](qsizetype k) { return text[static_cast<std::size_t>(k)] == ' '; },
            [](qsizetype) { return false; });
    }
    const QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return wrapRows(
        q.size(), first, wrapWidth_, [&](qsizetype k, double x) { return advanceOf(q, k, x); },
        [&q](qsizetype k) { return q.at(k) == u' ' || q.at(k) == u'\t'; },
        [&q](qsizetype k) { return q.at(k).isLowSurrogate(); });
}

// Offsets at which the rows after the first begin, so a line has starts.size() + 1 rows: {80, 155}
// means [0, 80), [80, 155) and [155, end). Widths and break rules must match rowsOf, or the rows
// drawn would disagree with rowStart_. `q` is the text of line i.
std::vector<qsizetype> GutterTextView::rowStartsOf(std::size_t i, const QString& q) const {
    std::vector<qsizetype> starts;
    const double first = wrapWidth_ + metrics_->headIndent - firstTextX(i);
    const double cell = metrics_->cell;
    const bool isSimple = flags_[i] & simple;
    wrapRows(
        q.size(), first, wrapWidth_,
        [&](qsizetype k, double x) { return isSimple ? cell : advanceOf(q, k, x); },
        [&q](qsizetype k) { return q.at(k) == u' ' || q.at(k) == u'\t'; },
        [&q](qsizetype k) { return q.at(k).isLowSurrogate(); }, &starts);
    return starts;
}

void GutterTextView::appendLines(const BuildLogLines& lines) {
    // A different container starts the view over. The same one is taken to have only grown: lines
    // already laid out are not looked at again for their row counts.
    if (lines_ != &lines && renderedCount() > 0) resetLines();
    // Only the address is kept, so the container must stay alive until resetLines or another
    // container replaces it.
    lines_ = &lines;
    if (lines.size() <= shown_) return;
    // Wrapping is put off, so several appends in one turn of the event loop cost one layout.
    shown_ = lines.size();
    rangeOutOfDate_ = true;
    scheduleSettling();
}

// Wraps the lines between those laid out and shown_, and does nothing when there are none. Const
// so that the getters can call it before they read rowStart_.
void GutterTextView::layOutAppended() const {
    const std::size_t from = laidOutCount();
    if (from >= shown_) return;
    // Zero or less stands for a width not worked out yet. The lower bound of 1 keeps a very narrow
    // or not yet sized viewport from leaving it in that state.
    if (wrapWidth_ <= 0)
        wrapWidth_ = std::max(1.0, viewport()->width() - 2.0 * insetX - metrics_->headIndent);
    reserveForAppending(rowStart_, shown_ + 1);
    reserveForAppending(flags_, shown_);
    std::uint32_t total = rowStart_.back();
    const std::uint32_t firstNewRow = total;
    for (std::size_t i = from; i < shown_; ++i) {
        // The flag goes in before rowsOf, which reads it.
        flags_.push_back(metrics_->monospaced && isSimpleText((*lines_)[i].text) ? simple : 0);
        total += static_cast<std::uint32_t>(rowsOf(i));
        rowStart_.push_back(total);
    }
    // Rows below the view need no painting until they are scrolled to (and
    // scrolling repaints): a followed log adds its pages there. The scroll
    // bar may not have moved to the end yet, so this is where they land
    // before it does.
    const double firstNewY = insetY + firstNewRow * metrics_->rowHeight - bar()->value();
    if (firstNewY < viewport()->height()) viewport()->update();
}

int GutterTextView::rowCount() const {
    layOutAppended();
    return static_cast<int>(rowStart_.back());
}

// One posted call serves all the lines that arrive before it runs. With `this` as its context, Qt
// drops the call if the widget is destroyed first.
void GutterTextView::scheduleSettling() {
    if (settlingPosted_) return;
    settlingPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Lowered before settling: settling may emit atEndChanged, and a listener that appends
            // lines must be able to post the next call.
            settlingPosted_ = false;
            settleScrolling();
        },
        Qt::QueuedConnection);
}

void GutterTextView::settleScrolling() const {
    if (!rangeOutOfDate_) return;
    // Both flags go down before the work starts. The calls below can lead back here through a
    // listener, and isAtEnd would answer true without looking while endOutOfDate_ is set.
    rangeOutOfDate_ = false;
    const bool toEnd = endOutOfDate_;
    endOutOfDate_ = false;
    // Only the rows, the scroll bar and the signal of the end change, as
    // they would have when the lines came.
    layOutAppended();
    auto* self = const_cast<GutterTextView*>(this);
    // The range comes before the value, because the scroll bar clamps a value to its range and
    // would stop at the old end.
    self->updateScrollRange();
    if (toEnd) bar()->setValue(bar()->maximum());
    self->updateAtEnd();
}

// Settles first, so a caller reads a range that includes the lines just appended. Qt's function of
// this name is not virtual: a call through a base class pointer skips the settling.
QScrollBar* GutterTextView::verticalScrollBar() const {
    settleScrolling();
    return bar();
}

// Wraps the laid-out lines again, but only when the width changed; a change of height alone costs
// nothing here. Flags do not depend on the width and stay. Lines still pending are wrapped by
// layOutAppended with the new width.
void GutterTextView::relayout() {
    const double width = std::max(1.0, viewport()->width() - 2.0 * insetX - metrics_->headIndent);
    if (width == wrapWidth_) return;
    wrapWidth_ = width;
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < laidOutCount(); ++i) {
        total += static_cast<std::uint32_t>(rowsOf(i));
        rowStart_[i + 1] = total;
    }
}

void GutterTextView::updateScrollRange() {
    const int documentHeight = 2 * insetY + static_cast<int>(rowCount() * metrics_->rowHeight);
    QScrollBar* scrollBar = bar();
    scrollBar->setPageStep(viewport()->height());
    scrollBar->setSingleStep(static_cast<int>(metrics_->rowHeight));
    // 100 rows of 14 pixels with insets of, say, 4 make 1408; a viewport of 400 leaves a maximum
    // of 1008. A log shorter than the viewport gives 0.
    const int maximum = std::max(0, documentHeight - viewport()->height());
    // Qt answers every change of the range with a call it posts to lay the
    // area out again, which costs more than a turn's lines. With the bar
    // always on, only a range that becomes empty or stops being empty can
    // change that layout (in a style whose bars show only while there is
    // something to scroll), so a range that merely lengthens, the value
    // kept, goes unannounced: that is what a followed log does every turn.
    const bool lengthens = scrollBar->maximum() > 0 && maximum >= scrollBar->maximum() &&
                           scrollBar->minimum() == 0;
    // Given a null pointer the blocker blocks nothing, so other changes of the range are announced
    // as usual.
    const QSignalBlocker quiet(lengthens ? scrollBar : nullptr);
    scrollBar->setRange(0, maximum);
}

bool GutterTextView::isAtEnd() const {
    // What it will be once settled: appending only lengthens the range, so
    // the position stays unless the end was asked for.
    if (endOutOfDate_) return true;
    // Taken from the rows and not from the bar's maximum, which may lag behind the lines. A log
    // shorter than the viewport counts as at its end.
    const int documentHeight = 2 * insetY + static_cast<int>(rowCount() * metrics_->rowHeight);
    return bar()->value() + viewport()->height() >= documentHeight - atEndTolerance;
}

void GutterTextView::updateAtEnd() {
    const bool atEnd = isAtEnd();
    if (atEnd == atEnd_) return;
    // Stored before the signal, so a listener that scrolls and comes back here compares with the
    // new state.
    atEnd_ = atEnd;
    emit atEndChanged(atEnd);
}

void GutterTextView::scrollToEnd() {
    // The bar's maximum does not include the pending lines yet, so the wish is only noted and
    // settleScrolling carries it out. A scroll in between cancels it.
    if (rangeOutOfDate_) {
        endOutOfDate_ = true;
        return;
    }
    bar()->setValue(bar()->maximum());
    updateAtEnd();
}

std::size_t GutterTextView::lineOfRow(int row) const {
    // The last line whose first row is at or before `row`.
    const auto it = std::upper_bound(rowStart_.begin(), rowStart_.end() - 1, static_cast<std::uint32_t>(row));
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, (it - rowStart_.begin()) - 1));
}

std::size_t GutterTextView::firstVisibleLine() const {
    if (renderedCount() == 0) return 0;
    const int row =
        static_cast<int>(std::max(0.0, (verticalScrollBar()->value() - insetY) / metrics_->rowHeight));
    return std::min(lineOfRow(row), renderedCount() - 1);
}

void GutterTextView::scrollToLine(std::size_t line) {
    if (line >= renderedCount()) return;
    layOutAppended();
    // The first line scrolls to 0 so that the inset above it shows; any other line puts its first
    // row at the viewport's top, as far as the range allows.
    verticalScrollBar()->setValue(
        line == 0 ? 0 : insetY + static_cast<int>(rowStart_[line] * metrics_->rowHeight));
}

// The line's first row in viewport coordinates, so it may lie above or below the visible part.
// Empty for a line that is not there.
QRect GutterTextView::rowRect(std::size_t line) const {
    if (line >= renderedCount()) return {};
    layOutAppended();
    const int y =
        insetY + static_cast<int>(rowStart_[line] * metrics_->rowHeight) - verticalScrollBar()->value();
    return QRect(0, y, viewport()->width(), static_cast<int>(metrics_->rowHeight));
}

void GutterTextView::resizeEvent(QResizeEvent* event) {
    // Settles at the old width, so that atEnd_ and the top line describe what was on show before
    // the resize.
    settleScrolling();
    const bool wasAtEnd = atEnd_;
    // Kept as a line, not as pixels: after wrapping at another width the same pixel offset would
    // show other text. Both values are read before the range changes, since a clamped scroll value
    // can alter them.
    const std::size_t top = firstVisibleLine();
    QAbstractScrollArea::resizeEvent(event);
    relayout();
    updateScrollRange();
    // Whoever watched the end keeps watching it; anyone else keeps the line
    // that was at the top.
    if (wasAtEnd)
        scrollToEnd();
    else
        scrollToLine(top);
    updateAtEnd();
}

// Qt calls this when the bar's value changes, also from settleScrolling's own move to the end; the
// request was copied into toEnd by then, so clearing it loses nothing.
void GutterTextView::scrollContentsBy(int, int) {
    // Whoever moved the scroll bar meanwhile chose where to be.
    endOutOfDate_ = false;
    viewport()->update();
    updateAtEnd();
}

void GutterTextView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // Colours are worked out at each painting, so a repaint is enough.
    if (event->type() == QEvent::PaletteChange) viewport()->update();
}

// The offset nearest to x within the row [from, to). Left of the row, which includes the label,
// gives `from`; right of it gives `to`.
qsizetype GutterTextView::offsetAtX(const QString& text, qsizetype from, qsizetype to, double x,
                                    double startX) const {
    double at = startX;
    for (qsizetype i = from; i < to; ++i) {
        const double a = advanceOf(text, i, at - startX);
        // The middle of a character decides: with cells of 8 and startX 0, x = 11 gives offset 1
        // and x = 13 gives 2. A low surrogate has no width, so an x in the right half of its pair
        // stops at it; stepping back one keeps the offset from splitting the pair.
        if (x < at + a / 2) return (i > from && text.at(i).isLowSurrogate()) ? i - 1 : i;
        at += a;
    }
    return to;
}

// Turns a viewport point into a line and an offset. Above the first row it gives the start of the
// log; below the last row one line past the last, the same end that selectAll uses.
LogPosition GutterTextView::positionAt(QPoint point) const {
    if (!lines_ || renderedCount() == 0) return {};
    const double y = point.y() + verticalScrollBar()->value() - insetY;
    if (y < 0) return {0, 0};
    const int row = static_cast<int>(y / metrics_->rowHeight);
    if (row >= rowCount()) return {renderedCount(), 0};
    const std::size_t line = lineOfRow(row);
    const QString text = QString::fromStdString((*lines_)[line].text);
    const std::vector<qsizetype> starts = rowStartsOf(line, text);
    // Which row of the line was hit, 0 being the one with the label.
    const int k = row - static_cast<int>(rowStart_[line]);
    const qsizetype from = k == 0 ? 0 : starts[static_cast<std::size_t>(k - 1)];
    const qsizetype to =
        static_cast<std::size_t>(k) < starts.size() ? starts[static_cast<std::size_t>(k)] : text.size();
    const double startX = insetX + (k == 0 ? firstTextX(line) : metrics_->headIndent);
    qsizetype offset = offsetAtX(text, from, to, point.x(), startX);
    // The end of a wrapped row is the start of the next one: clicking past it
    // stays on this row's last character.
    if (offset == to && to < text.size() && to > from) offset = to - 1;
    return {line, offset};
}

// The anchor is the fixed end and the cursor the moving one, in either order. Positions are not
// checked here: the code that reads them limits lines and offsets to the text.
void GutterTextView::setSelection(LogPosition anchor, LogPosition cursor) {
    anchor_ = anchor;
    cursor_ = cursor;
    viewport()->update();
}

void GutterTextView::selectAll() {
    // The end lies on the line after the last, so the last line feed is included. Lines appended
    // later stay outside the selection.
    setSelection({0, 0}, {renderedCount(), 0});
}

// With the lines "abc" and "def", a selection from {0, 1} to {1, 2} gives "bc", a line feed and
// "de"; one ending at {1, 0} takes the whole first line with its line feed. Time labels are not
// part of it.
QString GutterTextView::selectedText() const {
    QString result;
    if (!lines_ || !hasSelection()) return result;
    const LogPosition start = selectionStart();
    const LogPosition end = selectionEnd();
    for (std::size_t line = start.line; line <= end.line && line < renderedCount(); ++line) {
        const QString text = QString::fromStdString((*lines_)[line].text);
        const qsizetype from = line == start.line ? std::min(start.offset, text.size()) : 0;
        if (line == end.line) {
            result +=
                QStringView(text).mid(from, std::max<qsizetype>(0, std::min(end.offset, text.size()) - from));
            // An end past the text covers the line feed.
            if (end.offset > text.size()) result += QLatin1Char('\n');
        } else {
            result += QStringView(text).mid(from);
            result += QLatin1Char('\n');
        }
    }
    return result;
}

void GutterTextView::copy() {
    const QString text = selectedText();
    // Without selected text the clipboard keeps what it has.
    if (text.isEmpty()) return;
    QApplication::clipboard()->setText(text);
}

// Matches are looked up line by line while painting, so there is no list of them to renew when
// lines arrive. No search, or an empty one, highlights nothing.
void GutterTextView::setHighlightedSearch(std::optional<BuildLogSearch> search) {
    highlighted_ = std::move(search);
    viewport()->update();
}

void GutterTextView::revealMatch(const LogMatch& match) {
    setSelection(match.start, {match.start.line, match.start.offset + match.length});
    if (match.start.line >= renderedCount()) return;
    layOutAppended();
    // The row of the match's start, centred when it is out of view.
    const QString text = QString::fromStdString((*lines_)[match.start.line].text);
    const std::vector<qsizetype> starts = rowStartsOf(match.start.line, text);
    // The number of row starts at or before the match is its row within the line: with starts {80,
    // 155}, offset 80 is on row 1.
    int k = 0;
    while (static_cast<std::size_t>(k) < starts.size() &&
           starts[static_cast<std::size_t>(k)] <= match.start.offset)
        ++k;
    const int top = insetY + static_cast<int>((rowStart_[match.start.line] + k) * metrics_->rowHeight);
    const int value = verticalScrollBar()->value();
    // A row that is wholly in view leaves the scroll position alone. Near either end of the log
    // the bar clamps the value, so the row ends up off centre.
    if (top < value || top + metrics_->rowHeight > value + viewport()->height())
        verticalScrollBar()->setValue(top - viewport()->height() / 2);
}

// Bands, match fill and unfocused selection are translucent, so a fill laid over another lets it
// show through. Text colours are then chosen against the opaque mix that opaqueOver works out.
LogRowColours LogRowColours::of(const QPalette& palette, bool focused) {
    const StatusPalette status(palette, QPalette::Base);
    LogRowColours colours;
    colours.base = palette.color(QPalette::Base);
    colours.label = status.tertiaryText();
    colours.text = palette.color(QPalette::Text);
    colours.red = status.text(StatusColour::red);
    colours.orange = status.text(StatusColour::orange);
    colours.errorBand = withAlpha(status.fill(StatusColour::red), 0.12);
    colours.warningBand = withAlpha(status.fill(StatusColour::yellow), 0.18);
    colours.selection = focused ? palette.color(QPalette::Active, QPalette::Highlight)
                                : withAlpha(palette.color(QPalette::Inactive, QPalette::Highlight), 0.5);
    // Bright on a dark window too: a dim yellow there is a mid-grey on which
    // neither dark nor light text stands out.
    colours.match = withAlpha(status.fill(StatusColour::yellow), status.isDark() ? 0.8 : 0.45);
    return colours;
}

QColor LogRowColours::rowBackground(std::optional<BuildLogLine::Level> level) const {
    if (!level) return base;
    // Opaque, so that textOn measures contrast against the colour really seen. Any level other
    // than error gets the warning band.
    return opaqueOver(*level == BuildLogLine::Level::error ? errorBand : warningBand, base);
}

QColor LogRowColours::textOn(std::optional<BuildLogLine::Level> level, const QColor& background,
                             double ratio) const {
    const QColor own = !level ? text : *level == BuildLogLine::Level::error ? red : orange;
    // The level's own colour is the starting point, and `ratio` the contrast asked for against the
    // background. The background must be the final mix, not a translucent fill.
    return legibleOn(own, background, ratio);
}

void GutterTextView::paintEvent(QPaintEvent* event) {
    // Must come before any row is worked out: settling can lengthen rowStart_ and move the bar.
    settleScrolling();
    QPainter painter(viewport());
    const QPalette& pal = palette();
    painter.fillRect(event->rect(), pal.color(QPalette::Base));
    if (!lines_ || renderedCount() == 0) return;
    painter.setFont(metrics_->font);

    const double rowHeight = metrics_->rowHeight;
    const int scroll = verticalScrollBar()->value();
    // Only rows that touch the exposed rectangle are drawn. With its top at 0, a scroll of 300, an
    // inset of 4 and rows of 14 pixels, 296 / 14 gives row 21.
    const int firstRow = std::max(0, static_cast<int>((event->rect().top() + scroll - insetY) / rowHeight));
    const int lastRow =
        std::min(rowCount() - 1, static_cast<int>((event->rect().bottom() + scroll - insetY) / rowHeight));
    if (firstRow > lastRow) return;

    const LogRowColours colours = LogRowColours::of(pal, hasFocus());
    const QColor plainText = colours.textOn(std::nullopt, colours.base);
    const LogPosition selStart = selectionStart();
    const LogPosition selEnd = selectionEnd();
    const int width = viewport()->width();

    for (std::size_t line = lineOfRow(firstRow);
         line < renderedCount() && rowStart_[line] <= static_cast<std::uint32_t>(lastRow); ++line) {
        const BuildLogLine& logLine = (*lines_)[line];
        const QString text = QString::fromStdString(logLine.text);
        const std::vector<qsizetype> starts = rowStartsOf(line, text);
        const auto level = logLine.level();
        const int rows = static_cast<int>(starts.size()) + 1;
        const double labelEnd = firstTextX(line);
        const bool isSimple = flags_[line] & simple;
        std::vector<LogMatch> matches;
        if (highlighted_ && !highlighted_->isEmpty()) matches = highlighted_->matchesInLine(*lines_, line);

        // x of an offset within a row that starts at `from`, drawn from `startX`.
        auto xOf = [&](qsizetype from, qsizetype offset, double startX) {
            // Other text adds up its advances from the row's start, so tabs end at the stops the
            // wrapping used.
            if (isSimple) return startX + static_cast<double>(offset - from) * metrics_->cell;
            double x = 0;
            for (qsizetype i = from; i < offset; ++i) x += advanceOf(text, i, x);
            return startX + x;
        };
        // Fills the part of a span that lies on this row and returns its rectangle, or nothing
        // when they do not meet. With coversLineFeed one cell is added, so that a selected empty
        // line still shows.
        auto fillSpan = [&](qsizetype rowFrom, qsizetype rowTo, qsizetype spanFrom, qsizetype spanTo,
                            double startX, double y, const QColor& color, bool coversLineFeed) {
            const qsizetype a = std::max(rowFrom, spanFrom);
            const qsizetype b = std::min(rowTo, spanTo);
            if (a > b || (a == b && !coversLineFeed)) return std::optional<QRectF>();
            const double x0 = xOf(rowFrom, a, startX);
            double x1 = xOf(rowFrom, b, startX);
            if (coversLineFeed) x1 += metrics_->cell;
            const QRectF span(x0, y, x1 - x0, rowHeight);
            painter.fillRect(span, color);
            return std::optional<QRectF>(span);
        };

        for (int k = 0; k < rows; ++k) {
            const int row = static_cast<int>(rowStart_[line]) + k;
            // A long line may reach beyond the exposed rectangle at both ends.
            if (row < firstRow || row > lastRow) continue;
            const double y = insetY + row * rowHeight - scroll;
            const qsizetype from = k == 0 ? 0 : starts[static_cast<std::size_t>(k - 1)];
            const qsizetype to = k + 1 < rows ? starts[static_cast<std::size_t>(k)] : text.size();
            const double startX = insetX + (k == 0 ? labelEnd : metrics_->headIndent);

            const QColor background = colours.rowBackground(level);
            if (level) painter.fillRect(QRectF(0, y, width, rowHeight), background);
            // Spans whose text is drawn again, in a colour legible on their fill.
            std::vector<std::pair<QRectF, QColor>> recoloured;
            const QColor onMatch = opaqueOver(colours.match, background);
            for (const LogMatch& match : matches)
                if (auto span = fillSpan(from, to, match.start.offset, match.start.offset + match.length, startX,
                                         y, colours.match, false))
                    recoloured.emplace_back(*span, colours.textOn(level, onMatch, LogRowColours::onFillContrast));
            if (selStart != selEnd && selStart.line <= line && line <= selEnd.line) {
                const qsizetype selFrom = selStart.line == line ? selStart.offset : 0;
                // One past the text stands for the line feed, as in selectedText. On the last
                // selected line the offset itself decides.
                const qsizetype selTo = selEnd.line == line ? selEnd.offset : text.size() + 1;
                const bool lastRowOfLine = k + 1 == rows;
                // The selection over a match (the current one) lies on the match's fill.
                const bool overMatch = std::ranges::any_of(matches, [&](const LogMatch& match) {
                    return match.start.offset < selTo && selFrom < match.start.offset + match.length;
                });
                const QColor under = opaqueOver(colours.selection, overMatch ? onMatch : background);
                if (auto span = fillSpan(from, to, selFrom, std::min(selTo, text.size()), startX, y,
                                         colours.selection, lastRowOfLine && selTo > text.size()))
                    recoloured.emplace_back(*span, colours.textOn(level, under, LogRowColours::onFillContrast));
            }

            const double baseline = y + metrics_->ascent + (rowHeight - metrics_->fm.height()) / 2;
            if (k == 0) {
                painter.setPen(level ? legibleOn(colours.label, background, StatusPalette::textContrast)
                                     : colours.label);
                painter.drawText(QPointF(insetX, baseline), gutterLabel(labelSeconds(line)));
            }
            // Draws the whole row's text in one colour. It is called again under different clips,
            // and each glyph lands on the same spot each time.
            const auto drawText = [&](const QColor& pen) {
                painter.setPen(pen);
                if (isSimple) {
                    painter.drawText(QPointF(startX, baseline), text.mid(from, to - from));
                    return;
                }
                // Tabs advance to the next stop; each run between them is drawn
                // where the wrapping put it.
                qsizetype run = from;
                // Runs up to and including `to`, so that the last run is drawn as well: in "a",
                // tab, "bc" the runs are [0, 1) and [2, 4). The test i < to keeps text.at from
                // reading past the end.
                for (qsizetype i = from; i <= to; ++i) {
                    if (i < to && text.at(i) != u'\t') continue;
                    if (i > run)
                        painter.drawText(QPointF(xOf(from, run, startX), baseline), text.mid(run, i - run));
                    run = i + 1;
                }
            };
            const QColor pen = level ? colours.textOn(level, background) : plainText;
            // A row without fills needs no clipping and is drawn once.
            if (recoloured.empty()) {
                drawText(pen);
                continue;
            }
            // Each pixel of the row takes its text from one drawing only, the
            // later span (the selection) winning over an earlier one (a match):
            // drawn over each other, the glyphs' soft edges would show both colours.
            painter.save();
            QPainterPath covered;
            // Backwards, since the selection was added last: it claims its area first and a match
            // gets what is left.
            for (auto it = recoloured.rbegin(); it != recoloured.rend(); ++it) {
                QPainterPath span;
                span.addRect(it->first);
                painter.setClipPath(span.subtracted(covered));
                drawText(it->second);
                covered = covered.united(span);
            }
            QPainterPath rest;
            // Three rows high, so that parts of glyphs reaching above or below their row are not
            // cut off.
            rest.addRect(QRectF(0, y - rowHeight, width, 3 * rowHeight));
            painter.setClipPath(rest.subtracted(covered));
            drawText(pen);
            painter.restore();
        }
    }
}

void GutterTextView::keyPressEvent(QKeyEvent* event) {
    // Other modifier bits, such as the keypad's, are dropped so that the exact comparisons below
    // still hold.
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    if (modifiers == Qt::ControlModifier) {
        if (key == Qt::Key_F) return emit showFindRequested();
        if (key == Qt::Key_G) return emit findNextRequested();
        if (key == Qt::Key_E) return emit useSelectionForFindRequested();
    }
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_G)
        return emit findPreviousRequested();
    if (event->matches(QKeySequence::FindNext)) return emit findNextRequested();
    if (event->matches(QKeySequence::FindPrevious)) return emit findPreviousRequested();
    if (event->matches(QKeySequence::Copy)) return copy();
    if (event->matches(QKeySequence::SelectAll)) return selectAll();
    // Settles the range first, so paging and Home work on the lines that have already arrived.
    QScrollBar* bar = verticalScrollBar();
    if (event->matches(QKeySequence::MoveToStartOfDocument) ||
        (key == Qt::Key_Home && modifiers == Qt::NoModifier))
        return bar->setValue(0);
    if (event->matches(QKeySequence::MoveToEndOfDocument) ||
        (key == Qt::Key_End && modifiers == Qt::NoModifier))
        return scrollToEnd();
    if (key == Qt::Key_PageDown) return bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    if (key == Qt::Key_PageUp) return bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    if (key == Qt::Key_Down) return bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    if (key == Qt::Key_Up) return bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    QAbstractScrollArea::keyPressEvent(event);
}

void GutterTextView::extendSelectionTo(LogPosition position) {
    // Mouse moves within one character change nothing and cost no repaint.
    if (position == cursor_) return;
    cursor_ = position;
    viewport()->update();
}

void GutterTextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    const LogPosition at = positionAt(event->position().toPoint());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Qt delivers the third click as a plain press after the double click, so the time since then
    // tells it apart. Below the last line there is nothing to take and the press counts as an
    // ordinary one.
    if (now - lastDoubleClick_ < QApplication::styleHints()->mouseDoubleClickInterval() &&
        at.line < renderedCount()) {
        // A third click takes the whole line with its line feed.
        setSelection({at.line, 0}, {at.line + 1, 0});
        // A fourth quick click then starts over as a single click. selecting_ is not set here, so
        // dragging on from the third click leaves the line selected.
        lastDoubleClick_ = 0;
        return;
    }
    if (event->modifiers() & Qt::ShiftModifier)
        extendSelectionTo(at);
    else
        setSelection(at, at);
    selecting_ = true;
    lastMouse_ = event->position().toPoint();
}

void GutterTextView::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_) return QAbstractScrollArea::mouseMoveEvent(event);
    lastMouse_ = event->position().toPoint();
    extendSelectionTo(positionAt(lastMouse_));
    const bool outside = lastMouse_.y() < 0 || lastMouse_.y() > viewport()->height();
    // A mouse that rests outside the viewport sends no more moves, so the timer keeps scrolling,
    // one row every 50 milliseconds.
    if (outside && !autoScrollTimer_.isActive()) autoScrollTimer_.start(50, this);
    if (!outside) autoScrollTimer_.stop();
}

void GutterTextView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
    selecting_ = false;
    autoScrollTimer_.stop();
}

void GutterTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !lines_) return;
    const LogPosition at = positionAt(event->position().toPoint());
    // Noted for mousePressEvent, which recognises a third click by it.
    lastDoubleClick_ = QDateTime::currentMSecsSinceEpoch();
    if (at.line >= renderedCount()) return;
    const QString text = QString::fromStdString((*lines_)[at.line].text);
    auto isWord = [&](qsizetype i) {
        // The range check also ends the loops below at both ends of the text.
        return i >= 0 && i < text.size() && (text.at(i).isLetterOrNumber() || text.at(i) == u'_');
    };
    qsizetype from = at.offset;
    qsizetype to = at.offset;
    // On a space or a sign just that one character is selected; at the end of the text the
    // selection is empty.
    if (!isWord(from)) {
        setSelection(at, {at.line, std::min(at.offset + 1, text.size())});
        return;
    }
    while (isWord(from - 1)) --from;
    while (isWord(to)) ++to;
    // In "run build_log now" a double click at offset 6 widens to 4 and 13, which selects
    // "build_log".
    setSelection({at.line, from}, {at.line, to});
}

void GutterTextView::timerEvent(QTimerEvent* event) {
    // Timers of the base class share this handler and are passed on.
    if (event->timerId() != autoScrollTimer_.timerId()) return QAbstractScrollArea::timerEvent(event);
    autoScroll();
}

void GutterTextView::autoScroll() {
    if (!selecting_) return autoScrollTimer_.stop();
    QScrollBar* bar = verticalScrollBar();
    if (lastMouse_.y() < 0)
        bar->setValue(bar->value() - static_cast<int>(metrics_->rowHeight));
    else if (lastMouse_.y() > viewport()->height())
        bar->setValue(bar->value() + static_cast<int>(metrics_->rowHeight));
    // The mouse has not moved but the text under it has, so the selection's end is looked up again
    // after the scroll.
    extendSelectionTo(positionAt(lastMouse_));
}

void GutterTextView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(qtr("Copy"), this, &GutterTextView::copy);
    // Set once as the menu opens, from the selection at that moment.
    copyAction->setEnabled(hasSelection());
    menu.addAction(qtr("Select All"), this, &GutterTextView::selectAll);
    menu.exec(event->globalPos());
}

}  // namespace tolvik
