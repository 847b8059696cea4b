/*
 * Decodes the Workers usage object from the outside in: the account reads its rows, each row its
 * sum, each sum its two figures. Either figure may be missing without failing the row.
 */
#include "TolvikCore/Usage/WorkersUsageAccount.h"

#include "TolvikCore/Usage/AnalyticsGroup.h"

namespace tolvik {

void from_json(const Json& json, WorkersUsageAccount::Group::Sum& sum) {
    sum.requests = optionalMember<double>(json, "requests");
    sum.cpuTimeUs = optionalMember<double>(json, "cpuTimeUs");
}

void from_json(const Json& json, WorkersUsageAccount::Group& group) {
    group.sum = requiredMember<WorkersUsageAccount::Group::Sum>(json, "sum");
}

void from_json(const Json& json, WorkersUsageAccount& account) {
    account.workersInvocationsAdaptive =
        readRows<WorkersUsageAccount::Group>(json, "workersInvocationsAdaptive", account.unreadableRows);
}

}  // namespace tolvik
