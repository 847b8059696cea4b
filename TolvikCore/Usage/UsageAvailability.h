/*
 * Ties a metric to the Workers plans it is counted on, as a small constexpr value around an enum.
 * The enum converts implicitly, so a catalogue entry can name a case directly, and a default-made
 * value means all plans. The std::hash specialization lets it serve as an unordered key.
 */
#pragma once

#include "TolvikCore/Usage/WorkersPlan.h"

namespace tolvik {

// On which Workers plan a metric is counted. It has no stored form.
class UsageAvailability {
public:
    enum Case : unsigned char { allPlans, freeOnly, paidOnly };

    constexpr UsageAvailability() = default;
    constexpr UsageAvailability(Case value) : value_(value) {}

    constexpr Case value() const { return value_; }

    constexpr bool includes(WorkersPlan plan) const {
        switch (value_) {
            case allPlans:
                return true;
            case freeOnly:
                return plan == WorkersPlan::free;
            case paidOnly:
                return plan == WorkersPlan::paid;
        }
        // Reached only when value_ holds none of the named cases; such a value matches no plan.
        return false;
    }

    friend constexpr bool operator==(UsageAvailability, UsageAvailability) = default;

private:
    Case value_ = allPlans;
};

}  // namespace tolvik

template <>
struct std::hash<tolvik::UsageAvailability> {
    std::size_t operator()(tolvik::UsageAvailability availability) const noexcept {
        return std::hash<int>{}(availability.value());
    }
};
