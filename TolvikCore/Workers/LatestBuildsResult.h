#pragma once

#include <map>
#include <string>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Workers/BuildRecord.h"

namespace tolvik {

// The "result" object of the latest-builds request: per script tag of the
// request, that script's newest Build. A tag that is not a key has no latest
// Build. Decoded only.
struct LatestBuildsResult {
    std::map<std::string, BuildRecord> builds;

    bool operator==(const LatestBuildsResult&) const = default;
};

// Cloudflare's schema marks "builds" optional, so an answer without it (or with
// null) reads as no builds rather than failing the poll. A "builds" that is
// not an object throws DecodingError; a record that cannot be read is left
// out, as if its script had no latest Build.
void from_json(const Json& json, LatestBuildsResult& result);

// The result straight from the answer's text: what from_json reads from the
// converted document, or JsonReader::Unreadable.
void readFromText(JsonReader& reader, LatestBuildsResult& result);

}  // namespace tolvik
