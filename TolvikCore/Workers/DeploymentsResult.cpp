/*
 * Reads the deployment list from the result object, relying on DeploymentRecord's reader for
 * elements.
 */
#include "TolvikCore/Workers/DeploymentsResult.h"

namespace tolvik {

void from_json(const Json& json, DeploymentsResult& result) {
    requireObject(json, "");
    result.deployments = requiredMember<std::vector<DeploymentRecord>>(json, "deployments");
}

}  // namespace tolvik
