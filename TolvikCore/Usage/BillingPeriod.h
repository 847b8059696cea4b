#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Usage/Calendar.h"

namespace tolvik {

class JsonWriter;

// The period a usage is counted over: [start, end). Periods reset at 00:00 UTC,
// whatever the user's time zone.
struct BillingPeriod {
    enum class Kind { daily, monthly };

    Kind kind = Kind::daily;
    Date start;  // first instant of the period
    Date end;    // first instant after it: the moment the usage resets

    // The UTC calendar month that holds `containing`.
    static BillingPeriod month(Date containing);
    // The UTC day that holds `containing`.
    static BillingPeriod day(Date containing);

    // "Resets today at 7:00 PM", "Resets tomorrow at 12:00 AM", "Resets Feb 1":
    // the end as the user sees it in `calendar`, localized. A monthly period is
    // always described by its date.
    std::string resetDescription(Date now, const Calendar& calendar) const;

    bool operator==(const BillingPeriod&) const = default;
};

// Stored as {"daily":{}} / {"monthly":{}}.
void to_json(nlohmann::json& json, const BillingPeriod::Kind& kind);
void to_json(nlohmann::ordered_json& json, const BillingPeriod::Kind& kind);
void from_json(const nlohmann::json& json, BillingPeriod::Kind& kind);

// {"kind":..., "start":<date number>, "end":<date number>}, all required.
void to_json(nlohmann::json& json, const BillingPeriod& period);
void to_json(nlohmann::ordered_json& json, const BillingPeriod& period);
// The same stored form as to_json, written as text.
void writeJson(JsonWriter& out, const BillingPeriod& period);
void from_json(const nlohmann::json& json, BillingPeriod& period);

}  // namespace tolvik

template <>
struct std::hash<tolvik::BillingPeriod> {
    std::size_t operator()(const tolvik::BillingPeriod& period) const noexcept;
};
