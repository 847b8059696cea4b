#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvik {

class JsonWriter;

// The account's Cloudflare Workers plan. Cloudflare does not report it: the user
// states it, and without a choice the Free plan is assumed.
class WorkersPlan {
public:
    enum Case : unsigned char { free, paid };

    // Free, so a value can be default-built before it is decoded.
    constexpr WorkersPlan() = default;
    constexpr WorkersPlan(Case value) : value_(value) {}

    static const std::vector<WorkersPlan>& allCases();
    // Exactly "free" or "paid", case-sensitive.
    static std::optional<WorkersPlan> fromRawValue(std::string_view rawValue);

    constexpr Case value() const { return value_; }
    std::string_view rawValue() const;

    friend constexpr bool operator==(WorkersPlan, WorkersPlan) = default;
    friend constexpr auto operator<=>(WorkersPlan, WorkersPlan) = default;

private:
    Case value_ = free;
};

// Where the plan of an account's usage came from.
enum class PlanSource {
    chosen,     // the user's choice is in force
    assumed,    // no choice was made; Free is assumed
    paidEnded,  // Paid was chosen with an end date that has come; Free applies
};

// Stored as the raw value; any other text fails to read.
void to_json(nlohmann::json& json, const WorkersPlan& plan);
void to_json(nlohmann::ordered_json& json, const WorkersPlan& plan);
void from_json(const nlohmann::json& json, WorkersPlan& plan);

// Stored as a case object: {"chosen":{}}, {"assumed":{}}, {"paidEnded":{}}.
void to_json(nlohmann::json& json, const PlanSource& source);
void to_json(nlohmann::ordered_json& json, const PlanSource& source);
// The same stored form, written as text.
void writeJson(JsonWriter& out, PlanSource source);
void from_json(const nlohmann::json& json, PlanSource& source);

}  // namespace tolvik

template <>
struct std::hash<tolvik::WorkersPlan> {
    std::size_t operator()(tolvik::WorkersPlan plan) const noexcept;
};
