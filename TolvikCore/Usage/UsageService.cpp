/*
 * Defines the catalogue of services: their raw values, names, default visibility and metrics.
 * infoOf is the single source for the first three; caseCount is derived from it, allCases from
 * caseCount, and hiddenByDefault and fromRawValue walk allCases. JSON and hashing go through the
 * raw value, so renaming one makes data stored under the old text unreadable. A new service needs
 * a case in both infoOf and usages().
 */
#include "TolvikCore/Usage/UsageService.h"

#include <cstddef>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

namespace {

// The views point at string literals, so what rawValue() and name() return stays valid for the
// whole run. An empty rawValue marks a value that is no service.
struct ServiceInfo {
    std::string_view rawValue;
    std::string_view name;
    bool startsHidden = false;
};

// One case per service and no default: the compiler names a service missing
// here. A value past the last case gets no raw value, which is how the list of
// cases below is counted.
constexpr ServiceInfo infoOf(UsageService::Case service) {
    switch (service) {
        case UsageService::workers:
            return {"workers", "Workers"};
        case UsageService::r2:
            return {"r2", "R2"};
        case UsageService::d1:
            return {"d1", "D1"};
        case UsageService::kv:
            return {"kv", "KV"};
        case UsageService::durableObjects:
            return {"durableObjects", "Durable Objects"};
        case UsageService::browserRun:
            return {"browserRun", "Browser Run", true};
        case UsageService::stream:
            return {"stream", "Stream", true};
    }
    return {};
}

// Probes 0, 1, 2 and so on at compile time until a raw value is empty: stream is 6, 7 yields an
// empty one, so the count is 7. The enumerators must therefore run from 0 without gaps, since a
// gap would end the count early and drop the services after it. Casting 7 is well defined because
// Case has a fixed underlying type.
constexpr std::size_t caseCount = [] {
    std::size_t count = 0;
    while (!infoOf(static_cast<UsageService::Case>(count)).rawValue.empty()) ++count;
    return count;
}();

}  // namespace

const std::vector<UsageService>& UsageService::allCases() {
    // Built once, on the first call, and shared by later callers; the language makes that first
    // initialization thread-safe.
    static const std::vector<UsageService> cases = [] {
        std::vector<UsageService> all;
        for (std::size_t index = 0; index < caseCount; ++index) all.emplace_back(static_cast<Case>(index));
        return all;
    }();
    return cases;
}

const std::set<UsageService>& UsageService::hiddenByDefault() {
    static const std::set<UsageService> hidden = [] {
        // The set iterates in case order, since UsageService compares by its enumerator.
        std::set<UsageService> services;
        for (UsageService service : allCases()) {
            if (infoOf(service.value()).startsHidden) services.insert(service);
        }
        return services;
    }();
    return hidden;
}

std::optional<UsageService> UsageService::fromRawValue(std::string_view rawValue) {
    for (UsageService service : allCases()) {
        // Empty text matches nothing, because allCases() holds only services whose raw value is
        // not empty.
        if (service.rawValue() == rawValue) return service;
    }
    return std::nullopt;
}

std::string_view UsageService::rawValue() const {
    return infoOf(value_).rawValue;
}

std::string_view UsageService::name() const {
    return infoOf(value_).name;
}

const std::vector<UsageMetric>& UsageService::usages() const {
    using A = UsageAvailability;
    // One case per service and no default, as above.
    switch (value_) {
        // The availabilities mirror the quota tables: cpuTime has a row in workersPaid only.
        // buildMinutes and observabilityEvents have no row and get their terms from
        // buildMinutesQuota and observabilityEventsQuota.
        case workers: {
            static const std::vector<UsageMetric> metrics{{"requests", A::allPlans},
                                                          {"cpuTime", A::paidOnly},
                                                          {"buildMinutes", A::allPlans},
                                                          {"observabilityEvents", A::freeOnly}};
            return metrics;
        }
        case r2: {
            static const std::vector<UsageMetric> metrics{
                {"classA", A::allPlans}, {"classB", A::allPlans}, {"storage", A::allPlans}};
            return metrics;
        }
        case d1: {
            static const std::vector<UsageMetric> metrics{
                {"rowsRead", A::allPlans}, {"rowsWritten", A::allPlans}, {"storage", A::allPlans}};
            return metrics;
        }
        case kv: {
            static const std::vector<UsageMetric> metrics{{"reads", A::allPlans},
                                                          {"writes", A::allPlans},
                                                          {"deletes", A::allPlans},
                                                          {"lists", A::allPlans},
                                                          {"storage", A::allPlans}};
            return metrics;
        }
        case durableObjects: {
            static const std::vector<UsageMetric> metrics{{"requests", A::allPlans},
                                                          {"duration", A::allPlans},
                                                          {"rowsRead", A::allPlans},
                                                          {"rowsWritten", A::allPlans},
                                                          {"storage", A::allPlans}};
            return metrics;
        }
        case browserRun: {
            // crawlJobs is freeOnly to match browserRunFree, the one table that has a row for it.
            static const std::vector<UsageMetric> metrics{{"browserTime", A::allPlans},
                                                          {"crawlJobs", A::freeOnly}};
            return metrics;
        }
        case stream: {
            static const std::vector<UsageMetric> metrics{{"storage", A::allPlans},
                                                          {"minutesDelivered", A::allPlans}};
            return metrics;
        }
    }
    // A value outside the enumeration gets an empty list, so callers can iterate without a special
    // case.
    static const std::vector<UsageMetric> none;
    return none;
}

// The service prefix keeps shared metric names apart: "requests" becomes "workers.requests" or
// "durableObjects.requests". The metric is not checked against usages().
std::string UsageService::usageID(std::string_view metric) const {
    std::string id(rawValue());
    id += '.';
    id += metric;
    return id;
}

void to_json(nlohmann::json& json, const UsageService& service) {
    json = std::string(service.rawValue());
}
void to_json(nlohmann::ordered_json& json, const UsageService& service) {
    json = std::string(service.rawValue());
}

void from_json(const nlohmann::json& json, UsageService& service) {
    auto raw = decodeValue<std::string>(json);
    auto parsed = UsageService::fromRawValue(raw);
    // Thrown before the assignment, so the target keeps its earlier value when the text is
    // unknown.
    if (!parsed) throw DecodingError("", "unknown service \"" + raw + "\"");
    service = *parsed;
}

}  // namespace tolvik

std::size_t std::hash<tolvik::UsageService>::operator()(tolvik::UsageService service) const noexcept {
    // Equal services hash alike because a case has exactly one raw value.
    return std::hash<std::string_view>{}(service.rawValue());
}
