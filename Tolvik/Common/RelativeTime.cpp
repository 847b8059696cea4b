/*
 * Expresses the distance between two times as one signed amount in the largest unit that fits,
 * then words it. relativeAmount puts the two times in order, tries calendar years, months and days
 * in turn, and falls back to elapsed seconds for anything under a day. The sign is set aside at
 * the start and put back on the result, and relativeTimeText reads it to choose between past and
 * future phrases.
 */
#include "Tolvik/Common/RelativeTime.h"

#include <QDateTime>
#include <cmath>
#include <cstdlib>

#include "Tolvik/Display/QtText.h"

namespace tolvik {

namespace {

QDateTime toDateTime(Date date, const QTimeZone& zone) {
    const double unix = date.unixTime();
    // Rounds down on both sides of the epoch: -0.0005 s is -0.5 ms and becomes -1, where a plain
    // cast would give 0.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(unix * 1000.0)), zone);
}

// The largest n with `step(from, n) <= to`, starting from an estimate that is
// at most one off.
template <class Step>
int wholeSteps(const QDateTime& from, const QDateTime& to, int estimate, Step step) {
    // The estimate compares calendar fields only, so the loops correct it by real steps. From 31
    // January to 1 March it is 2 months, but two steps reach 31 March, past the end, so n drops to
    // 1.
    int n = std::max(estimate, 0);
    while (n > 0 && step(from, n) > to) --n;
    while (step(from, n + 1) <= to) ++n;
    return n;
}

struct Phrases {
    const char* one;              // "%s minute ago" / "in %s minute"
    const char* many;             // "%s minutes ago" / "in %s minutes"
    const char* named = nullptr;  // "yesterday" / "tomorrow" for an amount of one
};

QString phrase(const Phrases& phrases, int count) {
    // Without a name, an amount of one falls through to the singular phrase, as in "1 minute ago".
    if (count == 1 && phrases.named) return qtr(phrases.named);
    return qtr(count == 1 ? phrases.one : phrases.many, {QString::number(count)});
}

}  // namespace

RelativeAmount relativeAmount(Date date, Date now, const QTimeZone& zone) {
    using Unit = RelativeAmount::Unit;
    const bool past = date < now;
    // From here on from is never later than to, which wholeSteps relies on to count upwards from
    // zero. Equal times count as not past and end as {second, 0}.
    const QDateTime from = toDateTime(past ? date : now, zone);
    const QDateTime to = toDateTime(past ? now : date, zone);
    const int sign = past ? -1 : 1;

    // From 31 December to 1 January the year fields differ by 1, but no whole year fits, so this
    // gives 0 and the months are tried next.
    const int years = wholeSteps(from, to, to.date().year() - from.date().year(),
                                 [](const QDateTime& d, int n) { return d.addYears(n); });
    if (years > 0) return {Unit::year, sign * years};
    const int monthEstimate =
        (to.date().year() - from.date().year()) * 12 + to.date().month() - from.date().month();
    const int months =
        wholeSteps(from, to, monthEstimate, [](const QDateTime& d, int n) { return d.addMonths(n); });
    if (months > 0) return {Unit::month, sign * months};
    const int days = wholeSteps(from, to, static_cast<int>(from.date().daysTo(to.date())),
                                [](const QDateTime& d, int n) { return d.addDays(n); });
    // Weeks are whole groups of seven days with the rest dropped: 10 days give 1 week. Months were
    // ruled out above, so this stays below a month.
    if (days >= 7) return {Unit::week, sign * (days / 7)};
    if (days > 0) return {Unit::day, sign * days};
    // Elapsed time, not wall-clock time: on a day that lasts 25 hours this can reach 24 hours
    // while the day count is still 0.
    const qint64 seconds = from.secsTo(to);
    if (seconds >= 3600) return {Unit::hour, sign * static_cast<int>(seconds / 3600)};
    if (seconds >= 60) return {Unit::minute, sign * static_cast<int>(seconds / 60)};
    return {Unit::second, sign * static_cast<int>(seconds)};
}

QString relativeTimeText(const RelativeAmount& amount) {
    using Unit = RelativeAmount::Unit;
    const int count = std::abs(amount.value);
    const bool past = amount.value < 0;
    // Zero carries no sign, so it is answered before past or future matters.
    if (amount.unit == Unit::second && count == 0) return qtr("now");
    // Two days either side have a name in Chinese; in English the key reads as
    // the ordinary phrase.
    if (amount.unit == Unit::day && count == 2) return qtr(past ? "2 days ago" : "in 2 days");
    switch (amount.unit) {
        case Unit::second:
            return past ? phrase({"%s second ago", "%s seconds ago"}, count)
                        : phrase({"in %s second", "in %s seconds"}, count);
        case Unit::minute:
            return past ? phrase({"%s minute ago", "%s minutes ago"}, count)
                        : phrase({"in %s minute", "in %s minutes"}, count);
        case Unit::hour:
            return past ? phrase({"%s hour ago", "%s hours ago"}, count)
                        : phrase({"in %s hour", "in %s hours"}, count);
        case Unit::day:
            return past ? phrase({"%s day ago", "%s days ago", "yesterday"}, count)
                        : phrase({"in %s day", "in %s days", "tomorrow"}, count);
        case Unit::week:
            return past ? phrase({"%s week ago", "%s weeks ago", "last week"}, count)
                        : phrase({"in %s week", "in %s weeks", "next week"}, count);
        case Unit::month:
            return past ? phrase({"%s month ago", "%s months ago", "last month"}, count)
                        : phrase({"in %s month", "in %s months", "next month"}, count);
        case Unit::year:
            return past ? phrase({"%s year ago", "%s years ago", "last year"}, count)
                        : phrase({"in %s year", "in %s years", "next year"}, count);
    }
    // Reached only by a unit value outside the enumeration.
    return {};
}

QString relativeTimeText(Date date, Date now, const QTimeZone& zone) {
    return relativeTimeText(relativeAmount(date, now, zone));
}

}  // namespace tolvik
