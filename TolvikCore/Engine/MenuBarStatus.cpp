/*
 * Folds the five flags that equality compares into one seed, in a fixed order, so equal statuses
 * get equal hashes.
 */
#include "TolvikCore/Engine/MenuBarStatus.h"

#include "TolvikCore/Support/Hashing.h"

std::size_t std::hash<tolvik::MenuBarStatus>::operator()(const tolvik::MenuBarStatus& status) const noexcept {
    std::size_t seed = 0;
    tolvik::hashCombineValue(seed, status.isBuilding);
    tolvik::hashCombineValue(seed, status.hasUnseenFailure);
    tolvik::hashCombineValue(seed, status.hasUsageWarning);
    tolvik::hashCombineValue(seed, status.hasCredentialWarning);
    tolvik::hashCombineValue(seed, status.hasUnseenCompletion);
    return seed;
}
