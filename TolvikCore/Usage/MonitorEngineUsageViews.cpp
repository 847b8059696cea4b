/*
 * Answers questions about usage from the engine's per-account maps without changing them. The
 * current-account methods first need a selected account, then an entry for it, and give an empty
 * result when either is missing; what they return is a copy, so callers hold no reference into the
 * maps. shownUsage filters one account's items for display, and usageIsComplete checks that no
 * visible service lacks a reading. Pauses are looked up by user rather than by account, through
 * usagePausedUntil and dateIfFuture.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Usage/WorkersPlanResolution.h"

namespace tolvik {

std::optional<AccountUsage> MonitorEngine::currentUsage() const {
    const auto& current = currentAccountID();
    if (!current) return std::nullopt;
    auto entry = usageByAccount().find(*current);
    if (entry == usageByAccount().end()) return std::nullopt;
    return entry->second;
}

std::set<UsageService> MonitorEngine::currentUsageLoading() const {
    const auto& current = currentAccountID();
    if (!current) return {};
    auto entry = usageLoadingByAccount().find(*current);
    if (entry == usageLoadingByAccount().end()) return {};
    return entry->second;
}

// An empty map can mean no selected account, no entry for it or an entry without errors; callers
// cannot tell these apart.
std::map<UsageService, CloudflareError> MonitorEngine::currentUsageErrors() const {
    const auto& current = currentAccountID();
    if (!current) return {};
    auto entry = usageErrorsByAccount().find(*current);
    if (entry == usageErrorsByAccount().end()) return {};
    return entry->second;
}

std::optional<Date> MonitorEngine::currentUsagePausedUntil() const {
    const auto& current = currentAccountID();
    if (!current) return std::nullopt;
    return usagePausedUntil(*current);
}

std::vector<UsageItem> MonitorEngine::shownUsage(const std::string& accountID) const {
    std::vector<UsageItem> shown;
    auto entry = usageByAccount().find(accountID);
    if (entry == usageByAccount().end()) return shown;
    const auto& items = entry->second.items;
    const WorkersPlan plan = workersPlan(accountID).plan;
    // Walking the catalogue rather than the stored list gives the display order,
    // drops metrics the plan does not count and shows each id once.
    for (UsageService service : serviceOrder()) {
        for (const auto& metric : service.usages()) {
            if (!metric.availability.includes(plan)) continue;
            // Service and metric name the id: no service's raw value holds a dot.
            auto item = std::find_if(items.begin(), items.end(), [&](const UsageItem& candidate) {
                return candidate.service == service && candidate.metric == metric.metric;
            });
            // A metric without a stored item is skipped, so no placeholder is made up for it.
            if (item == items.end() || isHidden(*item)) continue;
            shown.push_back(*item);
        }
    }
    return shown;
}

// One item is enough for a service to count, whatever its metric. Hidden services are excused,
// judged by the plan stored with the usage rather than by workersPlan. An account without an entry
// is incomplete.
bool MonitorEngine::usageIsComplete(const std::string& accountID) const {
    auto entry = usageByAccount().find(accountID);
    if (entry == usageByAccount().end()) return false;
    const AccountUsage& usage = entry->second;
    for (UsageService service : UsageService::allCases()) {
        if (isHidden(service, usage.plan)) continue;
        bool hasItem = std::any_of(usage.items.begin(), usage.items.end(),
                                   [&](const UsageItem& item) { return item.service == service; });
        if (!hasItem) return false;
    }
    return true;
}

std::optional<Date> MonitorEngine::usagePausedUntil(const std::string& accountID) const {
    // Accounts with the same request user share one pause; an account without one falls back to
    // its own id as the key.
    const std::string key = requestUser(accountID).value_or(accountID);
    auto pause = analyticsBackoffUntil.find(key);
    if (pause == analyticsBackoffUntil.end()) return std::nullopt;
    // A pause that has run out stays in the map; it simply reads as none.
    return dateIfFuture(pause->second);
}

// The comparison is strict: a date equal to the clock's current time already counts as past.
std::optional<Date> MonitorEngine::dateIfFuture(Date date) const {
    if (clock->now() < date) return date;
    return std::nullopt;
}

}  // namespace tolvik
