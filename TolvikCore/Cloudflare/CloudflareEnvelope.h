#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Support/Json.h"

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

}  // namespace tolvik
