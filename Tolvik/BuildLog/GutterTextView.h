#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "Tolvik/BuildLog/BuildLogSearch.h"
#include "Tolvik/Display/StatusPalette.h"
#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Workers/BuildLogLines.h"

class QMenu;

namespace tolvik {

// The time label of a line `seconds` after the log's first line: "07:05"
// under an hour, "1:00:00" from an hour on (hours without leading zeros and
// without limit). Fractions are dropped; a negative or unusable time reads
// 00:00.
QString gutterLabel(double seconds);

// The colours a Build Log's rows are painted with. A text takes its line's
// colour (red for errors, orange for warnings) and, over a find match or the
// selection, a shade of it that stays legible on that fill.
struct LogRowColours {
    QColor base, label, text, red, orange;
    QColor errorBand, warningBand, match, selection;

    static LogRowColours of(const QPalette& palette, bool focused);
    // The opaque background of a line of `level`, with its band.
    QColor rowBackground(std::optional<BuildLogLine::Level> level) const;
    // The text of a line of `level` drawn on the opaque `background`.
    QColor textOn(std::optional<BuildLogLine::Level> level, const QColor& background,
                  double ratio = StatusPalette::textContrast) const;
    // On a match or the selection, a margin above the usual contrast: the
    // log font's thin strokes cover few pixels fully, so the letters look
    // fainter than their colour.
    static constexpr double onFillContrast = 5.0;
};

// The read-only, selectable text of a Build Log: every line as its time label
// in the gutter and its text, wrapped at words under the text; warning and
// error lines coloured, with a tinted band across the whole width of each of
// their rows.
//
// It shows the lines of a vector that it does not own (the follower's): it
// keeps only a row index and a flag byte per line and paints just the rows in
// view, so a log of 100,000 lines costs little memory and appending a page
// touches only the new lines. Copying leaves the labels out.
//
// Appending only takes note of the new lines: their rows are worked out, and
// the scroll bar brought up to date, once for all the pages of a turn of the
// event loop, or sooner by anything here that needs them (see
// settleScrolling).
//
// Main thread only. The vector given to appendLines must stay alive, and
// grow only at its end, until resetLines or the view's end.
class GutterTextView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Points between the text and the view's edges, and the distance from the
    // end within which the view counts as showing the end.
    static constexpr int insetX = 6;
    static constexpr int insetY = 8;
    static constexpr int atEndTolerance = 4;

    explicit GutterTextView(QWidget* parent = nullptr);
    ~GutterTextView() override;

    // The monospaced font of every run, made once for the process.
    static const QFont& logFont();

    // Forgets every line shown.
    void resetLines();
    // Shows lines[renderedCount()] up to lines.size() - 1 after those shown.
    void appendLines(const BuildLogLines& lines);
    void appendLines(const std::vector<BuildLogLine>&) = delete;  // would keep a temporary
    std::size_t renderedCount() const { return shown_; }
    // Visual rows of all lines at the current width.
    int rowCount() const;

    // Whether the end of the document is in view, within atEndTolerance.
    bool isAtEnd() const;
    void scrollToEnd();
    // Scrolls so that the given line's first row is at the top.
    void scrollToLine(std::size_t line);
    // The first line with a row in view.
    std::size_t firstVisibleLine() const;
    // The scroll bar, its range and position brought up to date first with
    // the lines appended since (see settleScrolling).
    QScrollBar* verticalScrollBar() const;

    // The selection runs from the anchor to the cursor, either way round.
    void setSelection(LogPosition anchor, LogPosition cursor);
    LogPosition selectionStart() const { return std::min(anchor_, cursor_); }
    LogPosition selectionEnd() const { return std::max(anchor_, cursor_); }
    bool hasSelection() const { return anchor_ != cursor_; }
    void selectAll();
    // The selected line texts, each line feed that the selection crosses
    // included, time labels left out.
    QString selectedText() const;
    // Puts selectedText() on the clipboard as plain text; an empty selection
    // leaves the clipboard as it was.
    void copy();

    // Matches of this search are marked in the rows in view.
    void setHighlightedSearch(std::optional<BuildLogSearch> search);
    // Selects the match and scrolls it into view.
    void revealMatch(const LogMatch& match);

    // Where a point of the viewport falls in the text.
    LogPosition positionAt(QPoint viewportPoint) const;
    // The viewport rectangle of a line's first row (for tests and scrolling).
    QRect rowRect(std::size_t line) const;

    const BuildLogLines* lines() const { return lines_; }

    // Bytes this view keeps for its lines (indexes and flags), beyond the
    // lines themselves.
    std::size_t bookkeepingBytes() const;

signals:
    // The find keys: Ctrl+F, Ctrl+G, Ctrl+Shift+G, Ctrl+E.
    void showFindRequested();
    void findNextRequested();
    void findPreviousRequested();
    void useSelectionForFindRequested();
    // The end came into view or left it (scrolling or resizing).
    void atEndChanged(bool atEnd);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum LineFlag : std::uint8_t {
        // Printable ASCII without tabs: every character one cell wide.
        simple = 1,
    };
    struct Metrics;
    struct RowGeometry;

    // Rows of line i at the current widths.
    int rowsOf(std::size_t i) const;
    // Row starts (after the first) of line i.
    std::vector<qsizetype> rowStartsOf(std::size_t i, const QString& text) const;
    // Text x of line i's first row: after its label and two spaces.
    double firstTextX(std::size_t i) const;
    double labelSeconds(std::size_t i) const;
    void relayout();
    // Works out the rows of the lines appended since the last time.
    void layOutAppended() const;
    std::size_t laidOutCount() const { return rowStart_.size() - 1; }
    void updateScrollRange();
    void updateAtEnd();
    // Appending marks the rows and the scroll bar out of date instead of
    // setting them: Qt spends more on a new range and position than a page of
    // lines costs, and a followed log may bring many pages in one turn of the
    // event loop, each of which would find the view's code and data cold.
    // Both are brought up to date once, by a single call posted to the event
    // loop, or sooner by anything here that reads them or paints.
    void scheduleSettling();
    void settleScrolling() const;
    QScrollBar* bar() const { return QAbstractScrollArea::verticalScrollBar(); }
    std::size_t lineOfRow(int row) const;
    double advanceOf(const QString& text, qsizetype i, double x) const;
    qsizetype offsetAtX(const QString& text, qsizetype from, qsizetype to, double x, double startX) const;
    void autoScroll();
    void extendSelectionTo(LogPosition position);

    const BuildLogLines* lines_ = nullptr;
    std::size_t shown_ = 0;  // lines of lines_ shown; the first laidOutCount() of them have rows
    // First row of each line laid out, and the total at the end.
    mutable std::vector<std::uint32_t> rowStart_{0};
    mutable std::vector<std::uint8_t> flags_;
    Metrics* metrics_;
    mutable double wrapWidth_ = 0;  // width of the text area for continuation rows
    LogPosition anchor_;
    LogPosition cursor_;
    std::optional<BuildLogSearch> highlighted_;
    bool selecting_ = false;
    bool atEnd_ = true;
    bool settlingPosted_ = false;
    mutable bool rangeOutOfDate_ = false;
    // scrollToEnd was asked for while the range was out of date.
    mutable bool endOutOfDate_ = false;
    QPoint lastMouse_;
    QBasicTimer autoScrollTimer_;
    qint64 lastDoubleClick_ = 0;
};

}  // namespace tolvik
