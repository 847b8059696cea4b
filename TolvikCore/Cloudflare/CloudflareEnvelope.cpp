#include "TolvikCore/Cloudflare/CloudflareEnvelope.h"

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

}  // namespace tolvik
