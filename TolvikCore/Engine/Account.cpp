/*
 * Hashes an Account over the same fields its equality compares, so equal accounts hash alike; a
 * field added to Account takes part in equality by itself but must be added here by hand.
 */
#include "TolvikCore/Engine/Account.h"

#include "TolvikCore/Support/Hashing.h"

std::size_t std::hash<tolvik::Account>::operator()(const tolvik::Account& account) const noexcept {
    std::size_t seed = 0;
    tolvik::hashCombineValue(seed, account.id);
    tolvik::hashCombineValue(seed, account.name);
    tolvik::hashCombineValue(seed, account.ownerUserID);
    tolvik::hashCombineValue(seed, account.alsoAccessibleVia.size());
    for (const auto& userID : account.alsoAccessibleVia) tolvik::hashCombineValue(seed, userID);
    return seed;
}
