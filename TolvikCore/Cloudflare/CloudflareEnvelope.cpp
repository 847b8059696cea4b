/*
 * Decodes the parts of a Cloudflare answer that do not depend on the result type, along two
 * routes. The from_json overloads work on a parsed document, while the detail functions pull the
 * same members from a JsonReader for readEnvelopeText. The second route must agree with the first,
 * so it gives up by exception where it cannot.
 */
#include "TolvikCore/Cloudflare/CloudflareEnvelope.h"

#include "TolvikCore/Cloudflare/SnakeCaseKeys.h"

namespace tolvik {

void from_json(const Json& json, CloudflareEnvelopeMessage& message) {
    message.code = optionalMember<int>(json, "code");
    message.message = requiredMember<std::string>(json, "message");
}

void from_json(const Json& json, CloudflareEnvelopeResultInfo& info) {
    info.page = optionalMember<int>(json, "page");
    info.perPage = optionalMember<int>(json, "perPage");
    info.totalPages = optionalMember<int>(json, "totalPages");
    info.count = optionalMember<int>(json, "count");
    info.totalCount = optionalMember<int>(json, "totalCount");
}

namespace detail {

// The case numbers are positions in the name list, so "result" gives 2; list and cases must change
// together.
EnvelopeMember envelopeMember(std::string_view key) {
    switch (fieldIndex(key, {"success", "errors", "result", "resultInfo"})) {
        case 0:
            return EnvelopeMember::success;
        case 1:
            return EnvelopeMember::errors;
        case 2:
            return EnvelopeMember::result;
        case 3:
            return EnvelopeMember::resultInfo;
        default:
            return EnvelopeMember::other;
    }
}

void readEnvelopeErrors(JsonReader& reader, std::optional<std::vector<CloudflareEnvelopeMessage>>& errors) {
    // A null leaves errors absent, whereas [] gives a present but empty list, because emplace()
    // runs before the array is read.
    if (reader.skipNull()) return;
    auto& read = errors.emplace();
    reader.beginArray();
    while (reader.nextElement()) {
        CloudflareEnvelopeMessage& message = read.emplace_back();
        bool hasMessage = false;
        readFields(reader, {"code", "message"}, [&](int field) {
            if (field == 0) {
                message.code = reader.readInt();
            } else {
                message.message = reader.readString();
                hasMessage = true;
            }
        });
        // from_json requires "message" too; throwing here makes readEnvelopeText return nullopt,
        // so the general path words the error.
        if (!hasMessage) throw JsonReader::Unreadable{};
    }
}

void readEnvelopeResultInfo(JsonReader& reader, std::optional<CloudflareEnvelopeResultInfo>& info) {
    if (reader.skipNull()) return;
    auto& read = info.emplace();
    // Same order as the names below: field 2 is "totalPages" and writes through &read.totalPages.
    std::optional<int>* const fields[] = {&read.page, &read.perPage, &read.totalPages, &read.count,
                                          &read.totalCount};
    readFields(reader, {"page", "perPage", "totalPages", "count", "totalCount"},
               [&](int field) { *fields[field] = reader.readInt(); });
}

}  // namespace detail

}  // namespace tolvik
