#pragma once

#include <vector>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

// The "data" of every usage query: {"viewer": {"accounts": [A...]}}, one
// element per account the query's filter matched (so at most one).
template <class A>
struct ViewerAccounts {
    struct Viewer {
        std::vector<A> accounts;
    };

    Viewer viewer;
};

template <class A>
void from_json(const Json& json, ViewerAccounts<A>& data) {
    requireObject(json, "");
    auto viewer = json.find("viewer");
    if (viewer == json.end() || viewer->is_null()) throw DecodingError("viewer", "missing");
    requireObject(*viewer, "viewer");
    try {
        data.viewer.accounts = requiredMember<std::vector<A>>(*viewer, "accounts");
    } catch (const DecodingError& error) {
        throw DecodingError(joinDecodingPath("viewer", error.path), error.description);
    }
}

}  // namespace tolvik
