#include "TolvikCore/Usage/WidgetContent.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "TolvikCore/Engine/AppLink.h"
#include "TolvikCore/Usage/UsageJson.h"

namespace tolvik {

namespace {

// A service's position in the user's order, the services it leaves out
// following in catalogue order; the first occurrence counts.
std::size_t rankOf(UsageService service, const std::vector<UsageService>& serviceOrder) {
    auto listed = std::find(serviceOrder.begin(), serviceOrder.end(), service);
    if (listed != serviceOrder.end()) return static_cast<std::size_t>(listed - serviceOrder.begin());
    std::size_t rank = serviceOrder.size();
    for (UsageService other : UsageService::allCases()) {
        if (other == service) break;
        if (std::find(serviceOrder.begin(), serviceOrder.end(), other) == serviceOrder.end()) ++rank;
    }
    return rank;
}

struct Candidate {
    UsageItem item;
    double fraction;
    std::size_t rank;
};

WidgetFreshness freshnessOf(const WidgetData::Account& account, Date now) {
    if (account.needsReauthorization) return WidgetFreshness::needsReauthorization;
    if (!account.usageFetchedAt) return WidgetFreshness::stale;
    // Exactly staleAfter old is still current; a fetch time ahead of now too.
    if (now - *account.usageFetchedAt > WidgetData::staleAfter) return WidgetFreshness::stale;
    return WidgetFreshness::current;
}

}  // namespace

WidgetContent::WidgetContent(const std::optional<WidgetData>& data, std::int64_t rings,
                             std::string_view scheme, Date now) {
    if (!data || !data->account) return;
    const WidgetData::Account& account = *data->account;

    // The item nearest to its quota stands for its service; storage is left out
    // (an amount held, not a rate), and so is anything without a quota.
    std::vector<Candidate> best;
    for (const auto& item : account.usage) {
        if (item.metric == "storage") continue;
        auto fraction = item.fraction();
        // A NaN amount has no place in an ordering; it is never drawn.
        if (!fraction || std::isnan(*fraction)) continue;
        auto current = std::find_if(best.begin(), best.end(), [&](const Candidate& candidate) {
            return candidate.item.service == item.service;
        });
        if (current == best.end()) {
            best.push_back(Candidate{item, *fraction, rankOf(item.service, data->serviceOrder)});
        } else if (*fraction > current->fraction) {
            current->item = item;
            current->fraction = *fraction;
        }
    }

    // The count picks the services by how close they are; the layout follows the
    // user's order.
    std::stable_sort(best.begin(), best.end(), [](const Candidate& a, const Candidate& b) {
        if (a.fraction != b.fraction) return a.fraction > b.fraction;
        return a.rank < b.rank;
    });
    const std::size_t kept = rings <= 0 ? 0 : std::min(best.size(), static_cast<std::size_t>(rings));
    best.resize(kept);
    std::stable_sort(best.begin(), best.end(),
                     [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });

    for (auto& candidate : best) {
        UsageItem::Level level =
            candidate.item.isBilledBeyondQuota ? UsageItem::Level::normal : candidate.item.level();
        UsageService service = candidate.item.service;
        usage.rings.push_back(WidgetRing{service, std::move(candidate.item), level});
    }

    usage.freshness = freshnessOf(account, now);
    if (data->monitoredAccountCount >= 2) usage.accountName = account.name;
    usage.fetchedAt = account.usageFetchedAt;
    usage.link = AppLink(AppLink::Usage{account.id}).url(scheme);
}

}  // namespace tolvik

std::size_t std::hash<tolvik::WidgetRing>::operator()(const tolvik::WidgetRing& ring) const noexcept {
    using namespace tolvik::usage_json;
    std::size_t seed = std::hash<tolvik::UsageService>{}(ring.service);
    hashCombine(seed, std::hash<tolvik::UsageItem>{}(ring.item));
    hashCombine(seed, static_cast<std::size_t>(ring.level));
    return seed;
}

std::size_t std::hash<tolvik::WidgetAccountUsage>::operator()(
    const tolvik::WidgetAccountUsage& usage) const noexcept {
    using namespace tolvik::usage_json;
    std::size_t seed = hashOptional(usage.accountName);
    for (const auto& ring : usage.rings) hashCombine(seed, std::hash<tolvik::WidgetRing>{}(ring));
    hashCombine(seed, usage.rings.size());
    hashCombine(seed, hashOptional(usage.fetchedAt));
    hashCombine(seed, static_cast<std::size_t>(usage.freshness));
    hashCombine(seed, hashOptional(usage.link));
    return seed;
}

std::size_t std::hash<tolvik::WidgetContent>::operator()(
    const tolvik::WidgetContent& content) const noexcept {
    return std::hash<tolvik::WidgetAccountUsage>{}(content.usage);
}
