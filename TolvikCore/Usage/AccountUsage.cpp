/*
 * Maintains the item list of an account's usage and converts the whole record to and from JSON.
 * New items for a service come in through replaceItems, which ends with removeDuplicateItems, so
 * the list then holds one item per id. The tree writers and the text writer pass fetchedAt through
 * the same storableOptionalDate check and leave the member out when it yields nothing.
 */
#include "TolvikCore/Usage/AccountUsage.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/JsonWriter.h"
#include "TolvikCore/Usage/UsageJson.h"

namespace tolvik {

namespace {

// One template serves both tree types. The insertion order used here shows up just in
// ordered_json; nlohmann::json sorts its members by name.
template <class J>
void writeUsage(J& json, const AccountUsage& usage) {
    json = J::object();
    json["plan"] = usage.plan;
    json["planSource"] = usage.planSource;
    J items = J::array();
    for (const auto& item : usage.items) items.push_back(J(item));
    json["items"] = std::move(items);
    if (auto fetchedAt = usage_json::storableOptionalDate(usage.fetchedAt)) json["fetchedAt"] = *fetchedAt;
}

}  // namespace

std::vector<UsageItem> AccountUsage::itemsFor(UsageService service) const {
    std::vector<UsageItem> result;
    std::copy_if(items.begin(), items.end(), std::back_inserter(result),
                 [service](const UsageItem& item) { return item.service == service; });
    return result;
}

// Appending before removing duplicates matters: later items win, so an incoming item replaces a
// stored one with the same id, even one listed under another service.
void AccountUsage::replaceItems(UsageService service, std::vector<UsageItem> newItems) {
    std::erase_if(items, [service](const UsageItem& item) { return item.service == service; });
    items.insert(items.end(), std::make_move_iterator(newItems.begin()),
                 std::make_move_iterator(newItems.end()));
    removeDuplicateItems();
}

void AccountUsage::removeDuplicateItems() {
    // Walking from the end keeps the newest item of an id: later items replaced earlier ones.
    std::unordered_set<std::string> seen;
    std::vector<UsageItem> kept;
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        // The id is taken before the item is moved from. With ids a, b, a the walk keeps the last
        // a, then b, and refuses the first a; reversing the kept items gives b, a.
        if (seen.insert(item->id()).second) kept.push_back(std::move(*item));
    }
    std::reverse(kept.begin(), kept.end());
    items = std::move(kept);
}

void to_json(nlohmann::json& json, const AccountUsage& usage) {
    writeUsage(json, usage);
}
void to_json(nlohmann::ordered_json& json, const AccountUsage& usage) {
    writeUsage(json, usage);
}

// Members are written in alphabetical order, because a dumped nlohmann::json tree has them sorted
// by name. A new member has to go in at its sorted place to keep both outputs alike.
void writeJson(JsonWriter& out, const AccountUsage& usage) {
    out.beginObject();
    if (auto fetchedAt = usage_json::storableOptionalDate(usage.fetchedAt)) {
        out.key("fetchedAt");
        out.number(fetchedAt->seconds);
    }
    out.key("items");
    out.beginArray();
    for (const auto& item : usage.items) writeJson(out, item);
    out.endArray();
    out.key("plan");
    out.string(usage.plan.rawValue());
    out.key("planSource");
    writeJson(out, usage.planSource);
    out.endObject();
}

void from_json(const nlohmann::json& json, AccountUsage& usage) {
    requireObject(json, "");
    usage.plan = requiredMember<WorkersPlan>(json, "plan");
    usage.planSource = requiredMember<PlanSource>(json, "planSource");
    usage.items = requiredMember<std::vector<UsageItem>>(json, "items");
    usage.fetchedAt = optionalMember<Date>(json, "fetchedAt");
}

}  // namespace tolvik

// Feeds in the same four fields that the defaulted operator== compares; mixing in anything that ==
// ignores would give equal records different hashes.
std::size_t std::hash<tolvik::AccountUsage>::operator()(const tolvik::AccountUsage& usage) const noexcept {
    using namespace tolvik::usage_json;
    std::size_t seed = std::hash<tolvik::WorkersPlan>{}(usage.plan);
    hashCombine(seed, std::hash<tolvik::PlanSource>{}(usage.planSource));
    for (const auto& item : usage.items) hashCombine(seed, std::hash<tolvik::UsageItem>{}(item));
    hashCombine(seed, usage.items.size());
    hashCombine(seed, hashOptional(usage.fetchedAt));
    return seed;
}
