/*
 * Hashes the same fields that equality compares, so equal users hash alike.
 */
#include "TolvikCore/Engine/User.h"

#include "TolvikCore/Support/Hashing.h"

std::size_t std::hash<tolvik::User>::operator()(const tolvik::User& user) const noexcept {
    std::size_t seed = 0;
    tolvik::hashCombineValue(seed, user.id);
    tolvik::hashCombineValue(seed, user.email);
    // A user whose status changed is a different key.
    tolvik::hashCombineValue(seed, user.status);
    return seed;
}
