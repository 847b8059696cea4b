#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "TolvikCore/Usage/UsageAvailability.h"

namespace tolvik {

// One metric of a service in the catalogue.
struct UsageMetric {
    std::string metric;
    UsageAvailability availability;

    bool operator==(const UsageMetric&) const = default;
};

// One metered Cloudflare product. Case order is the default display order.
class UsageService {
public:
    enum Case : unsigned char { workers, r2, d1, kv, durableObjects, browserRun, stream };

    // Workers, so a value can be default-built before it is decoded.
    constexpr UsageService() = default;
    constexpr UsageService(Case value) : value_(value) {}

    // The seven services in declaration order.
    static const std::vector<UsageService>& allCases();
    // Browser Run and Stream: services that start hidden.
    static const std::set<UsageService>& hiddenByDefault();
    // Exactly one of the seven raw values, case-sensitive; nothing for any other text
    // (such as a service a later version added).
    static std::optional<UsageService> fromRawValue(std::string_view rawValue);

    constexpr Case value() const { return value_; }
    // "workers", "r2", "d1", "kv", "durableObjects", "browserRun", "stream".
    std::string_view rawValue() const;
    // Fixed English product name ("Durable Objects"); never localized.
    std::string_view name() const;
    // The service's metrics in display order, with the plans that count them.
    const std::vector<UsageMetric>& usages() const;
    // "kv" + "writes" -> "kv.writes": how a usage is named throughout the system.
    std::string usageID(std::string_view metric) const;

    friend constexpr bool operator==(UsageService, UsageService) = default;
    friend constexpr auto operator<=>(UsageService, UsageService) = default;

private:
    Case value_ = workers;
};

// Stored as the raw value; any other text fails to read.
void to_json(nlohmann::json& json, const UsageService& service);
void to_json(nlohmann::ordered_json& json, const UsageService& service);
void from_json(const nlohmann::json& json, UsageService& service);

}  // namespace tolvik

template <>
struct std::hash<tolvik::UsageService> {
    // Hashes the raw value, so the hash does not depend on the case order.
    std::size_t operator()(tolvik::UsageService service) const noexcept;
};
