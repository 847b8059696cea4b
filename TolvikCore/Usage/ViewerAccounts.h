#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "TolvikCore/Cloudflare/CloudflareError.h"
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
    // Set by the analytics request when Cloudflare answered only part of the
    // query (errors beside the data, rows that could not be read): the data
    // holds what it did answer, this says what went wrong with the rest.
    std::optional<CloudflareError> problem;

    std::size_t unreadableRows() const {
        std::size_t count = 0;
        for (const auto& account : viewer.accounts) count += account.unreadableRows;
        return count;
    }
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
