// Signed-in users and the accounts they reach.

#include <algorithm>
#include <set>
#include <unordered_map>

#include "TolvikCore/Async/Cancellation.h"
#include "TolvikCore/Engine/AddUserError.h"
#include "TolvikCore/Engine/MonitorEngine.h"

namespace tolvik {

namespace {

constexpr int accountsPerPage = 50;
constexpr double currentUsageMaxAge = 300;

// A fresh sign-in whose own user and account list are refused is no usable
// credential, whatever Cloudflare's reason.
bool refusesSignIn(const CloudflareError& error) {
    return error.is(CloudflareError::Kind::unauthorized) ||
           (error.is(CloudflareError::Kind::api) && error.status() == 403);
}

template <class Map>
Map keepKeys(const Map& map, const std::set<std::string>& ids) {
    Map kept;
    for (const auto& [key, value] : map) {
        if (ids.contains(key)) kept.emplace(key, value);
    }
    return kept;
}

template <class Map>
bool hasKeyOutside(const Map& map, const std::set<std::string>& ids) {
    for (const auto& entry : map) {
        if (!ids.contains(entry.first)) return true;
    }
    return false;
}

}  // namespace

Task<std::vector<AccountRecord>> MonitorEngine::fetchAccountPages(std::string accessToken) {
    std::vector<AccountRecord> records;
    std::set<std::string> seen;
    for (int page = 1;; ++page) {
        CloudflareAPI::PathSegments path{std::string("accounts")};
        CloudflareAPI::Query query{{"page", std::to_string(page)},
                                   {"per_page", std::to_string(accountsPerPage)}};
        auto envelope =
            co_await api.get<std::vector<AccountRecord>>(std::move(path), std::move(query), accessToken);
        api.readingLog->report("accounts", envelope.notes);

        // Accounts left out as unreadable still came on the page: a full
        // page with one of them says as much about more pages as any other.
        const std::size_t received =
            (envelope.result ? envelope.result->size() : 0) + envelope.notes.leftOut.size();
        bool broughtNew = false;
        if (envelope.result) {
            for (auto& record : *envelope.result) {
                broughtNew = seen.insert(record.id).second || broughtNew;
                records.push_back(std::move(record));
            }
        }
        if (received == 0) break;
        const auto totalPages = envelope.resultInfo ? envelope.resultInfo->totalPages : std::nullopt;
        if (totalPages) {
            if (page >= *totalPages) break;
        } else {
            // Without a page count only a full page says there may be more;
            // stopping after page 1 would drop the later accounts, and the
            // reconciliation would then delete their data. A page that only
            // repeats accounts already seen means the paging is ignored.
            if (received < static_cast<std::size_t>(accountsPerPage) || !broughtNew) break;
        }
    }
    co_return records;
}

Task<std::vector<AccountRecord>> MonitorEngine::refreshUserAccounts(std::string userID) {
    TokenBody<std::vector<AccountRecord>> body = [this](std::string token) {
        return fetchAccountPages(std::move(token));
    };
    co_return co_await authorizedUserCall<std::vector<AccountRecord>>(std::move(userID), body);
}

Task<void> MonitorEngine::refreshAccounts() {
    // A store that could not be read at start (a locked keyring) is tried
    // again, so that its users are refreshed too and this run's sign-ins and
    // renewals are finally saved; so is a save that failed.
    if (storedUsersLoadFailed || storedUsersSavePending) retryCredentialStore();

    std::vector<std::string> userIDs;
    for (const auto& user : storedUsers) userIDs.push_back(user.id);

    for (std::string userID : userIDs) {
        std::optional<std::vector<AccountRecord>> records;
        try {
            records = co_await refreshUserAccounts(userID);
        } catch (const CancelledError&) {
            throw;
        } catch (...) {
            // The user keeps its previous list, or stays without one.
        }
        // A user removed while its list was on the way stays removed.
        if (records && isStoredUser(userID)) accountsByUser[userID] = std::move(*records);
    }
    reconcileAccounts();
}

Task<void> MonitorEngine::addUser(OAuthTokens credential) {
    if (credential.accessToken.empty()) throw AddUserError::invalidCredential();

    // These calls use the new credential directly: no budget, no backoff, no
    // refresh (the request hook still records them).
    std::optional<UserRecord> record;
    std::vector<AccountRecord> accountRecords;
    std::optional<CloudflareError> failure;
    try {
        CloudflareAPI::PathSegments path{std::string("user")};
        auto envelope =
            co_await api.get<UserRecord>(std::move(path), CloudflareAPI::Query(), credential.accessToken);
        api.readingLog->report("user", envelope.notes);
        if (!envelope.result) throw CloudflareError::decoding("Missing user");
        record = std::move(envelope.result);
        accountRecords = co_await fetchAccountPages(credential.accessToken);
    } catch (const CloudflareError& error) {
        failure = error;
    }
    if (failure) {
        if (refusesSignIn(*failure)) throw AddUserError::invalidCredential();
        throw AddUserError::failed(failure->description());
    }

    // From here on nothing suspends.
    const std::string id = record->id;
    bool found = false;
    for (auto& stored : storedUsers) {
        if (stored.id != id) continue;
        stored.credential = credential;
        if (record->email) stored.email = record->email;
        found = true;
        break;
    }
    if (!found) storedUsers.push_back(StoredUser{id, record->email, credential, clock->now()});
    // A new sign-in: answers still on their way for an earlier one no longer apply.
    credentialGenerations[id] = ++lastCredentialGeneration;
    removedWhileUnreadable.erase(id);
    saveStoredUsers();
    accountsByUser[id] = std::move(accountRecords);
    markActive(id);
    rebuildUsers();
    reconcileAccounts();
}

Task<void> MonitorEngine::removeUser(std::string id) {
    std::optional<OAuthTokens> credential;
    for (auto it = storedUsers.begin(); it != storedUsers.end(); ++it) {
        if (it->id != id) continue;
        credential = it->credential;
        storedUsers.erase(it);
        break;
    }
    if (!credential) co_return;
    credentialGenerations.erase(id);
    // Until the store can be read, it still holds the user: a merge with it
    // must not bring them back.
    if (storedUsersLoadFailed) removedWhileUnreadable.insert(id);
    saveStoredUsers();

    accountsByUser.erase(id);
    userStatus.erase(id);
    persisted.reauthorizationNotified.erase(id);
    savePersisted();
    rebuildUsers();
    reconcileAccounts();

    co_await revokeTokens(std::move(*credential));
}

void MonitorEngine::reconcileAccounts() {
    std::vector<Account> merged;
    std::unordered_map<std::string, std::size_t> positions;
    for (const auto& user : storedUsers) {
        auto records = accountsByUser.find(user.id);
        if (records == accountsByUser.end()) continue;
        for (const auto& record : records->second) {
            auto known = positions.find(record.id);
            if (known == positions.end()) {
                positions.emplace(record.id, merged.size());
                merged.push_back(Account{record.id, record.name, user.id, {}});
                continue;
            }
            Account& account = merged[known->second];
            if (account.ownerUserID == user.id) continue;
            if (std::find(account.alsoAccessibleVia.begin(), account.alsoAccessibleVia.end(), user.id) !=
                account.alsoAccessibleVia.end()) {
                continue;
            }
            account.alsoAccessibleVia.push_back(user.id);
        }
    }
    assign(accounts_, EngineProperty::accounts, merged);

    bool allLoaded = true;
    for (const auto& user : storedUsers) {
        if (!accountsByUser.contains(user.id)) allLoaded = false;
    }

    const auto& current = currentAccountID();
    const bool currentListed = current && positions.contains(*current);
    if (!currentListed) {
        if (current && !allLoaded) {
            // Its owner's list may just not have loaded yet.
            publishWidgetData();
            return;
        }
        setCurrentAccount(merged.empty() ? std::nullopt : std::optional<std::string>(merged.front().id));
    }
    if (!allLoaded) {
        publishWidgetData();
        return;
    }

    std::set<std::string> ids;
    for (const auto& account : merged) ids.insert(account.id);
    assign(workersByAccount_, EngineProperty::workersByAccount, keepKeys(workersByAccount(), ids));
    std::erase_if(matchedBaseline, [&](const std::string& accountID) { return !ids.contains(accountID); });
    assign(usageByAccount_, EngineProperty::usageByAccount, keepKeys(usageByAccount(), ids));
    assign(usageErrorsByAccount_, EngineProperty::usageErrorsByAccount,
           keepKeys(usageErrorsByAccount(), ids));
    rememberedListAnswers = keepKeys(rememberedListAnswers, ids);
    if (hasKeyOutside(persisted.baseline, ids) || hasKeyOutside(persisted.usage, ids)) {
        persisted.baseline = keepKeys(persisted.baseline, ids);
        persisted.usage = keepKeys(persisted.usage, ids);
        persistedChanged();
    }
    publishWidgetData();
}

void MonitorEngine::selectAccount(const std::string& id) {
    for (const auto& account : accounts()) {
        if (account.id == id) {
            setCurrentAccount(id);
            // The user's own choice is kept at once, also while a tick runs.
            savePersistedIfChanged();
            return;
        }
    }
}

void MonitorEngine::setCurrentAccount(std::optional<std::string> id) {
    assign(currentAccountID_, EngineProperty::currentAccountID, id);
    if (id) {
        // The usage shown on switching is at most five minutes old: an older
        // one becomes due now, a later deadline is brought forward.
        Date base = Date::distantPast();
        auto usage = usageByAccount().find(*id);
        if (usage != usageByAccount().end() && usage->second.fetchedAt) base = *usage->second.fetchedAt;
        const Date candidate = base + currentUsageMaxAge;
        auto existing = nextUsagePoll.find(*id);
        const Date deadline = existing == nextUsagePoll.end() ? Date::distantPast() : existing->second;
        nextUsagePoll[*id] = candidate < deadline ? candidate : deadline;
    }
    if (persisted.currentAccountID != id) {
        persisted.currentAccountID = std::move(id);
        persistedChanged();
    }
    publishWidgetData();
}

std::vector<Account> MonitorEngine::accounts(const std::string& ownerUserID) const {
    std::vector<Account> owned;
    for (const auto& account : accounts()) {
        if (account.ownerUserID == ownerUserID) owned.push_back(account);
    }
    return owned;
}

}  // namespace tolvik
