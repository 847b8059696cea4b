#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

// The account object of the Workers usage query.
struct WorkersUsageAccount {
    struct Group {
        struct Sum {
            std::optional<double> requests;
            std::optional<double> cpuTimeUs;  // CPU time in microseconds
            bool operator==(const Sum&) const = default;
        };
        Sum sum;
        bool operator==(const Group&) const = default;
    };

    std::vector<Group> workersInvocationsAdaptive;
    // Rows left out because they did not decode (see readRows).
    std::size_t unreadableRows = 0;

    bool operator==(const WorkersUsageAccount&) const = default;
};

void from_json(const Json& json, WorkersUsageAccount::Group::Sum& sum);
// "sum" is required.
void from_json(const Json& json, WorkersUsageAccount::Group& group);
// "workersInvocationsAdaptive" is required; its rows are read by readRows.
void from_json(const Json& json, WorkersUsageAccount& account);

}  // namespace tolvik
