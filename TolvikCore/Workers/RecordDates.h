#pragma once

#include <optional>
#include <string_view>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Json.h"

// Dates of the Workers REST records: ISO 8601 texts. A text that does not read
// as a date fails the record (and with it the whole answer) like a wrong type.
namespace tolvik::record_dates {

Date requiredDate(const Json& object, std::string_view key);
// Missing or null: absent.
std::optional<Date> optionalDate(const Json& object, std::string_view key);

}  // namespace tolvik::record_dates
