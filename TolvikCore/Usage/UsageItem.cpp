/*
 * Implements the rules of a usage item: how close it is to its quota, what overage costs, when a
 * change is worth redrawing, and how it is stored. The quota rules build on fraction(), which
 * level() and isOverage() read and the alert and cost checks then rely on. The stored form is
 * written by two routines, writeItem for JSON values and writeJson for text, which must agree with
 * each other and with from_json. A new field has to be added to all three and to the hash.
 */
#include "TolvikCore/Usage/UsageItem.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/JsonWriter.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Usage/UsageJson.h"

namespace tolvik {

namespace {

// Maps stored metric keys to the texts handed to tr(). A key missing here is shown raw.
constexpr std::pair<std::string_view, const char*> metricNames[] = {
    {"requests", "requests"},
    {"cpuTime", "CPU time"},
    {"duration", "duration"},
    {"reads", "reads"},
    {"writes", "writes"},
    {"deletes", "deletes"},
    {"lists", "lists"},
    {"rowsRead", "rows read"},
    {"rowsWritten", "rows written"},
    {"classA", "Class A operations"},
    {"classB", "Class B operations"},
    {"storage", "storage"},
    {"buildMinutes", "build minutes"},
    {"observabilityEvents", "observability events"},
    {"browserTime", "browser time"},
    {"crawlJobs", "crawl jobs"},
    {"minutesDelivered", "minutes delivered"},
};

template <class J>
void writeItem(J& json, const UsageItem& item) {
    // Starting from a fresh object drops whatever the target held before.
    json = J::object();
    json["service"] = item.service;
    json["metric"] = item.metric;
    json["used"] = usage_json::storableAmount(item.used);
    // An absent quota leaves its key out, and from_json reads a missing key back as absent.
    if (auto quota = usage_json::storableOptional(item.quota)) json["quota"] = *quota;
    json["isBilledBeyondQuota"] = item.isBilledBeyondQuota;
    json["unit"] = item.unit;
    json["period"] = item.period;
    if (auto price = usage_json::storableOptional(item.overageUnitPrice)) json["overageUnitPrice"] = *price;
}

}  // namespace

std::string UsageItem::id() const {
    return service.usageID(metric);
}

// A quota of 0 gives no fraction, which avoids dividing by zero; level() is then normal however
// much was used.
std::optional<double> UsageItem::fraction() const {
    if (quota && *quota > 0) return used / *quota;
    return std::nullopt;
}

UsageItem::Level UsageItem::level() const {
    auto f = fraction();
    // Exceeded is tested first because a fraction of 1 or more passes the warning test too. With a
    // quota of 1000, 799 is normal, 800 a warning and 1000 exceeded.
    if (f && *f >= exceededFraction) return Level::exceeded;
    if (f && *f >= warningFraction) return Level::warning;
    return Level::normal;
}

bool UsageItem::needsAttention() const {
    return level() != Level::normal && !isBilledBeyondQuota;
}

bool UsageItem::isOverage() const {
    auto f = fraction();
    // Usage exactly at the quota already counts, with an estimated cost of 0.
    return isBilledBeyondQuota && f && *f >= 1.0;
}

std::optional<double> UsageItem::estimatedOverageCost() const {
    if (!isOverage() || !overageUnitPrice) return std::nullopt;
    // The quota is present here, since isOverage() needs a fraction. 1200 used of 1000 at 0.5 per
    // unit costs 100.
    return (used - *quota) * *overageUnitPrice;
}

bool UsageItem::resets() const {
    return metric != "storage";
}

std::string UsageItem::metricName() const {
    for (const auto& [key, name] : metricNames) {
        if (key == metric) return tr(name);
    }
    return metric;
}

bool UsageItem::differsVisibly(const UsageItem& earlier) const {
    if (id() != earlier.id()) return true;
    // A crossing of 80 % or 100 % always shows, however small the step.
    if (level() != earlier.level()) return true;
    if (quota != earlier.quota) return true;
    if (isBilledBeyondQuota != earlier.isBilledBeyondQuota) return true;
    if (period != earlier.period) return true;
    // The quotas are equal here. Rings move by percentage points; without a quota
    // the number itself is drawn, so 1 % of it (at least 0.01) is what shows. The
    // thresholds give way by a rounding error: 110/1000 - 100/1000 comes out just
    // below 0.01 in binary, and a full point must count as one.
    constexpr double roundingAllowance = 1 - 1e-9;
    if (quota && *quota > 0)
        return std::abs(used / *quota - earlier.used / *earlier.quota) >= 0.01 * roundingAllowance;
    // From 500 the number must move by about 5; from 0.3 the floor of 1 makes the step about 0.01.
    return std::abs(used - earlier.used) >= 0.01 * std::max(1.0, std::abs(earlier.used)) * roundingAllowance;
}

void to_json(nlohmann::json& json, const UsageItem& item) {
    writeItem(json, item);
}
void to_json(nlohmann::ordered_json& json, const UsageItem& item) {
    writeItem(json, item);
}

// The keys are written in alphabetical order, the order in which nlohmann::json sorts its members,
// so both give the same sequence. Keep it when adding a key.
void writeJson(JsonWriter& out, const UsageItem& item) {
    out.beginObject();
    out.key("isBilledBeyondQuota");
    out.boolean(item.isBilledBeyondQuota);
    out.key("metric");
    out.string(item.metric);
    if (auto price = usage_json::storableOptional(item.overageUnitPrice)) {
        out.key("overageUnitPrice");
        out.number(*price);
    }
    out.key("period");
    writeJson(out, item.period);
    if (auto quota = usage_json::storableOptional(item.quota)) {
        out.key("quota");
        out.number(*quota);
    }
    out.key("service");
    out.string(item.service.rawValue());
    out.key("unit");
    writeJson(out, item.unit);
    out.key("used");
    out.number(usage_json::storableAmount(item.used));
    out.endObject();
}

// Fields are assigned one by one, so a failure partway leaves the earlier ones already overwritten
// in the item.
void from_json(const nlohmann::json& json, UsageItem& item) {
    requireObject(json, "");
    item.service = requiredMember<UsageService>(json, "service");
    item.metric = requiredMember<std::string>(json, "metric");
    item.used = usage_json::requiredFiniteNumber(json, "used");
    item.quota = usage_json::optionalFiniteNumber(json, "quota");
    item.isBilledBeyondQuota = requiredMember<bool>(json, "isBilledBeyondQuota");
    item.unit = requiredMember<UsageUnit>(json, "unit");
    item.period = requiredMember<BillingPeriod>(json, "period");
    item.overageUnitPrice = usage_json::optionalFiniteNumber(json, "overageUnitPrice");
}

}  // namespace tolvik

// Covers the same eight fields that operator== compares, so items that differ only in price or
// period can hash apart.
std::size_t std::hash<tolvik::UsageItem>::operator()(const tolvik::UsageItem& item) const noexcept {
    using namespace tolvik::usage_json;
    std::size_t seed = std::hash<tolvik::UsageService>{}(item.service);
    hashCombine(seed, std::hash<std::string>{}(item.metric));
    hashCombine(seed, hashDouble(item.used));
    hashCombine(seed, hashOptionalDouble(item.quota));
    hashCombine(seed, std::hash<bool>{}(item.isBilledBeyondQuota));
    hashCombine(seed, std::hash<tolvik::UsageUnit>{}(item.unit));
    hashCombine(seed, std::hash<tolvik::BillingPeriod>{}(item.period));
    hashCombine(seed, hashOptionalDouble(item.overageUnitPrice));
    return seed;
}
