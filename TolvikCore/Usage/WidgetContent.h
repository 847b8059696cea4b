#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Url.h"
#include "TolvikCore/Usage/UsageItem.h"
#include "TolvikCore/Usage/UsageService.h"
#include "TolvikCore/Usage/WidgetData.h"

namespace tolvik {

// Whether the numbers a widget draws can be trusted as they stand.
enum class WidgetFreshness { current, stale, needsReauthorization };

// One ring of a usage widget: a service drawn by its item nearest to the quota.
struct WidgetRing {
    UsageService service;
    UsageItem item;
    // Normal for an item billed beyond its quota, however far past it: going
    // over costs money but breaks nothing, so it must not look like an alarm.
    UsageItem::Level level = UsageItem::Level::normal;

    bool operator==(const WidgetRing&) const = default;
};

// What a usage widget draws for one account.
struct WidgetAccountUsage {
    // Only when two or more accounts are monitored; with one it says nothing.
    std::optional<std::string> accountName;
    // In the user's service order; at most the number asked for.
    std::vector<WidgetRing> rings;
    std::optional<Date> fetchedAt;
    WidgetFreshness freshness = WidgetFreshness::current;
    // Opens the account's usage in the application; present whenever there is
    // an account (and the scheme can start a URL).
    std::optional<Url> link;

    bool operator==(const WidgetAccountUsage&) const = default;
};

// What a usage widget draws for one timeline entry: a pure function of the
// shared data, the room for rings, the application's URL scheme and the moment
// drawn for. Any thread.
struct WidgetContent {
    // The widget has a single kind of content: an account's usage (or none).
    WidgetAccountUsage usage;

    WidgetContent() = default;
    explicit WidgetContent(WidgetAccountUsage usage) : usage(std::move(usage)) {}
    // The rings are the services nearest to their quotas (as many as `rings`,
    // none for a negative count), laid out in the user's order.
    WidgetContent(const std::optional<WidgetData>& data, std::int64_t rings, std::string_view scheme,
                  Date now);

    bool operator==(const WidgetContent&) const = default;
};

}  // namespace tolvik

template <>
struct std::hash<tolvik::WidgetRing> {
    std::size_t operator()(const tolvik::WidgetRing& ring) const noexcept;
};

template <>
struct std::hash<tolvik::WidgetAccountUsage> {
    std::size_t operator()(const tolvik::WidgetAccountUsage& usage) const noexcept;
};

template <>
struct std::hash<tolvik::WidgetContent> {
    std::size_t operator()(const tolvik::WidgetContent& content) const noexcept;
};
