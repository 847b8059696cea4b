#include "TolvikCore/Engine/StoredUser.h"

#include "TolvikCore/Engine/StoredDates.h"
#include "TolvikCore/Support/Hashing.h"

namespace tolvik {

namespace {

// A present member, by reference: absent or null throws DecodingError(key, "missing").
const Json& member(const Json& object, const char* key) {
    requireObject(object, "");
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) throw DecodingError(key, "missing");
    return *found;
}

// Earlier versions stored the credential as a one-case enumeration with an
// unlabelled payload: {"oauth": {"_0": <tokens>}}.
OAuthTokens readLegacyCredential(const Json& json) {
    const Json& oauth = member(json, "oauth");
    return decodeValue<OAuthTokens>(member(oauth, "_0"), "oauth._0");
}

OAuthTokens readCredential(const Json& object) {
    const Json& credential = member(object, "credential");
    try {
        return decodeValue<OAuthTokens>(credential);
    } catch (const DecodingError&) {
        // Not the current form; the earlier form decides, and its failure is the user's.
    }
    try {
        return readLegacyCredential(credential);
    } catch (const DecodingError& error) {
        throw DecodingError(joinDecodingPath("credential", error.path), error.description);
    }
}

}  // namespace

void to_json(Json& json, const StoredUser& user) {
    json = Json::object();
    json["id"] = user.id;
    setOptional(json, "email", user.email);
    json["credential"] = user.credential;
    json["addedAt"] = stored_dates::storableInstant(user.addedAt);
}

void from_json(const Json& json, StoredUser& user) {
    requireObject(json, "");
    // Checked before anything reads or copies it: a user nested deeper than
    // any real record is refused (and dropped alone by StoredUsers).
    requireDepthAtMost(json, maximumJsonDepth);
    StoredUser read;
    read.id = requiredMember<std::string>(json, "id");
    read.email = optionalMember<std::string>(json, "email");
    read.credential = readCredential(json);
    read.addedAt = requiredMember<Date>(json, "addedAt");
    user = std::move(read);
}

void from_json(const Json& json, StoredUsers& stored) {
    if (!json.is_array()) detail::throwTypeMismatch("an array of stored users", json);
    StoredUsers read;
    std::size_t position = 0;
    for (const auto& element : json) {
        try {
            read.users.push_back(decodeValue<StoredUser>(element));
        } catch (const DecodingError&) {
            read.dropped.push_back(position);
        }
        ++position;
    }
    stored = std::move(read);
}

}  // namespace tolvik

std::size_t std::hash<tolvik::StoredUser>::operator()(const tolvik::StoredUser& user) const noexcept {
    std::size_t seed = 0;
    tolvik::hashCombineValue(seed, user.id);
    tolvik::hashCombineValue(seed, user.email);
    tolvik::hashCombineValue(seed, user.credential);
    tolvik::hashCombineValue(seed, user.addedAt);
    return seed;
}
