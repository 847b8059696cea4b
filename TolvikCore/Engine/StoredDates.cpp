/*
 * Passes finite dates through unchanged; NaN fails the test for below zero, so it takes the same
 * way out as +infinity.
 */
#include "TolvikCore/Engine/StoredDates.h"

#include <cmath>

namespace tolvik::stored_dates {

std::optional<Date> storableDeadline(std::optional<Date> date) {
    if (!date || std::isfinite(date->seconds)) return date;
    if (date->seconds < 0) return Date::distantPast();
    return std::nullopt;
}

Date storableInstant(Date date) {
    if (std::isfinite(date.seconds)) return date;
    if (date.seconds < 0) return Date::distantPast();
    return Date::distantFuture();
}

}  // namespace tolvik::stored_dates
