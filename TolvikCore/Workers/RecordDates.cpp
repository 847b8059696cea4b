/*
 * Turns date texts into Date values, from a decoded JSON object or straight from a JsonReader,
 * both through CloudflareAPI::parseDate so that the two ways accept the same texts. The object
 * functions report a bad text as a DecodingError with its key; readDate throws
 * JsonReader::Unreadable.
 */
#include "TolvikCore/Workers/RecordDates.h"

#include <string>

#include "TolvikCore/Cloudflare/CloudflareAPI.h"

namespace tolvik::record_dates {

namespace {

Date parse(const std::string& text, std::string_view key) {
    // One date rule for every Cloudflare answer: the client's.
    auto date = CloudflareAPI::parseDate(text);
    if (!date) throw DecodingError(std::string(key), "Unrecognized date: " + text);
    return *date;
}

}  // namespace

Date requiredDate(const Json& object, std::string_view key) {
    return parse(requiredMember<std::string>(object, key), key);
}

Date readDate(JsonReader& reader) {
    auto date = CloudflareAPI::parseDate(reader.readString());
    if (!date) throw JsonReader::Unreadable{};
    return *date;
}

std::optional<Date> optionalDate(const Json& object, std::string_view key) {
    auto text = optionalMember<std::string>(object, key);
    // Only a missing or null member gives no date; a text that is there but unreadable throws in
    // parse.
    if (!text) return std::nullopt;
    return parse(*text, key);
}

}  // namespace tolvik::record_dates
