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

// "deployments" is required (an empty array is fine); one bad element fails the
// whole result, so no partial list is ever delivered.
void from_json(const Json& json, DeploymentsResult& result);

}  // namespace tolvik
