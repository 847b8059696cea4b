/*
 * Shows one account's Workers plan and, for the paid plan, when it ends, and passes the user's
 * changes to the engine. Choices go out as requests; when the bridge signals a changed plan or end
 * date, render() sets the widgets from the engine's values again. The end is stored as the instant
 * at which the last paid day is over, while the user sees and picks the day itself, and the free
 * functions convert between the two.
 */
#include "Tolvik/Settings/AccountPlanRow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "Tolvik/Common/EngineBridge.h"
#include "Tolvik/Common/Icons.h"
#include "Tolvik/Common/PanelStyle.h"
#include "Tolvik/Common/ViewContext.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/ShownText.h"
#include "Tolvik/Display/StatusPalette.h"
#include "Tolvik/Display/WorkersPlanTitle.h"
#include "Tolvik/Settings/MonthCalendar.h"
#include "TolvikCore/Engine/EngineClock.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

// The stored instant is the start of the day after the last paid one: 31 March gives the start of
// 1 April, so the whole of 31 March is still paid. No day, or an invalid one, means no end.
std::optional<Date> paidUntilValue(std::optional<QDate> lastPaidDay, const CalendarSystem& calendar) {
    if (!lastPaidDay || !lastPaidDay->isValid()) return std::nullopt;
    return calendar.startOfDay(lastPaidDay->addDays(1));
}

// The inverse of paidUntilValue: the start of 1 April falls on 1 April, and one day back is 31
// March.
QDate lastPaidDay(Date paidUntil, const CalendarSystem& calendar) {
    return calendar.day(paidUntil).addDays(-1);
}

// Qt keeps the result inside the target month, so 31 January gives the last day of February.
QDate defaultLastPaidDay(QDate today) {
    return today.addMonths(1);
}

// The end is exclusive, so the plan has ended at the very instant of `paidUntil`.
bool paidPlanHasEnded(Date paidUntil, Date now) {
    return paidUntil <= now;
}

AccountPlanRow::AccountPlanRow(ViewContext& context, Account account, CalendarSystem calendar,
                               QWidget* parent)
    : QWidget(parent), context_(context), account_(std::move(account)), calendarSystem_(std::move(calendar)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(6);

    auto* planLine = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(symbolIcon("building.2").pixmap(16, 16));
    planLine->addWidget(icon);
    auto* name = new QLabel(shownText(toQString(account_.name)), this);
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(false);
    planLine->addWidget(name, 1);
    planPicker_ = new QComboBox(this);
    planPicker_->setAccessibleName(qtr("Workers plan"));
    planPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (WorkersPlan plan : WorkersPlan::allCases())
        planPicker_->addItem(workersPlanTitle(plan), static_cast<int>(plan.value()));
    planLine->addWidget(planPicker_);
    layout->addLayout(planLine);

    endLine_ = new QWidget(this);
    auto* end = new QHBoxLayout(endLine_);
    end->setContentsMargins(24, 0, 0, 0);
    auto* endsLabel = new QLabel(qtr("Ends"), endLine_);
    end->addWidget(endsLabel);
    endPicker_ = new QComboBox(endLine_);
    endPicker_->setAccessibleName(qtr("Ends"));
    endPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    endPicker_->addItem(qtr("Never"));
    endPicker_->addItem(qtr("On a date"));
    end->addWidget(endPicker_);
    dateButton_ = new QToolButton(endLine_);
    dateButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    dateButton_->setIcon(symbolIcon("calendar"));
    end->addWidget(dateButton_);
    endedLabel_ = new QLabel(qtr("Ended"), endLine_);
    setTextColor(endedLabel_, windowColours(endedLabel_->palette()).text(StatusColour::orange));
    end->addWidget(endedLabel_);
    end->addStretch();
    layout->addWidget(endLine_);

    // `activated` fires only for a choice by the user, not for setCurrentIndex. render() can
    // therefore set both pickers without sending the engine a new request.
    connect(planPicker_, &QComboBox::activated, this, [this](int index) {
        const auto plan = WorkersPlan(static_cast<WorkersPlan::Case>(planPicker_->itemData(index).toInt()));
        context_.engine.requestPlanChoice(plan, account_.id);
    });
    connect(endPicker_, &QComboBox::activated, this, [this](int index) {
        if (index == 0) {
            storeLastPaidDay(std::nullopt);
        } else {
            // A date that the calendar cannot compute a month ahead stores none.
            const QDate day = defaultLastPaidDay(calendarSystem_.day(context_.clock.now()));
            storeLastPaidDay(day.isValid() ? std::optional<QDate>(day) : std::nullopt);
        }
    });
    connect(dateButton_, &QToolButton::clicked, this, [this] { openCalendar(); });
    connect(&context_.bridge, &EngineBridge::propertyChanged, this, [this](EngineProperty property) {
        if (property == EngineProperty::chosenPlans || property == EngineProperty::paidUntil) render();
    });
    render();
}

void AccountPlanRow::render() {
    const auto& engine = context_.engine;
    const WorkersPlan plan = engine.chosenPlan(account_.id).value_or(WorkersPlan::free);
    // Looked up by the plan's number stored as item data, so the order of the entries need not
    // match the enum's values.
    planPicker_->setCurrentIndex(planPicker_->findData(static_cast<int>(plan.value())));
    endLine_->setVisible(plan == WorkersPlan::paid);
    const auto& paidUntil = engine.paidUntil();
    const auto stored = paidUntil.find(account_.id);
    const bool hasDate = stored != paidUntil.end();
    endPicker_->setCurrentIndex(hasDate ? 1 : 0);
    dateButton_->setVisible(hasDate);
    // `hasDate` comes first because `stored` is the end iterator without a date and must not be
    // dereferenced.
    endedLabel_->setVisible(hasDate && paidPlanHasEnded(stored->second, context_.clock.now()));
    if (hasDate)
        dateButton_->setText(calendarSystem_.abbreviatedDate(lastPaidDay(stored->second, calendarSystem_)));
}

// Returns null when no end date is stored, as there is then no day to select. A calendar still
// open is closed first, so that a second click does not stack another on it.
MonthCalendar* AccountPlanRow::openCalendar() {
    const auto& paidUntil = context_.engine.paidUntil();
    const auto stored = paidUntil.find(account_.id);
    if (stored == paidUntil.end()) return nullptr;
    if (calendar_) calendar_->close();
    // The last paid day is selected, not the stored instant, which would mark the day after it.
    const Date selection = calendarSystem_.startOfDay(lastPaidDay(stored->second, calendarSystem_));
    calendar_ = new MonthCalendar(
        selection, context_.clock,
        [this](Date day) {
            storeLastPaidDay(calendarSystem_.day(day));
            if (calendar_) calendar_->close();
        },
        calendarSystem_, this);
    // The row is the parent, yet the popup flag makes the calendar a window of its own. It is
    // therefore placed in global coordinates below, under the button's lower left corner.
    calendar_->setWindowFlag(Qt::Popup);
    calendar_->setAttribute(Qt::WA_DeleteOnClose);
    calendar_->adjustSize();
    calendar_->move(dateButton_->mapToGlobal(QPoint(0, dateButton_->height())));
    calendar_->show();
    return calendar_;
}

// Both the end picker and the calendar store through here, so the shift from last paid day to end
// instant is made in one place. No day clears the end.
void AccountPlanRow::storeLastPaidDay(std::optional<QDate> day) {
    context_.engine.requestPaidUntil(paidUntilValue(day, calendarSystem_), account_.id);
}

}  // namespace tolvik
