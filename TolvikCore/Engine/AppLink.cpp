/*
 * Translates between URLs and AppLink values in both directions, and hashes the links. parse
 * checks the scheme, picks the destination by host and then reads the query items that destination
 * needs; url writes the same hosts and item names back. Both directions share the host constants,
 * while the item names are spelled out in each, so a renamed item has to change in both.
 */
#include "TolvikCore/Engine/AppLink.h"

#include <vector>

#include "TolvikCore/Support/Hashing.h"

namespace tolvik {

namespace {

constexpr std::string_view usageHost = "usage";
constexpr std::string_view deploymentsHost = "deployments";
constexpr std::string_view integrationsHost = "integrations";

// Url::scheme() lowers the letters; links must match the scheme as written.
std::string_view schemeAsWritten(const Url& url) {
    std::string_view text = url.string();
    auto colon = text.find(':');
    return colon == std::string_view::npos ? std::string_view{} : text.substr(0, colon);
}

// Only the first item of a name counts: a later duplicate cannot fill in for an
// empty first one, so a link means the same to every reader of its query.
std::optional<std::string> firstValue(const std::vector<QueryItem>& items, std::string_view name) {
    // For "account=&account=b" the loop stops at the empty first item and returns nothing, never
    // reaching "b".
    for (const auto& item : items) {
        if (item.name != name) continue;
        if (!item.value || item.value->empty()) return std::nullopt;
        return item.value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<AppLink> AppLink::parse(const Url& url, std::string_view scheme) {
    if (schemeAsWritten(url) != scheme) return std::nullopt;
    std::string host = url.host();
    // Integrations needs no account, so it is settled before the query is read and any items are
    // ignored.
    if (host == integrationsHost) return AppLink(Integrations{});

    auto items = url.queryItems();
    if (host == usageHost) {
        auto account = firstValue(items, "account");
        if (!account) return std::nullopt;
        return AppLink(Usage{std::move(*account)});
    }
    if (host == deploymentsHost) {
        auto account = firstValue(items, "account");
        if (!account) return std::nullopt;
        auto worker = firstValue(items, "worker");
        std::optional<std::string> activity;
        // "deployments?account=a&activity=build-1" has no worker, so it still opens the
        // Deployments of "a", with the activity left empty.
        if (worker) activity = firstValue(items, "activity");
        return AppLink(Deployments{std::move(*account), std::move(worker), std::move(activity)});
    }
    return std::nullopt;
}

std::optional<Url> AppLink::url(std::string_view scheme) const {
    std::string_view host;
    std::vector<QueryItem> items;
    if (const auto* link = usage()) {
        host = usageHost;
        items.push_back({"account", link->accountID});
    } else if (const auto* link = deployments()) {
        host = deploymentsHost;
        items.push_back({"account", link->accountID});
        if (link->worker) items.push_back({"worker", *link->worker});
        if (link->activity) items.push_back({"activity", *link->activity});
    } else {
        host = integrationsHost;
    }
    auto base = Url::parse(std::string(scheme) + "://" + std::string(host));
    // A ":" inside `scheme` would still parse, as another scheme with a path.
    if (!base || schemeAsWritten(*base) != scheme) return std::nullopt;
    // Only Integrations gets here without items; the other two destinations add at least the
    // account.
    if (items.empty()) return base;
    return base->withQueryItems(items);
}

}  // namespace tolvik

std::size_t std::hash<tolvik::AppLink>::operator()(const tolvik::AppLink& link) const noexcept {
    // Seeding with the variant's index makes Usage (0) and Deployments (1) of the same account
    // start from different values; Integrations has no fields, so its hash is just its index, 2.
    std::size_t seed = link.destination.index();
    if (const auto* usage = link.usage()) {
        tolvik::hashCombineValue(seed, usage->accountID);
    } else if (const auto* deployments = link.deployments()) {
        tolvik::hashCombineValue(seed, deployments->accountID);
        tolvik::hashCombineValue(seed, deployments->worker);
        tolvik::hashCombineValue(seed, deployments->activity);
    }
    return seed;
}
