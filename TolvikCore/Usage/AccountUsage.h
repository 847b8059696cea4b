#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Usage/UsageItem.h"
#include "TolvikCore/Usage/WorkersPlan.h"

namespace tolvik {

class JsonWriter;

// Everything known about one account's usage.
struct AccountUsage {
    WorkersPlan plan;  // the plan the quotas were set for
    PlanSource planSource = PlanSource::assumed;
    std::vector<UsageItem> items;   // one per usage id once duplicates are removed
    std::optional<Date> fetchedAt;  // absent before the first fetch

    bool planIsAssumed() const { return planSource == PlanSource::assumed; }

    // The items of one service, in stored order.
    std::vector<UsageItem> itemsFor(UsageService service) const;

    // Puts one service's new items in place of its old ones. They go to the end of
    // the list: display order is made elsewhere.
    void replaceItems(UsageService service, std::vector<UsageItem> newItems);
    // Keeps the last item of each usage id; the kept items stay in their order.
    void removeDuplicateItems();

    bool operator==(const AccountUsage&) const = default;
};

// {"plan":..., "planSource":..., "items":[...], "fetchedAt":<date number>};
// "fetchedAt" is optional. Reading is all or nothing.
void to_json(nlohmann::json& json, const AccountUsage& usage);
void to_json(nlohmann::ordered_json& json, const AccountUsage& usage);
// The same stored form as to_json, written as text (members in the order a
// dumped tree has them).
void writeJson(JsonWriter& out, const AccountUsage& usage);
void from_json(const nlohmann::json& json, AccountUsage& usage);

}  // namespace tolvik

template <>
struct std::hash<tolvik::AccountUsage> {
    std::size_t operator()(const tolvik::AccountUsage& usage) const noexcept;
};
