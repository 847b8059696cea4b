/*
 * Writes, reads and hashes the same four fields, so a field added to one of the three functions
 * belongs in the other two as well.
 */
#include "TolvikCore/Engine/OAuthTokens.h"

#include "TolvikCore/Engine/StoredDates.h"
#include "TolvikCore/Support/Hashing.h"

namespace tolvik {

void to_json(Json& json, const OAuthTokens& tokens) {
    json = Json::object();
    json["accessToken"] = tokens.accessToken;
    setOptional(json, "refreshToken", tokens.refreshToken);
    // An expiry of +infinity or NaN leaves the member out and reads back as absent, so those
    // tokens no longer equal the ones that were saved.
    setOptional(json, "expiresAt", stored_dates::storableDeadline(tokens.expiresAt));
    setOptional(json, "scope", tokens.scope);
}

void from_json(const Json& json, OAuthTokens& tokens) {
    requireObject(json, "");
    // Filled aside and moved over last, so a member that throws leaves the caller's tokens as they
    // were.
    OAuthTokens read;
    read.accessToken = requiredMember<std::string>(json, "accessToken");
    read.refreshToken = optionalMember<std::string>(json, "refreshToken");
    read.expiresAt = optionalMember<Date>(json, "expiresAt");
    read.scope = optionalMember<std::string>(json, "scope");
    tokens = std::move(read);
}

}  // namespace tolvik

std::size_t std::hash<tolvik::OAuthTokens>::operator()(const tolvik::OAuthTokens& tokens) const noexcept {
    std::size_t seed = 0;
    tolvik::hashCombineValue(seed, tokens.accessToken);
    tolvik::hashCombineValue(seed, tokens.refreshToken);
    tolvik::hashCombineValue(seed, tokens.expiresAt);
    tolvik::hashCombineValue(seed, tokens.scope);
    return seed;
}
