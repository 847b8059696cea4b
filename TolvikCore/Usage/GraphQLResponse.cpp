/*
 * Reads GraphQL errors strictly for the message and leniently for the code.
 */
#include "TolvikCore/Usage/GraphQLResponse.h"

namespace tolvik {

void from_json(const Json& json, GraphQLMessage& message) {
    message.message = requiredMember<std::string>(json, "message");
    message.extensions = optionalMember<GraphQLMessage::Extensions>(json, "extensions");
}

void from_json(const Json& json, GraphQLMessage::Extensions& extensions) {
    // Cleared first, so a reused object keeps no old code when nothing readable follows.
    extensions.code.reset();
    if (!json.is_object()) return;
    auto code = json.find("code");
    if (code != json.end() && code->is_string()) extensions.code = code->get<std::string>();
}

}  // namespace tolvik
