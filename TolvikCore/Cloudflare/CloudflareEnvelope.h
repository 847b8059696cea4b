#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/JsonReader.h"

namespace tolvik {

// One entry of an envelope's "errors"; a "message" is required.
struct CloudflareEnvelopeMessage {
    std::optional<int> code;
    std::string message;
    bool operator==(const CloudflareEnvelopeMessage&) const = default;
};

// Paging information ("result_info") of list answers.
struct CloudflareEnvelopeResultInfo {
    std::optional<int> page;
    std::optional<int> perPage;
    std::optional<int> totalPages;
    std::optional<int> count;
    std::optional<int> totalCount;
    bool operator==(const CloudflareEnvelopeResultInfo&) const = default;
};

// Cloudflare's REST answer around a result of type T (anything decodeValue<T>
// reads, Json included). Only decoded, through CloudflareAPI::decodeEnvelope,
// which converts the keys to camelCase first; reach it as CloudflareAPI::Envelope<T>.
template <class T>
struct CloudflareEnvelope {
    using Message = CloudflareEnvelopeMessage;
    using ResultInfo = CloudflareEnvelopeResultInfo;

    bool success = false;
    std::optional<std::vector<Message>> errors;
    std::optional<T> result;
    std::optional<ResultInfo> resultInfo;
    // Not on the wire: what reading the answer let pass (text that was not
    // UTF-8, records left out of the result's lists), for the log.
    DecodingNotes notes{};
};

// Over camelCase keys (after convertKeysFromSnakeCase).
void from_json(const Json& json, CloudflareEnvelopeMessage& message);
void from_json(const Json& json, CloudflareEnvelopeResultInfo& info);

template <class T>
void from_json(const Json& json, CloudflareEnvelope<T>& envelope) {
    envelope.success = requiredMember<bool>(json, "success");
    envelope.errors = optionalMember<std::vector<CloudflareEnvelopeMessage>>(json, "errors");
    envelope.result = optionalMember<T>(json, "result");
    envelope.resultInfo = optionalMember<CloudflareEnvelopeResultInfo>(json, "resultInfo");
}

namespace detail {

enum class EnvelopeMember { success, errors, result, resultInfo, other };
EnvelopeMember envelopeMember(std::string_view key);
void readEnvelopeErrors(JsonReader& reader, std::optional<std::vector<CloudflareEnvelopeMessage>>& errors);
void readEnvelopeResultInfo(JsonReader& reader, std::optional<CloudflareEnvelopeResultInfo>& info);

}  // namespace detail

// The envelope read straight from its text for a result type that has a
// readFromText(JsonReader&, T&): what from_json gives after parseJson and the
// key conversion, or nullopt wherever the reader is not sure of that
// (JsonReader::Unreadable anywhere, a member twice) — the general path then
// judges the text, with its errors.
template <class T>
std::optional<CloudflareEnvelope<T>> readEnvelopeText(std::string_view text) {
    using detail::EnvelopeMember;
    try {
        JsonReader reader(text);
        CloudflareEnvelope<T> envelope;
        bool seen[4] = {};
        reader.beginObject();
        std::string_view key;
        while (reader.nextMember(key)) {
            const EnvelopeMember member = detail::envelopeMember(key);
            if (member == EnvelopeMember::other) {
                reader.skipValue();
                continue;
            }
            bool& once = seen[static_cast<int>(member)];
            if (once) return std::nullopt;
            once = true;
            switch (member) {
                case EnvelopeMember::success:
                    envelope.success = reader.readBool();
                    break;
                case EnvelopeMember::errors:
                    detail::readEnvelopeErrors(reader, envelope.errors);
                    break;
                case EnvelopeMember::result:
                    if (!reader.skipNull()) readFromText(reader, envelope.result.emplace());
                    break;
                case EnvelopeMember::resultInfo:
                    detail::readEnvelopeResultInfo(reader, envelope.resultInfo);
                    break;
                case EnvelopeMember::other:
                    break;
            }
        }
        reader.finish();
        if (!seen[static_cast<int>(EnvelopeMember::success)]) return std::nullopt;
        return envelope;
    } catch (const JsonReader::Unreadable&) {
        return std::nullopt;
    }
}

}  // namespace tolvik
