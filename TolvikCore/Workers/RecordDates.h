#pragma once

#include <optional>
#include <string_view>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/JsonReader.h"

// Dates of the Workers REST records: ISO 8601 texts. A text that does not read
// as a date fails the record (and with it the whole answer) like a wrong type.
namespace tolvik::record_dates {

Date requiredDate(const Json& object, std::string_view key);
// Missing or null: absent.
std::optional<Date> optionalDate(const Json& object, std::string_view key);

// The next value of a text read straight: a string that reads as a date.
// Anything else is JsonReader::Unreadable (the general path names the fault).
Date readDate(JsonReader& reader);

}  // namespace tolvik::record_dates
