/*
 * Checks the day arithmetic of a calendar built from a zone, a first weekday and a locale, and
 * then the month widget that draws it. The date tests call the calendar directly. The widget tests
 * hand it to a view together with a manual clock, which decides what today is, and a callback that
 * collects the reported days in a vector.
 */
#include <QMouseEvent>
#include <QTest>

#include "Tolvik/Settings/MonthCalendar.h"
#include "TolvikCore/Async/ManualExecutor.h"
#include "qtsupport/QtTestMain.h"
#include "qtsupport/Screenshots.h"
#include "support/ManualClock.h"

using namespace tolvik;
using namespace tolvik::testing;

namespace {

// Sets zone, week start and locale explicitly so that they do not come from the machine running
// the test. The locale defaults to English because the table below expects the weekday symbols S
// and M.
CalendarSystem calendarIn(const char* zone, Qt::DayOfWeek firstDay,
                          QLocale locale = QLocale(QLocale::English)) {
    CalendarSystem calendar;
    calendar.zone = QTimeZone(QByteArray(zone));
    calendar.firstDayOfWeek = firstDay;
    calendar.locale = locale;
    return calendar;
}

QString dayText(QDate day) {
    return day.toString(Qt::ISODate);
}

}  // namespace

class SettingsCalendarTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { useTestFonts(); }

    void grids_data() {
        // Qt Test requires streamed values to match the column types, so the weekday travels as an
        // int (Monday 1, Sunday 7) and is cast back when fetched.
        QTest::addColumn<QDate>("month");
        QTest::addColumn<int>("firstDay");
        QTest::addColumn<QString>("firstCell");
        QTest::addColumn<QString>("lastCell");
        QTest::addColumn<QString>("firstSymbol");
        // 1 February 2026 is a Sunday, so with Sunday first no January day leads the grid: it
        // starts on the 1st, and its 42nd cell is 41 days later, 14 March.
        QTest::newRow("February 2026, Sunday first") << QDate(2026, 2, 1) << int(Qt::Sunday) << "2026-02-01"
                                                     << "2026-03-14"
                                                     << "S";
        QTest::newRow("February 2026, Monday first") << QDate(2026, 2, 1) << int(Qt::Monday) << "2026-01-26"
                                                     << "2026-03-08"
                                                     << "M";
        // 1 August 2026 is a Saturday, so six July days precede it, the most a first row can hold.
        QTest::newRow("August 2026, Sunday first") << QDate(2026, 8, 1) << int(Qt::Sunday) << "2026-07-26"
                                                   << "2026-09-05"
                                                   << "S";
    }
    void grids() {
        QFETCH(QDate, month);
        QFETCH(int, firstDay);
        QFETCH(QString, firstCell);
        QFETCH(QString, lastCell);
        QFETCH(QString, firstSymbol);
        const auto calendar = calendarIn("UTC", Qt::DayOfWeek(firstDay));
        const auto weeks = calendar.weeks(month);
        QCOMPARE(int(weeks.size()), 6);
        QCOMPARE(dayText(weeks.front()[0]), firstCell);
        QCOMPARE(dayText(weeks.back()[6]), lastCell);
        QCOMPARE(calendar.weekdaySymbols().size(), 7);
        QCOMPARE(calendar.weekdaySymbols().front(), firstSymbol);
    }

    // Every month of two years under every first weekday: 42 consecutive days
    // whose first row holds the first of the month and starts on the first weekday.
    void everyGridIsSixWholeWeeks() {
        for (int firstDay = 1; firstDay <= 7; ++firstDay) {
            const auto calendar = calendarIn("Europe/Berlin", Qt::DayOfWeek(firstDay));
            for (QDate month(2026, 1, 1); month.year() < 2028; month = month.addMonths(1)) {
                const auto weeks = calendar.weeks(month);
                QCOMPARE(int(weeks.size()), 6);
                QCOMPARE(weeks[0][0].dayOfWeek(), firstDay);
                QVERIFY(weeks[0][0] <= month && month <= weeks[0][6]);
                // Carried from row to row without a reset, so a day skipped or repeated between
                // two weeks fails just like one within a week.
                QDate expected = weeks[0][0];
                for (const auto& week : weeks)
                    for (QDate day : week) {
                        QCOMPARE(day, expected);
                        expected = expected.addDays(1);
                    }
            }
        }
    }

    // On the day clocks go forward the day is 23 hours long: days are counted
    // on the calendar, not as 86,400 seconds.
    void daysFollowTheZoneAcrossDaylightSaving() {
        const auto berlin = calendarIn("Europe/Berlin", Qt::Monday);
        const Date march29 = berlin.startOfDay(QDate(2026, 3, 29));
        const Date march30 = berlin.startOfDay(QDate(2026, 3, 30));
        // Berlin is at UTC+1 before the change, so the 29th starts at 23:00 UTC on the 28th. The
        // 30th starts at UTC+2, which is 22:00 UTC on the 29th: 23 hours later.
        QCOMPARE(march29, Date::fromUTC(2026, 3, 28, 23));
        QCOMPARE(march30 - march29, 23 * 3600.0);
        // Date arithmetic is in seconds. A day includes its own midnight and ends just before the
        // next one.
        QCOMPARE(berlin.day(march30 - 1), QDate(2026, 3, 29));
        QCOMPARE(berlin.day(march30), QDate(2026, 3, 30));
        const Date october26 = berlin.startOfDay(QDate(2026, 10, 26));
        QCOMPARE(october26 - berlin.startOfDay(QDate(2026, 10, 25)), 25 * 3600.0);
        // The same instant is a different day in another zone.
        const Date lateEvening = Date::fromUTC(2026, 3, 14, 23, 30);
        // 23:30 UTC is 00:30 on the 15th in Berlin, but 19:30 on the 14th in New York, which is
        // already on summer time.
        QCOMPARE(berlin.day(lateEvening), QDate(2026, 3, 15));
        QCOMPARE(calendarIn("America/New_York", Qt::Sunday).day(lateEvening), QDate(2026, 3, 14));
    }

    void pagingNeverSelectsAndTappingNeverPages() {
        const auto calendar = calendarIn("UTC", Qt::Sunday);
        std::vector<Date> taps;
        const ManualExecutor time(Date::fromUTC(2026, 5, 20, 12));
        const ManualClock clock(time);
        MonthCalendar view(
            Date::fromUTC(2026, 1, 15, 10), clock, [&](Date d) { taps.push_back(d); }, calendar);
        // Today is in May and the selection in January, so these two checks show that the view
        // opens on the selection's month and not on the current one.
        QCOMPARE(view.today(), QDate(2026, 5, 20));
        QCOMPARE(view.month(), QDate(2026, 1, 1));
        view.showPreviousMonth();
        QCOMPARE(view.month(), QDate(2025, 12, 1));
        view.showNextMonth();
        view.showNextMonth();
        QCOMPARE(view.month(), QDate(2026, 2, 1));
        view.showCurrentMonth();
        QCOMPARE(view.month(), QDate(2026, 5, 1));
        QVERIFY(taps.empty());
        // A day of the next month in the last row: reported, no paging.
        view.tapDay(QDate(2026, 6, 3));
        QCOMPARE(int(taps.size()), 1);
        // The callback gets the start of the tapped day, not the 10:00 that the initial selection
        // carried.
        QCOMPARE(taps[0], Date::fromUTC(2026, 6, 3));
        QCOMPARE(view.month(), QDate(2026, 5, 1));
        // The owner's new selection moves the mark but keeps the month.
        view.setSelection(taps[0]);
        QCOMPARE(view.month(), QDate(2026, 5, 1));
    }

    void clickingACellReportsItsDay() {
        const auto calendar = calendarIn("UTC", Qt::Sunday);
        std::vector<Date> taps;
        const ManualExecutor time(Date::fromUTC(2026, 5, 20));
        const ManualClock clock(time);
        MonthCalendar view(
            Date::fromUTC(2026, 2, 10), clock, [&](Date d) { taps.push_back(d); }, calendar);
        view.show();
        // Relies on the grid being the last widget in the child list; if another widget came after
        // it, that one would get the clicks.
        auto* grid = view.findChildren<QWidget*>().last();
        // Second row, third column of February 2026 with Sunday first: the 10th.
        const QPoint cellCentre(2 * 36 + 17, 18 + 2 + 1 * 36 + 17);
        // Cells repeat every 36 pixels and the first row starts 20 pixels down, so this clicks at
        // (89, 73). The 10th is already selected, and clicking it is still reported.
        QTest::mouseClick(grid, Qt::LeftButton, {}, cellCentre);
        QCOMPARE(int(taps.size()), 1);
        QCOMPARE(taps[0], Date::fromUTC(2026, 2, 10));
        // The corner of a cell lies outside its circle.
        QTest::mouseClick(grid, Qt::LeftButton, {}, QPoint(2 * 36 + 1, 18 + 2 + 1 * 36 + 1));
        // That click at (73, 57) is about 23 pixels from the centre used above. A count still at
        // one shows it was ignored.
        QCOMPARE(int(taps.size()), 1);
    }

    void screenshots() {
        for (auto language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
            useLanguage(language);
            const QLocale locale = language == AppLanguage::english
                                       ? QLocale(QLocale::English, QLocale::UnitedStates)
                                       : QLocale(QLocale::Chinese, QLocale::China);
            const auto calendar =
                calendarIn("UTC", language == AppLanguage::english ? Qt::Sunday : Qt::Monday, locale);
            const ManualExecutor time(Date::fromUTC(2026, 3, 9, 12));
            const ManualClock clock(time);
            MonthCalendar view(
                Date::fromUTC(2026, 3, 15), clock, [](Date) {}, calendar);
            saveScreenshot(view, "settings-month-calendar-" + languageSuffix(language));
        }
        useLanguage(AppLanguage::english);
    }
};

TOLVIK_QTEST_MAIN(SettingsCalendarTest)
#include "settings_calendar_test.moc"
