#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Usage/UsageItem.h"
#include "TolvikCore/Usage/UsageService.h"

namespace tolvik {

// The snapshot of the current account's usage handed to the widget program through
// the shared "WidgetData.json". Built with every field, in order:
// WidgetData{account, monitoredAccountCount, serviceOrder}.
struct WidgetData {
    struct Account {
        std::string id;
        std::string name;
        // No signed-in user can serve the account: all that reach it need re-authorization.
        bool needsReauthorization = false;
        // As shown: hidden services and usages left out, in display order.
        std::vector<UsageItem> usage;
        std::optional<Date> usageFetchedAt;

        bool operator==(const Account&) const = default;
    };

    // Usage fetched longer ago than this is drawn as stale.
    static constexpr double staleAfter = 1800;

    std::optional<Account> account;  // absent when no account is current
    std::int64_t monitoredAccountCount = 0;
    std::vector<UsageService> serviceOrder;

    // Whether this (newer) snapshot would draw a different widget than `earlier`. A
    // new fetch time alone is no visible change, though it makes the two unequal.
    bool differsVisibly(const WidgetData& earlier) const;

    bool operator==(const WidgetData&) const = default;
};

// Optional fields are left out when absent; reading takes a missing key and null
// alike as absent, ignores unknown keys, and fails as a whole on anything wrong.
void to_json(nlohmann::json& json, const WidgetData::Account& account);
void to_json(nlohmann::ordered_json& json, const WidgetData::Account& account);
void from_json(const nlohmann::json& json, WidgetData::Account& account);

void to_json(nlohmann::json& json, const WidgetData& data);
void to_json(nlohmann::ordered_json& json, const WidgetData& data);
void from_json(const nlohmann::json& json, WidgetData& data);

}  // namespace tolvik

template <>
struct std::hash<tolvik::WidgetData::Account> {
    std::size_t operator()(const tolvik::WidgetData::Account& account) const noexcept;
};

template <>
struct std::hash<tolvik::WidgetData> {
    std::size_t operator()(const tolvik::WidgetData& data) const noexcept;
};
