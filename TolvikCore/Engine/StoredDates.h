#pragma once

#include <optional>

#include "TolvikCore/Support/Date.h"

// The JSON library writes NaN and infinity as null, and a null where a date is
// expected makes a stored document unreadable on the next launch (Date's own
// to_json refuses to write one at all, which would lose the save). These map a
// non-finite date onto the finite value that means the same to its readers.
namespace tolvik::stored_dates {

// A deadline that has no end when absent (token expiry, end of a paid plan):
// +infinity is "never", which absent already says, and NaN names no time at all,
// so both are left out; -infinity becomes the distant past ("already passed").
std::optional<Date> storableDeadline(std::optional<Date> date);

// A required instant that orders records (when a user was added): -infinity
// becomes the distant past, +infinity and NaN the distant future (order last).
Date storableInstant(Date date);

}  // namespace tolvik::stored_dates
