/*
 * Turns the engine's state into its stored JSON text and back, and hashes it. There are two
 * writers, one streaming the text and one building a tree, and both have to produce the same
 * document, so a member added to one must be added to the other. Reading has a single path: the
 * text is parsed into a tree, from_json fills a default-built state from it and then settles which
 * services are hidden. The hash covers the same fields that equality compares.
 */
#include "TolvikCore/Engine/PersistedState.h"

#include "TolvikCore/Engine/StoredDates.h"
#include "TolvikCore/Support/Hashing.h"
#include "TolvikCore/Support/JsonWriter.h"

namespace tolvik {

namespace {

// A present, non-null member replaces the default; a wrong shape throws.
template <class T>
void readMember(const Json& json, const char* key, T& field) {
    if (auto value = optionalMember<T>(json, key)) field = std::move(*value);
}

// Stands in for a missing "knownServices". The services that start hidden are left out on purpose:
// from_json then takes them as never seen and hides them.
std::set<UsageService> servicesNotHiddenByDefault() {
    std::set<UsageService> services;
    for (UsageService service : UsageService::allCases()) {
        if (!UsageService::hiddenByDefault().contains(service)) services.insert(service);
    }
    return services;
}

}  // namespace

// Members in ascending key order, as the tree's object map keeps them; the
// per-account maps are std::maps of the same order.
std::string encodePersistedState(const PersistedState& state) {
    std::string text;
    JsonWriter out(text);
    // A set is walked in its own ascending order, the same order the tree writer meets, so both
    // give the same array.
    const auto strings = [&](const char* key, const std::set<std::string>& values) {
        out.key(key);
        out.beginArray();
        for (const auto& value : values) out.string(value);
        out.endArray();
    };
    const auto services = [&](const char* key, const std::set<UsageService>& values) {
        out.key(key);
        out.beginArray();
        for (UsageService service : values) out.string(service.rawValue());
        out.endArray();
    };
    const auto flag = [&](const char* key, bool value) {
        out.key(key);
        out.boolean(value);
    };
    // One member per account, written by `write`.
    const auto byAccount = [&](const char* key, const auto& map, auto write) {
        // `write` puts out the key as well as the value, so it can skip an entry whole, as
        // "paidUntil" does. A key written here could not be taken back.
        out.key(key);
        out.beginObject();
        for (const auto& [accountID, value] : map) write(accountID, value);
        out.endObject();
    };

    // The order of the calls from here on is kept by hand and must stay ascending by key:
    // "mcpEnabled", "mcpPort", "mutedAccounts", "mutedWorkers". A member put in at its place in
    // the struct instead would make the text differ from the tree's dump.
    out.beginObject();
    out.key("attention");
    out.string(rawValue(state.attention));
    byAccount("baseline", state.baseline, [&](const std::string& accountID, const auto& statuses) {
        out.key(accountID);
        out.beginObject();
        for (const auto& [activityID, status] : statuses) {
            out.key(activityID);
            out.string(status);
        }
        out.endObject();
    });
    byAccount("chosenPlans", state.chosenPlans, [&](const std::string& accountID, WorkersPlan plan) {
        out.key(accountID);
        out.string(plan.rawValue());
    });
    if (state.currentAccountID) {
        out.key("currentAccountID");
        out.string(*state.currentAccountID);
    }
    services("hiddenServices", state.hiddenServices);
    strings("hiddenUsages", state.hiddenUsages);
    services("knownServices", state.knownServices);
    flag("mcpEnabled", state.mcpEnabled);
    out.key("mcpPort");
    out.integer(state.mcpPort);
    strings("mutedAccounts", state.mutedAccounts);
    strings("mutedWorkers", state.mutedWorkers);
    flag("notificationsEnabled", state.notificationsEnabled);
    strings("notifiedBuildStarts", state.notifiedBuildStarts);
    byAccount("paidUntil", state.paidUntil, [&](const std::string& accountID, Date date) {
        // An end that amounts to "never" is the same as no end date.
        if (auto storable = stored_dates::storableDeadline(date)) {
            // The key waits until the date has proved storable. An end of +infinity writes neither
            // key nor number, while -infinity writes the distant past.
            out.key(accountID);
            out.number(storable->seconds);
        }
    });
    flag("raycastEnabled", state.raycastEnabled);
    strings("reauthorizationNotified", state.reauthorizationNotified);
    strings("unseenFailures", state.unseenFailures);
    byAccount("usage", state.usage, [&](const std::string& accountID, const AccountUsage& usage) {
        out.key(accountID);
        writeJson(out, usage);
    });
    strings("usageAlertsSent", state.usageAlertsSent);
    out.endObject();
    return text;
}

// Unlike writing, reading goes through the tree, so the rules for defaults and older documents
// live in from_json alone.
PersistedState decodePersistedState(std::string_view text) {
    return decodeValue<PersistedState>(parseJson(text));
}

// The order of assignments is free here because the object sorts its keys. Names and value forms
// must match encodePersistedState.
void to_json(Json& json, const PersistedState& state) {
    json = Json::object();
    setOptional(json, "currentAccountID", state.currentAccountID);
    json["reauthorizationNotified"] = state.reauthorizationNotified;
    json["baseline"] = state.baseline;
    json["notifiedBuildStarts"] = state.notifiedBuildStarts;
    json["mutedWorkers"] = state.mutedWorkers;
    json["mutedAccounts"] = state.mutedAccounts;
    json["notificationsEnabled"] = state.notificationsEnabled;
    json["unseenFailures"] = state.unseenFailures;
    json["attention"] = state.attention;
    json["usageAlertsSent"] = state.usageAlertsSent;
    json["chosenPlans"] = state.chosenPlans;
    // Built entry by entry because some may be dropped, and begun as an object so that a map with
    // nothing left is written as {} and not as null.
    Json paidUntil = Json::object();
    for (const auto& [accountID, date] : state.paidUntil) {
        // An end that amounts to "never" is the same as no end date.
        if (auto storable = stored_dates::storableDeadline(date)) paidUntil[accountID] = *storable;
    }
    json["paidUntil"] = std::move(paidUntil);
    json["hiddenServices"] = state.hiddenServices;
    json["hiddenUsages"] = state.hiddenUsages;
    json["knownServices"] = state.knownServices;
    json["usage"] = state.usage;
    json["mcpEnabled"] = state.mcpEnabled;
    json["raycastEnabled"] = state.raycastEnabled;
    json["mcpPort"] = state.mcpPort;
}

void from_json(const Json& json, PersistedState& state) {
    requireObject(json, "");
    // Starts from the defaults and is moved into `state` only at the end, so a member that throws
    // leaves the caller's state untouched.
    PersistedState read;
    read.currentAccountID = optionalMember<std::string>(json, "currentAccountID");
    readMember(json, "reauthorizationNotified", read.reauthorizationNotified);
    readMember(json, "baseline", read.baseline);
    readMember(json, "notifiedBuildStarts", read.notifiedBuildStarts);
    readMember(json, "mutedWorkers", read.mutedWorkers);
    readMember(json, "mutedAccounts", read.mutedAccounts);
    readMember(json, "notificationsEnabled", read.notificationsEnabled);
    readMember(json, "unseenFailures", read.unseenFailures);
    readMember(json, "attention", read.attention);
    readMember(json, "usageAlertsSent", read.usageAlertsSent);
    readMember(json, "chosenPlans", read.chosenPlans);
    readMember(json, "paidUntil", read.paidUntil);
    // A state without these members predates them: it hid nothing itself and had
    // seen only the services that were never hidden by default.
    read.hiddenServices =
        optionalMember<std::set<UsageService>>(json, "hiddenServices").value_or(std::set<UsageService>{});
    // Not the struct's default, which knows all services: with that one, the loop below would find
    // nothing unseen and hide nothing in an older state.
    read.knownServices =
        optionalMember<std::set<UsageService>>(json, "knownServices").value_or(servicesNotHiddenByDefault());
    readMember(json, "hiddenUsages", read.hiddenUsages);
    try {
        readMember(json, "usage", read.usage);
    } catch (const DecodingError&) {
        // Only a cache: it is fetched again, and the settings must not be lost with it.
        read.usage.clear();
    }
    readMember(json, "mcpEnabled", read.mcpEnabled);
    readMember(json, "raycastEnabled", read.raycastEnabled);
    readMember(json, "mcpPort", read.mcpPort);

    // A service that starts hidden and that this state has never seen starts
    // hidden for existing users too; services it has seen keep the user's choice.
    for (UsageService service : UsageService::hiddenByDefault()) {
        // Say A and B both start hidden, and the stored state knows A, which the user has shown,
        // but not B. B is added to the hidden services and A stays shown.
        if (!read.knownServices.contains(service)) read.hiddenServices.insert(service);
    }
    // Must follow the loop, or no service would count as unseen. Once this is saved, a service the
    // user shows again stays shown on later launches.
    read.knownServices = {UsageService::allCases().begin(), UsageService::allCases().end()};
    state = std::move(read);
}

}  // namespace tolvik

