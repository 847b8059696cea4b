#pragma once

#include <QString>
#include <QTimeZone>

#include "TolvikCore/Support/Date.h"

namespace tolvik {

// How far a time lies from now, in the largest calendar unit that is not
// zero: "3 minutes ago" is {minute, -3}; anything under a second is {second, 0}.
struct RelativeAmount {
    enum class Unit { second, minute, hour, day, week, month, year };
    Unit unit = Unit::second;
    int value = 0;  // negative: in the past
    bool operator==(const RelativeAmount&) const = default;
};

// Whole units between the two times in the calendar of `zone` (days, months
// and years are calendar ones, so a day across a daylight-saving change is
// still one day).
RelativeAmount relativeAmount(Date date, Date now, const QTimeZone& zone = QTimeZone::systemTimeZone());

// The application's relative time text in the applied language, with named
// expressions where the language has them: "now", "2 minutes ago",
// "yesterday", "in 3 hours"; "现在", "2分钟前", "昨天", "3小时后".
QString relativeTimeText(Date date, Date now, const QTimeZone& zone = QTimeZone::systemTimeZone());
QString relativeTimeText(const RelativeAmount& amount);

}  // namespace tolvik
