#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

// One error of a GraphQL answer.
struct GraphQLMessage {
    // Only the code is read: it is how the analytics API marks an exhausted
    // budget ("budget"). Other servers put anything here, so reading it never
    // fails: a code that is not a string simply counts as no code.
    struct Extensions {
        std::optional<std::string> code;
        bool operator==(const Extensions&) const = default;
    };

    std::string message;
    std::optional<Extensions> extensions;

    bool operator==(const GraphQLMessage&) const = default;
};

// A GraphQL answer whose data is a D. Decode-only; keys other than "data" and
// "errors" are ignored.
template <class D>
struct GraphQLResponse {
    using Message = GraphQLMessage;

    std::optional<D> data;
    std::optional<std::vector<Message>> errors;
};

// "message" is required; "extensions" of any JSON type but null is read
// without failing (see Extensions).
void from_json(const Json& json, GraphQLMessage& message);
void from_json(const Json& json, GraphQLMessage::Extensions& extensions);

// Data that is present must have the shape of D, even next to "errors": a
// partial answer in an unexpected shape is no answer.
template <class D>
void from_json(const Json& json, GraphQLResponse<D>& response) {
    response.data = optionalMember<D>(json, "data");
    response.errors = optionalMember<std::vector<GraphQLMessage>>(json, "errors");
}

}  // namespace tolvik
