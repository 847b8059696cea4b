#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Usage/AccountUsage.h"
#include "TolvikCore/Usage/BillingPeriod.h"
#include "TolvikCore/Usage/UsageItem.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"

// Usage items and stored usage for engine tests that read usage (status dot,
// widget data) without fetching it.
//
//   seedUsage(f, "a1", usageOf({usageItem(UsageService::kv, "writes", 80, 100)}, f.clock->now()));
namespace tolvik::testing {

// An item of the current UTC month (of 2026-01-01, the fixture's start).
inline UsageItem usageItem(UsageService service, std::string metric, double used, std::optional<double> quota,
                           bool billedBeyondQuota = false) {
    UsageItem item;
    item.service = service;
    item.metric = std::move(metric);
    item.used = used;
    item.quota = quota;
    item.isBilledBeyondQuota = billedBeyondQuota;
    item.period = BillingPeriod::month(Date::fromUTC(2026, 1, 1));
    return item;
}

inline AccountUsage usageOf(std::vector<UsageItem> items, std::optional<Date> fetchedAt = std::nullopt,
                            WorkersPlan plan = WorkersPlan::free) {
    AccountUsage usage;
    usage.plan = plan;
    usage.items = std::move(items);
    usage.fetchedAt = fetchedAt;
    return usage;
}

// Stores (or replaces) an account's usage in place, as a usage refresh does.
inline void seedUsage(EngineFixture& f, const std::string& accountID, AccountUsage usage) {
    seed(f.engine).mutate<EngineProperty::usageByAccount>(
        [&](auto& byAccount) { byAccount[accountID] = std::move(usage); });
}

}  // namespace tolvik::testing
