#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "TolvikCore/Usage/BillingPeriod.h"
#include "TolvikCore/Usage/UsageService.h"
#include "TolvikCore/Usage/UsageUnit.h"

namespace tolvik {

class JsonWriter;

// One measured usage of one metric of one service in one period. Built with all
// eight fields in order: UsageItem{service, metric, used, quota, isBilledBeyondQuota,
// unit, period, overageUnitPrice}.
struct UsageItem {
    // How close an item is to its quota; ordered, normal is the least.
    enum class Level { normal, warning, exceeded };

    UsageService service;
    std::string metric;
    // In `unit`; for a storage metric the amount stored now.
    double used = 0;
    // What the plan includes for the period; absent when the plan sets no quota.
    std::optional<double> quota;
    // Workers Paid bills usage above the quota; on Free the quota is a hard limit.
    bool isBilledBeyondQuota = false;
    UsageUnit unit = UsageUnit::count;
    BillingPeriod period;
    // US dollars per unit beyond the quota; absent where no price is known.
    std::optional<double> overageUnitPrice;

    // The usage id: "kv.writes".
    std::string id() const;
    // used / quota when the quota is above 0; not clamped.
    std::optional<double> fraction() const;
    // The fractions at which an item becomes a warning and exceeded; usage
    // alerts are told when an item crosses either.
    static constexpr double warningFraction = 0.8;
    static constexpr double exceededFraction = 1.0;

    // exceeded from exceededFraction, warning from warningFraction, else normal.
    Level level() const;
    // Warning or exceeded on a quota that is a hard limit (not billed beyond it).
    bool needsAttention() const;
    // Billed usage at or beyond its quota.
    bool isOverage() const;
    // (used - quota) * price when `isOverage` and a price is known.
    std::optional<double> estimatedOverageCost() const;
    // Storage is an amount held now and never starts again; everything else does.
    bool resets() const;
    // Localized display name of the metric; an unknown key is returned as it is.
    std::string metricName() const;

    // Whether the newer item (this) would draw differently from `earlier`, the item
    // at the same position of an earlier snapshot. Small moves of the numbers are
    // ignored so a widget is not reloaded for them.
    bool differsVisibly(const UsageItem& earlier) const;

    // The items that need attention, each with its owner, most severe first: higher
    // level first, then the greater fraction. Items of equal rank keep input order.
    template <class Owner>
    static std::vector<std::pair<Owner, UsageItem>> alerts(
        const std::vector<std::pair<Owner, std::vector<UsageItem>>>& in);

    // Doubles compare numerically: an item whose `used` is NaN equals no item.
    bool operator==(const UsageItem&) const = default;
};

// Strict reading: a missing required key, a wrong type, an unknown service, a bad
// case object or a number that is not finite fails the whole value. Writing never
// produces null (see the definition for how non-finite numbers are stored).
void to_json(nlohmann::json& json, const UsageItem& item);
void to_json(nlohmann::ordered_json& json, const UsageItem& item);
// The same stored form as to_json, written as text.
void writeJson(JsonWriter& out, const UsageItem& item);
void from_json(const nlohmann::json& json, UsageItem& item);

template <class Owner>
std::vector<std::pair<Owner, UsageItem>> UsageItem::alerts(
    const std::vector<std::pair<Owner, std::vector<UsageItem>>>& in) {
    std::vector<std::pair<Owner, UsageItem>> result;
    for (const auto& [owner, items] : in) {
        for (const auto& item : items) {
            if (item.needsAttention()) result.emplace_back(owner, item);
        }
    }
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        auto levelA = a.second.level();
        auto levelB = b.second.level();
        if (levelA != levelB) return levelA > levelB;
        return a.second.fraction().value_or(0) > b.second.fraction().value_or(0);
    });
    return result;
}

}  // namespace tolvik

template <>
struct std::hash<tolvik::UsageItem> {
    std::size_t operator()(const tolvik::UsageItem& item) const noexcept;
};
