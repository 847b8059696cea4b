#pragma once

#include <QDate>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "Tolvik/Settings/CalendarSystem.h"
#include "Tolvik/Settings/MonthCalendar.h"
#include "TolvikCore/Engine/Account.h"
#include "TolvikCore/Support/Date.h"

class QComboBox;
class QLabel;
class QToolButton;

namespace tolvik {

struct ViewContext;

// The end of a paid plan as stored: the first instant after the last paid day
// (midnight at the start of the next day in the user's zone); none for no day.
std::optional<Date> paidUntilValue(std::optional<QDate> lastPaidDay, const CalendarSystem& calendar);
// The last paid day shown for a stored end.
QDate lastPaidDay(Date paidUntil, const CalendarSystem& calendar);
// The end picked with "On a date": one calendar month after today.
QDate defaultLastPaidDay(QDate today);
// "Ended" shows once the stored end has passed.
bool paidPlanHasEnded(Date paidUntil, Date now);

// One account of the Users pane: its name, the Workers plan menu and, for the
// paid plan, when it ends. Holds no copy of the choice: every redraw reads the
// engine, and "today" ("On a date", "Ended") is the context's clock.
class AccountPlanRow final : public QWidget {
    Q_OBJECT
public:
    AccountPlanRow(ViewContext& context, Account account, CalendarSystem calendar = CalendarSystem::current(),
                   QWidget* parent = nullptr);

    // Opens the calendar popup under the date button (null when none is shown).
    MonthCalendar* openCalendar();
    MonthCalendar* shownCalendar() const { return calendar_; }

private:
    void render();
    void storeLastPaidDay(std::optional<QDate> day);

    ViewContext& context_;
    Account account_;
    CalendarSystem calendarSystem_;
    QComboBox* planPicker_ = nullptr;
    QWidget* endLine_ = nullptr;
    QComboBox* endPicker_ = nullptr;
    QToolButton* dateButton_ = nullptr;
    QLabel* endedLabel_ = nullptr;
    QPointer<MonthCalendar> calendar_;
    bool rendering_ = false;
};

}  // namespace tolvik
