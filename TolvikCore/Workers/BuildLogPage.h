#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Workers/BuildLogLine.h"

namespace tolvik {

// One page of a Build's log as Cloudflare returns it in the envelope's result.
// Decoded only. Every key is optional; missing and null read as absent.
struct BuildLogPage {
    // A wire line is a JSON array read by position: [milliseconds since 1970, message].
    // One that cannot be read is left out of the page (the same one of every
    // reading of the page, so counting the lines taken still works).
    struct Line {
        static constexpr bool leftOutWhenUnreadable = true;
        double timestamp = 0;  // milliseconds since 1970-01-01T00:00:00Z
        std::string message;   // raw, with control sequences and carriage returns

        // The date (with its fraction of a second) and the cleaned text.
        BuildLogLine logLine() const;

        bool operator==(const Line&) const = default;
    };

    std::optional<std::vector<Line>> lines{};  // oldest first
    std::optional<bool> truncated{};           // more lines follow; absent counts as false
    // Opaque position, sent back as the "cursor" query item for the lines after this page.
    std::optional<std::string> cursor{};

    bool operator==(const BuildLogPage&) const = default;
};

// A line array with fewer than two elements or elements of other types (extra
// elements are ignored) throws DecodingError for the line, which the page then
// leaves out; a key of the wrong type throws it for the whole page.
void from_json(const Json& json, BuildLogPage::Line& line);
void from_json(const Json& json, BuildLogPage& page);

}  // namespace tolvik
