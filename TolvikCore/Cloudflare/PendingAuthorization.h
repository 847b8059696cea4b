#pragma once

#include <string>

namespace tolvik {

// A sign-in that was started and not yet completed, kept under its full OAuth
// state value until the callback names it.
struct PendingAuthorization {
    std::string codeVerifier;
    bool operator==(const PendingAuthorization&) const = default;
};

}  // namespace tolvik
