/*
 * Checks the row in which a user picks an account's plan and the last day it is paid for. Picks go
 * through the row into the engine, and the tests read both the stored end and what the row then
 * displays. Days are chosen in Berlin time but stored as UTC instants, so the expected values sit
 * one or two hours before midnight UTC. Time comes from the fixture's executor, and the row has to
 * be rebuilt after the clock moves.
 */
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "Tolvik/Settings/AccountPlanRow.h"
#include "Tolvik/Settings/MonthCalendar.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "qtsupport/AppFixture.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"
#include "support/EngineSeeds.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// A fixed zone keeps the results independent of the machine. Berlin is never on UTC itself, so
// code that mistakes UTC midnight for local midnight fails.
CalendarSystem berlin(QLocale locale = QLocale(QLocale::English, QLocale::UnitedStates)) {
    CalendarSystem calendar;
    calendar.zone = QTimeZone(QByteArray("Europe/Berlin"));
    calendar.firstDayOfWeek = Qt::Monday;
    calendar.locale = locale;
    return calendar;
}

// A row on the context's clock, which starts on 15 December 2026.
struct PlanRowFixture {
    // Declared before the row, so the row is destroyed first, while the context it was built with
    // still exists.
    AppFixture app;
    QLocale locale;
    std::unique_ptr<AccountPlanRow> row;

    explicit PlanRowFixture(QLocale locale = QLocale(QLocale::English, QLocale::UnitedStates))
        : locale(std::move(locale)) {
        // Choosing a plan refreshes the account's usage; its answers do not matter here.
        app.core.transport->setFallback(ScriptedTransport::errorEnvelope(500, {"unavailable"}));
        seedUser(app.core, "u1");
        seedAccount(app.core, Account{"a1", "Acme Production", "u1", {}});
        // The clock is set before the row is built. 10:00 UTC is 11:00 in Berlin, so both agree on
        // the day.
        app.core.executor.advanceTo(Date::fromUTC(2026, 12, 15, 10));
        reopen();
    }
    // The row as the Users pane builds it when shown again: it reads the clock
    // when it draws, and nothing redraws it as time passes.
    void reopen() {
        // The old row is deleted here, so widget pointers taken from it are no longer valid.
        // Chosen plans survive because the engine holds them.
        row = std::make_unique<AccountPlanRow>(app.context, Account{"a1", "Acme Production", "u1", {}},
                                               berlin(locale));
        row->show();
    }
    void reopenAt(Date now) {
        app.core.executor.advanceTo(now);
        reopen();
    }
    // Index 0 is the plan and index 1 is the end of the paid time.
    QComboBox* picker(int index) { return row->findChildren<QComboBox*>().at(index); }
    QToolButton* dateButton() { return row->findChild<QToolButton*>(); }
    // Finds the label even while it is hidden, so callers have to test isVisible on the result.
    QLabel* ended() {
        for (auto* label : row->findChildren<QLabel*>())
            if (label->text() == "Ended") return label;
        return nullptr;
    }
    void settle() { app.core.executor.runUntilIdle(); }
    // Emitting activated reports a user's choice without moving the box's current item. The queued
    // work must run before the engine or the row is checked.
    void pick(int pickerIndex, int item) {
        emit picker(pickerIndex)->activated(item);
        settle();
    }
};

}  // namespace

class SettingsPlanRowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { useTestFonts(); }

    void storedEndIsMidnightAfterTheLastPaidDay() {
        const auto calendar = berlin();
        const auto value = paidUntilValue(QDate(2026, 3, 3), calendar);
        QVERIFY(value);
        QCOMPARE(*value, Date::fromUTC(2026, 3, 3, 23));  // 00:00 CET on 4 March
        QCOMPARE(lastPaidDay(*value, calendar), QDate(2026, 3, 3));
        // Across the spring change: the last paid day 28 March ends at 00:00 CET.
        QCOMPARE(*paidUntilValue(QDate(2026, 3, 28), calendar), Date::fromUTC(2026, 3, 28, 23));
        // The clocks go forward on 29 March, so the midnight that ends this day is already in
        // summer time: 00:00 at UTC+2 is 22:00 UTC. Adding 24 hours to the previous end would give
        // 23:00, an hour late.
        QCOMPARE(*paidUntilValue(QDate(2026, 3, 29), calendar), Date::fromUTC(2026, 3, 29, 22));
        QVERIFY(!paidUntilValue(std::nullopt, calendar));
        QCOMPARE(defaultLastPaidDay(QDate(2026, 12, 15)), QDate(2027, 1, 15));
        // 31 January has no counterpart in February, so the day is cut to the last one of that
        // month.
        QCOMPARE(defaultLastPaidDay(QDate(2027, 1, 31)), QDate(2027, 2, 28));
    }

    void noChoiceShowsFreeWithoutEndLine() {
        PlanRowFixture f;
        QCOMPARE(f.picker(0)->currentText(), QString("Workers Free"));
        QVERIFY(!f.picker(1)->isVisible());
    }

    void paidPlanOnADateThenNeverThenFree() {
        PlanRowFixture f;
        f.pick(0, 1);  // Workers Paid
        QCOMPARE(f.app.engine().chosenPlan("a1"), std::optional<WorkersPlan>(WorkersPlan::paid));
        QVERIFY(f.picker(1)->isVisible());
        QCOMPARE(f.picker(1)->currentText(), QString("Never"));
        QVERIFY(!f.dateButton()->isVisible());

        f.pick(1, 1);  // On a date: one month from 15 December
        // The default last paid day is 15 January, which ends at 00:00 on the 16th in Berlin, or
        // 23:00 UTC on the 15th.
        QCOMPARE(f.app.engine().paidUntil().at("a1"), Date::fromUTC(2027, 1, 15, 23));
        QVERIFY(f.dateButton()->isVisible());
        QCOMPARE(f.dateButton()->text(), QString("Jan 15, 2027"));
        QVERIFY(!f.ended()->isVisible());

        f.pick(1, 0);  // Never
        // "Never" is stored as a missing entry, not as a date far ahead.
        QVERIFY(!f.app.engine().paidUntil().contains("a1"));
        QVERIFY(!f.dateButton()->isVisible());

        // Sets a date again, so that the change to Free has one to drop.
        f.pick(1, 1);
        f.pick(0, 0);  // back to Free: the end line goes and the date is dropped
        QVERIFY(!f.picker(1)->isVisible());
        QVERIFY(!f.app.engine().paidUntil().contains("a1"));
    }

    void tappingADayStoresItAndClosesTheCalendar() {
        PlanRowFixture f;
        f.pick(0, 1);
        f.pick(1, 1);
        auto* calendar = f.row->openCalendar();
        QVERIFY(calendar);
        // The calendar opens on the month of the stored day, not on the current month.
        QCOMPARE(calendar->month(), QDate(2027, 1, 1));
        // Its "Today" is the context's day, as the row's own is.
        QCOMPARE(calendar->today(), QDate(2026, 12, 15));
        calendar->showCurrentMonth();
        QCOMPARE(calendar->month(), QDate(2026, 12, 1));
        // The day is passed as a full date, so it need not belong to the month on display.
        calendar->tapDay(QDate(2027, 3, 3));
        f.settle();
        QCOMPARE(f.app.engine().paidUntil().at("a1"), Date::fromUTC(2027, 3, 3, 23));
        QCOMPARE(f.dateButton()->text(), QString("Mar 3, 2027"));
        // Closing may take further turns of the event loop, so this polls.
        QTRY_VERIFY(!f.row->shownCalendar());
    }

    void endedShowsFromMidnightAfterTheLastPaidDay() {
        PlanRowFixture f;
        f.pick(0, 1);
        f.pick(1, 1);  // last paid day 15 January 2027
        QVERIFY(!f.ended()->isVisible());
        // 23:59 in Berlin, the last minute that is still paid. The next check, one minute later,
        // is the first instant that counts as ended.
        f.reopenAt(Date::fromUTC(2027, 1, 15, 22, 59));
        QVERIFY(!f.ended()->isVisible());
        f.reopenAt(Date::fromUTC(2027, 1, 15, 23));
        QVERIFY(f.ended()->isVisible());
    }

    void screenshots() {
        for (auto language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
            useLanguage(language);
            PlanRowFixture f(language == AppLanguage::english
                                 ? QLocale(QLocale::English, QLocale::UnitedStates)
                                 : QLocale(QLocale::Chinese, QLocale::China));
            f.pick(0, 1);
            f.pick(1, 1);
            // Past the default end of 15 January, so the picture includes the "Ended" label.
            f.reopenAt(Date::fromUTC(2027, 2, 1));
            f.row->resize(460, f.row->sizeHint().height());
            saveScreenshot(*f.row, "settings-plan-row-ended-" + languageSuffix(language));
        }
        useLanguage(AppLanguage::english);
    }
};

TOLVIK_QTEST_MAIN(SettingsPlanRowTest)
#include "settings_plan_row_test.moc"
