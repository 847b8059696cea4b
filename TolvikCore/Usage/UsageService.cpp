#include "TolvikCore/Usage/UsageService.h"

#include <array>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

namespace {

struct ServiceInfo {
    std::string_view rawValue;
    std::string_view name;
};

constexpr std::array<ServiceInfo, 7> services{{
    {"workers", "Workers"},
    {"r2", "R2"},
    {"d1", "D1"},
    {"kv", "KV"},
    {"durableObjects", "Durable Objects"},
    {"browserRun", "Browser Run"},
    {"stream", "Stream"},
}};

}  // namespace

const std::vector<UsageService>& UsageService::allCases() {
    static const std::vector<UsageService> cases{workers, r2, d1, kv, durableObjects, browserRun, stream};
    return cases;
}

const std::set<UsageService>& UsageService::hiddenByDefault() {
    static const std::set<UsageService> hidden{browserRun, stream};
    return hidden;
}

std::optional<UsageService> UsageService::fromRawValue(std::string_view rawValue) {
    for (std::size_t index = 0; index < services.size(); ++index) {
        if (services[index].rawValue == rawValue) return UsageService(static_cast<Case>(index));
    }
    return std::nullopt;
}

std::string_view UsageService::rawValue() const {
    return services.at(value_).rawValue;
}

std::string_view UsageService::name() const {
    return services.at(value_).name;
}

const std::vector<UsageMetric>& UsageService::usages() const {
    using A = UsageAvailability;
    static const std::array<std::vector<UsageMetric>, 7> catalogue{{
        {{"requests", A::allPlans},
         {"cpuTime", A::paidOnly},
         {"buildMinutes", A::allPlans},
         {"observabilityEvents", A::freeOnly}},
        {{"classA", A::allPlans}, {"classB", A::allPlans}, {"storage", A::allPlans}},
        {{"rowsRead", A::allPlans}, {"rowsWritten", A::allPlans}, {"storage", A::allPlans}},
        {{"reads", A::allPlans},
         {"writes", A::allPlans},
         {"deletes", A::allPlans},
         {"lists", A::allPlans},
         {"storage", A::allPlans}},
        {{"requests", A::allPlans},
         {"duration", A::allPlans},
         {"rowsRead", A::allPlans},
         {"rowsWritten", A::allPlans},
         {"storage", A::allPlans}},
        {{"browserTime", A::allPlans}, {"crawlJobs", A::freeOnly}},
        {{"storage", A::allPlans}, {"minutesDelivered", A::allPlans}},
    }};
    return catalogue.at(value_);
}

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
    if (!parsed) throw DecodingError("", "unknown service \"" + raw + "\"");
    service = *parsed;
}

}  // namespace tolvik

std::size_t std::hash<tolvik::UsageService>::operator()(tolvik::UsageService service) const noexcept {
    return std::hash<std::string_view>{}(service.rawValue());
}
