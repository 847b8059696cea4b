// Signed-in users and the accounts they reach.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "TolvikCore/Async/Cancellation.h"
#include "TolvikCore/Engine/AddUserError.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Support/Log.h"
#include "TolvikCore/Support/ShownText.h"

namespace tolvik {

namespace {

constexpr int accountsPerPage = 50;
// However the paging answers, no list is read past this many pages (10,000
// accounts): a server that ignores "page" and sends a full page of accounts
// it cannot read each time must not keep the refresh going for ever.
constexpr int accountPagesLimit = 200;
constexpr std::string_view accountsUnreadableNotice = "accounts-unreadable-";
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

// The user's accounts as an answer listed them, with what it left out as
// unreadable put back as `previous` (the list as last read) had it: an
// account whose id could be read at its place, and where an id could not be
// read, every account of `previous` the answer does not list, after the one
// it followed there. So an account that fails to read keeps its owner, its other users,
// its baseline, its usage and the current choice. When the answer left every
// account out: `previous`, or nothing without one.
std::optional<std::vector<AccountRecord>> withLeftOutKept(std::vector<AccountRecord> read,
                                                          std::vector<DecodingNotes::LeftOutRecord> leftOut,
                                                          const std::vector<AccountRecord>* previous) {
    if (leftOut.empty()) return read;
    if (read.empty()) {
        if (previous) return *previous;
        return std::nullopt;
    }
    if (!previous) return read;
    std::set<std::string> listed;
    for (const auto& record : read) listed.insert(record.id);
    std::stable_sort(leftOut.begin(), leftOut.end(),
                     [](const auto& a, const auto& b) { return a.position < b.position; });
    // Positions count every account of the answer; those not put back are
    // not in `read` either.
    std::size_t notPutBack = 0;
    bool withoutID = false;
    for (const auto& record : leftOut) {
        withoutID = withoutID || !record.id;
        const AccountRecord* last = nullptr;
        if (record.id && !listed.contains(*record.id)) {
            for (const auto& candidate : *previous) {
                if (candidate.id == *record.id) last = &candidate;
            }
        }
        if (!last) {
            ++notPutBack;
            continue;
        }
        const std::size_t at = std::min(record.position - std::min(record.position, notPutBack), read.size());
        read.insert(read.begin() + static_cast<std::ptrdiff_t>(at), *last);
        listed.insert(last->id);
    }
    if (withoutID) {
        // Each after the account it followed before.
        auto at = read.begin();
        for (const auto& record : *previous) {
            if (listed.insert(record.id).second) {
                at = read.insert(at, record) + 1;
            } else {
                at = std::find_if(read.begin(), read.end(),
                                  [&](const AccountRecord& candidate) { return candidate.id == record.id; }) +
                     1;
            }
        }
    }
    return read;
}

// What `leftOut` holds that neither `read` nor `previous` lists: accounts this
// run has not read yet, which withLeftOutKept cannot put back.
UnplacedAccounts unplacedAccounts(const std::vector<AccountRecord>& read,
                                  const std::vector<DecodingNotes::LeftOutRecord>& leftOut,
                                  const std::vector<AccountRecord>* previous) {
    UnplacedAccounts unplaced;
    auto lists = [](const std::vector<AccountRecord>& records, const std::string& id) {
        return std::any_of(records.begin(), records.end(),
                           [&](const AccountRecord& record) { return record.id == id; });
    };
    for (const auto& record : leftOut) {
        if (!record.id) {
            unplaced.withoutID = true;
        } else if (!lists(read, *record.id) && !(previous && lists(*previous, *record.id))) {
            unplaced.ids.insert(*record.id);
        }
    }
    return unplaced;
}

}  // namespace

Task<std::vector<AccountRecord>> MonitorEngine::fetchAccountPages(
    std::string accessToken, std::vector<DecodingNotes::LeftOutRecord>* leftOut) {
    std::vector<AccountRecord> records;
    std::set<std::string> seen;
    std::set<std::size_t> pagesSeen;
    std::size_t receivedBefore = 0;
    for (int page = 1; page <= accountPagesLimit; ++page) {
        CloudflareAPI::PathSegments path{std::string("accounts")};
        CloudflareAPI::Query query{{"page", std::to_string(page)},
                                   {"per_page", std::to_string(accountsPerPage)}};
        const HTTPResponse response = co_await api.send(api.getRequest(path, query, accessToken));
        auto envelope = CloudflareAPI::decodeEnvelope<std::vector<AccountRecord>>(response);
        api.readingLog->report("accounts", envelope.notes);

        // Accounts left out as unreadable still came on the page: a full
        // page of them says as much about more pages as any other, and one
        // not seen before is news of the paging like a readable one.
        const std::size_t received =
            (envelope.result ? envelope.result->size() : 0) + envelope.notes.leftOutRecords.size();
        bool broughtNew = false;
        if (envelope.result) {
            for (auto& record : *envelope.result) {
                broughtNew = seen.insert(record.id).second || broughtNew;
                records.push_back(std::move(record));
            }
        }
        for (auto record : envelope.notes.leftOutRecords) {
            broughtNew = !record.id || seen.insert(*record.id).second || broughtNew;
            record.position += receivedBefore;
            if (leftOut) leftOut->push_back(std::move(record));
        }
        receivedBefore += received;
        // The same answer again: the server ignores "page".
        const bool repeated = !pagesSeen.insert(std::hash<std::string>{}(response.body)).second;
        if (received == 0 || repeated) break;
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
    // Filled by the last try: the authorized call may run the body again
    // with a renewed token.
    std::vector<DecodingNotes::LeftOutRecord> leftOut;
    TokenBody<std::vector<AccountRecord>> body = [this, &leftOut](std::string token) {
        leftOut.clear();
        return fetchAccountPages(std::move(token), &leftOut);
    };
    auto read = co_await authorizedUserCall<std::vector<AccountRecord>>(userID, body);
    const auto previous = accountsByUser.find(userID);
    const auto* last = previous == accountsByUser.end() ? nullptr : &previous->second;
    UnplacedAccounts unplaced = unplacedAccounts(read, leftOut, last);
    auto kept = withLeftOutKept(std::move(read), std::move(leftOut), last);
    if (!kept) throw CloudflareError::decoding("None of the accounts could be read");
    unplacedAccountsByUser[userID] = std::move(unplaced);
    co_return std::move(*kept);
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
        if (records && isStoredUser(userID)) {
            accountsByUser[userID] = std::move(*records);
            if (toldAccountsUnreadable.erase(userID) > 0)
                scope.spawn(notifications->withdraw(std::string(accountsUnreadableNotice) + userID),
                            "unreadable accounts notice");
        }
    }
    reconcileAccounts();
}

void MonitorEngine::tellAccountsUnreadable(const StoredUser& user) {
    logWarning(LogCategory::engine,
               fmt::format("None of the accounts of user {} could be read; trying again later", user.id));
    if (!toldAccountsUnreadable.insert(user.id).second) return;
    EngineNotification notice(std::string(accountsUnreadableNotice) + user.id, "credentials",
                              tr("Accounts not read"),
                              tr("Signed in as %s, but Tolvik couldn't read its Accounts. It keeps trying.",
                                 {isolatedPiece(user.email.value_or(user.id))}),
                              NotificationTarget::user(user.id));
    scope.spawn(notifications->post(std::move(notice)), "unreadable accounts notice");
}

Task<void> MonitorEngine::addUser(OAuthTokens credential) {
    if (credential.accessToken.empty()) throw AddUserError::invalidCredential();

    // These calls use the new credential directly: no budget, no backoff, no
    // refresh (the request hook still records them).
    std::optional<UserRecord> record;
    std::vector<AccountRecord> accountRecords;
    std::vector<DecodingNotes::LeftOutRecord> leftOut;
    std::optional<CloudflareError> failure;
    try {
        CloudflareAPI::PathSegments path{std::string("user")};
        auto envelope =
            co_await api.get<UserRecord>(std::move(path), CloudflareAPI::Query(), credential.accessToken);
        api.readingLog->report("user", envelope.notes);
        if (!envelope.result) throw CloudflareError::decoding("Missing user");
        record = std::move(envelope.result);
        accountRecords = co_await fetchAccountPages(credential.accessToken, &leftOut);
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
    const auto previous = accountsByUser.find(id);
    const auto* last = previous == accountsByUser.end() ? nullptr : &previous->second;
    UnplacedAccounts unplaced = unplacedAccounts(accountRecords, leftOut, last);
    auto kept = withLeftOutKept(std::move(accountRecords), std::move(leftOut), last);
    if (kept) {
        accountsByUser[id] = std::move(*kept);
        unplacedAccountsByUser[id] = std::move(unplaced);
    } else {
        // Signed in all the same: the accounts poll asks again, and until
        // then nothing is judged gone for want of a list.
        for (const auto& stored : storedUsers) {
            if (stored.id == id) tellAccountsUnreadable(stored);
        }
    }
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
    unplacedAccountsByUser.erase(id);
    userStatus.erase(id);
    if (toldAccountsUnreadable.erase(id) > 0)
        scope.spawn(notifications->withdraw(std::string(accountsUnreadableNotice) + id),
                    "unreadable accounts notice");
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

    // What the lists hold, and the accounts they left out that no list of
    // this run could put back: those are not gone either.
    std::set<std::string> ids;
    for (const auto& account : merged) ids.insert(account.id);
    bool keepsEverything = !allLoaded;
    for (const auto& user : storedUsers) {
        auto unplaced = unplacedAccountsByUser.find(user.id);
        if (unplaced == unplacedAccountsByUser.end()) continue;
        ids.insert(unplaced->second.ids.begin(), unplaced->second.ids.end());
        keepsEverything = keepsEverything || unplaced->second.withoutID;
    }

    const auto& current = currentAccountID();
    const bool currentKept = current && ids.contains(*current);
    if (!currentKept) {
        if (current && keepsEverything) {
            // Its owner's list may just not have loaded yet, or not have
            // read it.
            publishWidgetData();
            return;
        }
        setCurrentAccount(merged.empty() ? std::nullopt : std::optional<std::string>(merged.front().id));
    }
    if (keepsEverything) {
        publishWidgetData();
        return;
    }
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
