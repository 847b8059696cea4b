#pragma once

#include <vector>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Workers/DeploymentRecord.h"

namespace tolvik {

// The "result" object of a script's deployments request. Decoded only.
struct DeploymentsResult {
    std::vector<DeploymentRecord> deployments;

    bool operator==(const DeploymentsResult&) const = default;
};

// "deployments" is required (an empty array is fine); an element that cannot be
// read is left out, the others are kept.
void from_json(const Json& json, DeploymentsResult& result);

}  // namespace tolvik
