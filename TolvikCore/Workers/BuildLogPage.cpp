/*
 * Decodes a log page from parsed JSON, keeping each message raw until logLine turns the wire line
 * into a displayable one.
 */
#include "TolvikCore/Workers/BuildLogPage.h"

namespace tolvik {

BuildLogLine BuildLogPage::Line::logLine() const {
    // The timestamp is a double, so the division keeps the fraction: 1500 gives 1.5 seconds.
    return BuildLogLine{Date::fromUnix(timestamp / 1000), BuildLogLine::cleanedText(message)};
}

void from_json(const Json& json, BuildLogPage::Line& line) {
    if (!json.is_array()) detail::throwTypeMismatch("a [timestamp, message] array", json);
    if (json.size() < 2)
        throw DecodingError("", "expected a [timestamp, message] array, found " + json.dump());
    line.timestamp = decodeValue<double>(json[0], "[0]");
    line.message = decodeValue<std::string>(json[1], "[1]");
}

void from_json(const Json& json, BuildLogPage& page) {
    requireObject(json, "");
    // Filled apart from the caller's page, which stays unchanged when a key throws.
    BuildLogPage read;
    read.lines = optionalMember<std::vector<BuildLogPage::Line>>(json, "lines");
    read.truncated = optionalMember<bool>(json, "truncated");
    read.cursor = optionalMember<std::string>(json, "cursor");
    page = std::move(read);
}

}  // namespace tolvik
