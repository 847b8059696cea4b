#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tolvik {

// One monitored Cloudflare account. Calls for it are made as its owner first,
// then as the users of alsoAccessibleVia in that order.
struct Account {
    std::string id;  // the Cloudflare account id
    std::string name;
    // The first stored user, in stored order, whose account list holds it.
    std::string ownerUserID;
    // The other stored users that reach it, in stored order, each once. The order
    // is the order calls fall back in, so it takes part in equality.
    std::vector<std::string> alsoAccessibleVia;

    bool operator==(const Account&) const = default;
};

}  // namespace tolvik

template <>
struct std::hash<tolvik::Account> {
    std::size_t operator()(const tolvik::Account& account) const noexcept;
};
