/*
 * Shows one month as a grid of days and reports the day that is clicked. The calendar widget holds
 * the shown month, the selection and the clock; the grid inside it keeps no dates of its own and
 * reads them from its owner at each paint and click. The header buttons go through showMonth,
 * which changes the title and repaints. A click goes from the grid to tapDay and on to the
 * callback, and the selection moves when setSelection is called.
 */
#include "Tolvik/Settings/MonthCalendar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/StatusPalette.h"
#include "TolvikCore/Engine/EngineClock.h"

namespace tolvik {

namespace {
constexpr int cellSize = 34;
constexpr int cellGap = 2;
constexpr int headerRowHeight = 18;
}  // namespace

// The weekday row and the 6 × 7 day cells, painted in one widget so that the
// selected day's circle and the click area follow the round cell exactly.
class MonthCalendarGrid final : public QWidget {
public:
    explicit MonthCalendarGrid(MonthCalendar& owner) : QWidget(&owner), owner_(owner) {
        // 7 × 34 + 6 × 2 = 250 wide and 18 + 2 + 6 × 36 = 236 high. The last 2 of the height are
        // the gap below the sixth row.
        setFixedSize(7 * cellSize + 6 * cellGap, headerRowHeight + cellGap + 6 * (cellSize + cellGap));
        setAccessibleName(qtr("Days"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto& calendar = owner_.calendar_;
        const QPalette& pal = palette();
        QFont caption = font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        caption.setWeight(QFont::Medium);
        painter.setFont(caption);
        painter.setPen(PanelColors::secondaryText(pal));
        const QStringList symbols = calendar.weekdaySymbols();
        // The same step of 36 as in cellRect puts each symbol above its column.
        for (int i = 0; i < symbols.size(); ++i)
            painter.drawText(QRect(i * (cellSize + cellGap), 0, cellSize, headerRowHeight), Qt::AlignCenter,
                             symbols[i]);

        // The selection is a moment in time; the calendar turns it into a day, so its time of day
        // plays no part in the comparison below.
        const QDate selected = calendar.day(owner_.selection_);
        const QDate today = owner_.today();
        // The selection's white number and today's tinted one stay legible.
        const QColor tint = legibleOn(pal.color(QPalette::Highlight), Qt::white, StatusPalette::textContrast);
        const QColor todayTint = legibleOn(pal.color(QPalette::Highlight), pal.color(QPalette::Window),
                                           StatusPalette::textContrast);
        const auto weeks = calendar.weeks(owner_.month_);
        for (std::size_t row = 0; row < weeks.size(); ++row) {
            for (std::size_t column = 0; column < 7; ++column) {
                const QDate day = weeks[row][column];
                const QRect cell = cellRect(static_cast<int>(row), static_cast<int>(column));
                const bool isSelected = day == selected;
                const bool isToday = day == today;
                // The year is compared along with the month, so that a day counts as inside only
                // when both match.
                const bool inMonth =
                    day.month() == owner_.month_.month() && day.year() == owner_.month_.year();
                QColor color;
                // The order matters: a selected day is white on its circle even when it is today
                // or lies outside the month, and today keeps its tint in a neighbouring month's
                // grid. Today's heavier weight is set apart from this, so it remains when today is
                // selected.
                if (isSelected) {
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(tint);
                    painter.drawEllipse(cell);
                    color = Qt::white;
                } else if (isToday) {
                    color = todayTint;
                } else if (inMonth) {
                    color = pal.color(QPalette::WindowText);
                } else {
                    // Days of the months around: faint, as days that cannot be chosen.
                    color = withAlpha(PanelColors::secondaryText(pal), 0.55);
                }
                QFont number = font();
                number.setWeight(isToday ? QFont::DemiBold : QFont::Normal);
                number.setStyleHint(QFont::Monospace);
                painter.setFont(number);
                painter.setPen(color);
                painter.drawText(cell, Qt::AlignCenter, QString::number(day.day()));
            }
        }
    }

    // Searches the cells with the same weeks and rectangles the painting used, so a click finds
    // the day drawn under it. Days of the neighbouring months answer too.
    void mouseReleaseEvent(QMouseEvent* event) override {
        const auto weeks = owner_.calendar_.weeks(owner_.month_);
        const QPointF point = event->position();
        for (std::size_t row = 0; row < weeks.size(); ++row) {
            for (std::size_t column = 0; column < 7; ++column) {
                // QRectF gives the exact centre: the first cell, 34 wide from 0, has it at 17,
                // where QRect's whole-number centre would be 16.
                const QRectF cell = cellRect(static_cast<int>(row), static_cast<int>(column));
                const QPointF offset = point - cell.center();
                // Only the round cell answers, not its corners.
                if (offset.x() * offset.x() + offset.y() * offset.y() <=
                    (cellSize / 2.0) * (cellSize / 2.0)) {
                    // Centres are at least 36 apart and the radius is 17, so the circles do not
                    // overlap and the first hit is the sole one. A point at (2, 22) is 15 off the
                    // first centre both ways; 450 exceeds 289, so it is ignored.
                    owner_.tapDay(weeks[row][column]);
                    return;
                }
            }
        }
    }

private:
    // Row 1, column 2 starts at x = 2 × 36 = 72 and y = 20 + 36 = 56.
    static QRect cellRect(int row, int column) {
        return {column * (cellSize + cellGap), headerRowHeight + cellGap + row * (cellSize + cellGap),
                cellSize, cellSize};
    }

    MonthCalendar& owner_;
};

MonthCalendar::MonthCalendar(Date selection, const EngineClock& clock, std::function<void(Date)> onSelect,
                             CalendarSystem calendar, QWidget* parent)
    : QWidget(parent),
      calendar_(std::move(calendar)),
      clock_(clock),
      selection_(selection),
      onSelect_(std::move(onSelect)) {
    // Reads the member, since the parameter has already been moved from.
    const QDate day = calendar_.day(selection);
    // Held as the first of the month, so that stepping by months is never shortened by a month
    // with fewer days.
    month_ = QDate(day.year(), day.month(), 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(4, 0, 4, 0);
    title_ = new QLabel(this);
    QFont headline = title_->font();
    headline.setBold(true);
    title_->setFont(headline);
    header->addWidget(title_);
    header->addStretch();
    auto makeButton = [this, header](const QString& text, std::string_view symbol,
                                     const QString& accessible) {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        // Without a symbol the text itself names the button; an icon alone needs the accessible
        // name and the tooltip.
        if (symbol.empty()) {
            button->setText(text);
        } else {
            button->setIcon(symbolIcon(symbol));
            button->setAccessibleName(accessible);
            button->setToolTip(accessible);
        }
        header->addWidget(button);
        return button;
    };
    connect(makeButton({}, "chevron.left", qtr("Previous Month")), &QToolButton::clicked, this,
            &MonthCalendar::showPreviousMonth);
    connect(makeButton(qtr("Today"), {}, {}), &QToolButton::clicked, this, &MonthCalendar::showCurrentMonth);
    connect(makeButton({}, "chevron.right", qtr("Next Month")), &QToolButton::clicked, this,
            &MonthCalendar::showNextMonth);
    layout->addLayout(header);

    // The grid and the title must both exist before showMonth, which uses them.
    grid_ = new MonthCalendarGrid(*this);
    layout->addWidget(grid_, 0, Qt::AlignHCenter);
    showMonth(month_);
}

// Repaints with the new day but neither turns to its month nor calls the callback.
void MonthCalendar::setSelection(Date selection) {
    selection_ = selection;
    grid_->update();
}

void MonthCalendar::showPreviousMonth() {
    showMonth(month_.addMonths(-1));
}
void MonthCalendar::showNextMonth() {
    showMonth(month_.addMonths(1));
}

void MonthCalendar::showCurrentMonth() {
    const QDate now = today();
    showMonth(QDate(now.year(), now.month(), 1));
}

void MonthCalendar::showMonth(QDate month) {
    // An invalid date leaves the shown month and its title as they were.
    if (!month.isValid()) return;
    month_ = month;
    title_->setText(calendar_.monthTitle(month_));
    grid_->update();
}

void MonthCalendar::tapDay(QDate day) {
    // The callback may be empty, and calling an empty std::function would throw. It receives the
    // start of the day in this calendar, and selection_ is left unchanged here.
    if (onSelect_) onSelect_(calendar_.startOfDay(day));
}

// Read from the clock at each call, so a repaint after midnight marks the new day.
QDate MonthCalendar::today() const {
    return calendar_.day(clock_.now());
}

}  // namespace tolvik
