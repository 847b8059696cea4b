#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "TolvikCore/Engine/AttentionArea.h"
#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Usage/AccountUsage.h"
#include "TolvikCore/Usage/UsageService.h"
#include "TolvikCore/Usage/WorkersPlan.h"

namespace tolvik {

// Everything the engine remembers between launches apart from the stored users
// and the integration tokens. A default-built value is the state of a first launch.
struct PersistedState {
    static constexpr int defaultMCPPort = 47823;

    std::optional<std::string> currentAccountID{};
    // Users who were already sent the re-authorization notice.
    std::set<std::string> reauthorizationNotified;
    // Per account id: activity id -> the status word it had at the last Workers poll.
    std::map<std::string, std::map<std::string, std::string>> baseline;
    // Activity ids of Builds whose start was announced and whose end is still to come.
    std::set<std::string> notifiedBuildStarts;
    std::set<std::string> mutedWorkers;  // Worker ids
    std::set<std::string> mutedAccounts;
    bool notificationsEnabled = true;
    // Activity ids of failed Builds the user has not looked at yet.
    std::set<std::string> unseenFailures;
    AttentionArea attention = AttentionArea::usage;
    // One key per usage alert already posted, so a threshold is announced once per period.
    std::set<std::string> usageAlertsSent;
    std::map<std::string, WorkersPlan> chosenPlans;
    std::map<std::string, Date> paidUntil;  // when an account's paid plan ends
    std::set<UsageService> hiddenServices = UsageService::hiddenByDefault();
    std::set<std::string> hiddenUsages;  // usage ids ("kv.writes")
    // The services this state has seen; a service that starts hidden and is not
    // among them is hidden on reading (see from_json).
    std::set<UsageService> knownServices{UsageService::allCases().begin(), UsageService::allCases().end()};
    // The last fetched usage of each account, shown again after a restart.
    std::map<std::string, AccountUsage> usage;
    bool mcpEnabled = false;
    bool raycastEnabled = false;
    int mcpPort = defaultMCPPort;

    bool operator==(const PersistedState&) const = default;
};

// One JSON object, member names = field names. "currentAccountID" is written only
// when present, every other member always (empty sets as [], empty maps as {}).
// No non-finite number is written: such a paidUntil entry is stored as the
// deadline it amounts to (see StoredDates.h), so the next launch can read it.
void to_json(Json& json, const PersistedState& state);

// Lenient reading: starts from the default state; a missing or null member keeps
// the default, except that "hiddenServices" then reads as empty and
// "knownServices" as every service that does not start hidden. A member of the
// wrong shape throws DecodingError (the caller then starts from the defaults),
// except "usage", whose failure only empties the cached usage. Afterwards every
// service that starts hidden and was not known yet is hidden, and all services
// become known.
void from_json(const Json& json, PersistedState& state);

// The stored document: the very text Json(state).dump() gives, written
// straight from the state without building a tree (a save at the size of many
// accounts' baselines costs a fraction of the tree's). Throws
// std::invalid_argument for a text that is not valid UTF-8, as dump() would.
std::string encodePersistedState(const PersistedState& state);
// Reads a stored document as from_json does; a document that does not parse or
// decode throws DecodingError.
PersistedState decodePersistedState(std::string_view text);

}  // namespace tolvik

template <>
struct std::hash<tolvik::PersistedState> {
    std::size_t operator()(const tolvik::PersistedState& state) const noexcept;
};
