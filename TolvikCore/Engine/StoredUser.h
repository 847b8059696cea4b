#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Engine/OAuthTokens.h"
#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Json.h"

namespace tolvik {

// One signed-in user as the credential store keeps it.
struct StoredUser {
    std::string id;  // the Cloudflare user id; identity of the record
    std::optional<std::string> email{};
    OAuthTokens credential;
    // When the user was first stored; signing in again keeps it, and the stored
    // users are ordered by it.
    Date addedAt;

    bool operator==(const StoredUser&) const = default;
};

// {"id", "email"?, "credential", "addedAt"}. The credential is always written in
// the current form; reading also accepts the earlier {"oauth": {"_0": {...}}}
// wrapping, tried only when the current form does not read. Throws DecodingError.
void to_json(Json& json, const StoredUser& user);
void from_json(const Json& json, StoredUser& user);

// The lenient reader of the whole stored-users document: the top level must be
// an array (else DecodingError), and an element that does not read as a stored
// user is dropped so one damaged record cannot sign everybody out. Written as a
// plain array of StoredUser, which moves earlier-form credentials to the
// current form; the dropped elements are the writer's to keep (a newer
// version's records must outlive this one's saves).
struct StoredUsers {
    std::vector<StoredUser> users;
    // Positions in the array of the elements that did not read, ascending.
    std::vector<std::size_t> dropped{};
};

void from_json(const Json& json, StoredUsers& stored);

}  // namespace tolvik

template <>
struct std::hash<tolvik::StoredUser> {
    std::size_t operator()(const tolvik::StoredUser& user) const noexcept;
};
