/*
 * Writes and reads the data a widget draws from, tells whether a newer copy would look different,
 * and hashes it. One template per type writes both JSON flavours, so their members cannot drift
 * apart. Members left out when writing are the ones read back as optional. Comparison for display
 * ignores the fetch time, while storage and hashing include it.
 */
#include "TolvikCore/Usage/WidgetData.h"

#include <utility>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Usage/UsageJson.h"

namespace tolvik {

namespace {

// With ordered_json the keys keep the order of these assignments, so moving a line changes the
// stored text.
template <class J>
void writeAccount(J& json, const WidgetData::Account& account) {
    json = J::object();
    json["id"] = account.id;
    json["name"] = account.name;
    json["needsReauthorization"] = account.needsReauthorization;
    J usage = J::array();
    for (const auto& item : account.usage) usage.push_back(J(item));
    json["usage"] = std::move(usage);
    // A fetch time of NaN or infinity leaves the key out, and from_json then reads the account as
    // having none.
    if (auto fetchedAt = usage_json::storableOptionalDate(account.usageFetchedAt))
        json["usageFetchedAt"] = *fetchedAt;
}

template <class J>
void writeData(J& json, const WidgetData& data) {
    json = J::object();
    // Without an account the key is omitted rather than written as null.
    if (data.account) json["account"] = J(*data.account);
    json["monitoredAccountCount"] = data.monitoredAccountCount;
    J order = J::array();
    for (auto service : data.serviceOrder) order.push_back(J(service));
    json["serviceOrder"] = std::move(order);
}

}  // namespace

bool WidgetData::differsVisibly(const WidgetData& earlier) const {
    // Counts as visible because WidgetContent shows the account name only from two monitored
    // accounts on: going from 1 to 2 makes it appear.
    if (monitoredAccountCount != earlier.monitoredAccountCount) return true;
    if (serviceOrder != earlier.serviceOrder) return true;
    // From here on both sides have an account or both lack one, which is what allows dereferencing
    // the earlier one below.
    if (account.has_value() != earlier.account.has_value()) return true;
    if (!account) return false;
    const auto& now = *account;
    const auto& before = *earlier.account;
    if (now.id != before.id || now.name != before.name ||
        now.needsReauthorization != before.needsReauthorization)
        return true;
    // Must come before the loop, which uses one index for both lists. Items are compared position
    // by position, not matched by service or metric.
    if (now.usage.size() != before.usage.size()) return true;
    for (std::size_t index = 0; index < now.usage.size(); ++index) {
        if (now.usage[index].differsVisibly(before.usage[index])) return true;
    }
    // The fetch time is left out: a refetch with the same numbers looks the same.
    return false;
}

void to_json(nlohmann::json& json, const WidgetData::Account& account) {
    writeAccount(json, account);
}
void to_json(nlohmann::ordered_json& json, const WidgetData::Account& account) {
    writeAccount(json, account);
}

void from_json(const nlohmann::json& json, WidgetData::Account& account) {
    requireObject(json, "");
    // Members are filled in one by one, so a failure partway leaves the account partly
    // overwritten.
    account.id = requiredMember<std::string>(json, "id");
    account.name = requiredMember<std::string>(json, "name");
    account.needsReauthorization = requiredMember<bool>(json, "needsReauthorization");
    account.usage = requiredMember<std::vector<UsageItem>>(json, "usage");
    account.usageFetchedAt = optionalMember<Date>(json, "usageFetchedAt");
}

void to_json(nlohmann::json& json, const WidgetData& data) {
    writeData(json, data);
}
void to_json(nlohmann::ordered_json& json, const WidgetData& data) {
    writeData(json, data);
}

void from_json(const nlohmann::json& json, WidgetData& data) {
    requireObject(json, "");
    data.account = optionalMember<WidgetData::Account>(json, "account");
    data.monitoredAccountCount = requiredMember<std::int64_t>(json, "monitoredAccountCount");
    data.serviceOrder = requiredMember<std::vector<UsageService>>(json, "serviceOrder");
}

}  // namespace tolvik

std::size_t std::hash<tolvik::WidgetData::Account>::operator()(
    const tolvik::WidgetData::Account& account) const noexcept {
    using namespace tolvik::usage_json;
    std::size_t seed = std::hash<std::string>{}(account.id);
    hashCombine(seed, std::hash<std::string>{}(account.name));
    hashCombine(seed, std::hash<bool>{}(account.needsReauthorization));
    for (const auto& item : account.usage) hashCombine(seed, std::hash<tolvik::UsageItem>{}(item));
    // The length marks where the items end and the next field begins.
    hashCombine(seed, account.usage.size());
    // Two copies that differ only in fetch time can hash differently even though differsVisibly
    // reports no change, so the hash cannot stand in for that test.
    hashCombine(seed, hashOptional(account.usageFetchedAt));
    return seed;
}

std::size_t std::hash<tolvik::WidgetData>::operator()(const tolvik::WidgetData& data) const noexcept {
    using namespace tolvik::usage_json;
    // An absent account contributes 0.
    std::size_t seed = hashOptional(data.account);
    hashCombine(seed, std::hash<std::int64_t>{}(data.monitoredAccountCount));
    for (auto service : data.serviceOrder) hashCombine(seed, std::hash<tolvik::UsageService>{}(service));
    hashCombine(seed, data.serviceOrder.size());
    return seed;
}
