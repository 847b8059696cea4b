#pragma once

#include <QDate>
#include <QWidget>
#include <functional>

#include "Tolvik/Settings/CalendarSystem.h"
#include "TolvikCore/Support/Date.h"

class QLabel;

namespace tolvik {

class EngineClock;
class MonthCalendarGrid;

// A compact date picker: a month header with paging and "Today", the weekday
// letters and six weeks of days. It never holds the chosen date: the owner
// passes the selection in and receives taps through `onSelect`. Paging never
// selects; tapping never pages. "Today" is the day of `clock` (the engine's,
// which tests run in virtual time) in the calendar's zone.
class MonthCalendar final : public QWidget {
    Q_OBJECT
public:
    MonthCalendar(Date selection, const EngineClock& clock, std::function<void(Date)> onSelect,
                  CalendarSystem calendar = CalendarSystem::current(), QWidget* parent = nullptr);

    // The owner's new choice; the month on display stays.
    void setSelection(Date selection);
    Date selection() const { return selection_; }
    // The month on display (its first day).
    QDate month() const { return month_; }

    void showPreviousMonth();
    void showNextMonth();
    void showCurrentMonth();
    // Acts as a tap on `day` (the grid's cells call it).
    void tapDay(QDate day);

    QDate today() const;

private:
    void showMonth(QDate month);

    CalendarSystem calendar_;
    const EngineClock& clock_;
    Date selection_;
    std::function<void(Date)> onSelect_;
    QDate month_;
    QLabel* title_ = nullptr;
    MonthCalendarGrid* grid_ = nullptr;
    friend class MonthCalendarGrid;
};

}  // namespace tolvik