namespace {

// The size goes in first to mark where a set ends. Without it, the neighbours {a, b}, {} and {a},
// {b} would both feed in a, b; with it they give 2, a, b, 0 and 1, a, 1, b.
template <class Set>
void hashSet(std::size_t& seed, const Set& values) {
    tolvik::hashCombineValue(seed, values.size());
    for (const auto& value : values) tolvik::hashCombineValue(seed, value);
}

// Size first for the same reason as in hashSet. Equal maps are walked in the same key order, so
// they give the same hash.
template <class Map>
void hashMap(std::size_t& seed, const Map& values) {
    tolvik::hashCombineValue(seed, values.size());
    for (const auto& [key, value] : values) {
        tolvik::hashCombineValue(seed, key);
        tolvik::hashCombineValue(seed, value);
    }
}

}  // namespace

std::size_t std::hash<tolvik::PersistedState>::operator()(
    const tolvik::PersistedState& state) const noexcept {
    std::size_t seed = 0;
    tolvik::hashCombineValue(seed, state.currentAccountID);
    hashSet(seed, state.reauthorizationNotified);
    // The values are maps themselves, so each account's statuses go through hashMap with their own
    // size, which keeps one account's entries apart from the next account's.
    tolvik::hashCombineValue(seed, state.baseline.size());
    for (const auto& [accountID, statuses] : state.baseline) {
        tolvik::hashCombineValue(seed, accountID);
        hashMap(seed, statuses);
    }
    hashSet(seed, state.notifiedBuildStarts);
    hashSet(seed, state.mutedWorkers);
    hashSet(seed, state.mutedAccounts);
    tolvik::hashCombineValue(seed, state.notificationsEnabled);
    hashSet(seed, state.unseenFailures);
    tolvik::hashCombineValue(seed, state.attention);
    hashSet(seed, state.usageAlertsSent);
    hashMap(seed, state.chosenPlans);
    hashMap(seed, state.paidUntil);
    hashSet(seed, state.hiddenServices);
    hashSet(seed, state.hiddenUsages);
    hashSet(seed, state.knownServices);
    hashMap(seed, state.usage);
    tolvik::hashCombineValue(seed, state.mcpEnabled);
    tolvik::hashCombineValue(seed, state.raycastEnabled);
    tolvik::hashCombineValue(seed, state.mcpPort);
    return seed;
}
