#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Engine/Account.h"
#include "TolvikCore/Engine/AccountRecord.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Engine/OAuthTokens.h"
#include "TolvikCore/Engine/StoredUser.h"
#include "TolvikCore/Engine/User.h"
#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Json.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/ScriptedTransport.h"

// Seeding helpers for engine tests: signed-in users with their tokens, accounts,
// and Cloudflare's answers to "user", the paged "accounts" and the token
// endpoint.
//
//   EngineFixture f;
//   seedUser(f, "u1");                                   // valid for an hour
//   seedUser(f, "u2", {.expiresAt = f.clock->now() + 30});  // about to expire
//   seedAccount(f, {"a1", "Account 1", "u1", {"u2"}});
//   scriptTokenAnswer(f, tokenAnswer("new-access", "new-refresh", 3600));
//   scriptUser(f, "u3", "u3@example.com");
//   scriptAccountPages(f, "access-u3", {{{"a1", "Account 1"}}});
namespace tolvik::testing {

struct SeedUserOptions {
    // Defaults: "access-<id>", "refresh-<id>", "<id>@example.com".
    std::optional<std::string> accessToken = std::nullopt;
    std::optional<std::string> refreshToken = std::nullopt;
    // Leave the user without a refresh token (overrides refreshToken).
    bool noRefreshToken = false;
    std::optional<std::string> email = std::nullopt;
    bool noEmail = false;
    // Absolute expiry; default: one hour after the fixture's clock. Ignored
    // with neverExpires.
    std::optional<Date> expiresAt = std::nullopt;
    bool neverExpires = false;
    // Default: the clock's now plus the number of users already stored, so the
    // seeded order is the sign-in order.
    std::optional<Date> addedAt = std::nullopt;
    // Also put the user into the fake credential store, as a signed-in
    // user's credential is after any save (default on).
    bool inCredentialStore = true;
    User::Status status = User::Status::active;
};

inline std::string seededAccessToken(const std::string& userID) {
    return "access-" + userID;
}
inline std::string seededRefreshToken(const std::string& userID) {
    return "refresh-" + userID;
}

inline OAuthTokens makeTokens(std::string accessToken, std::optional<std::string> refreshToken,
                              std::optional<Date> expiresAt,
                              std::optional<std::string> scope = std::nullopt) {
    return OAuthTokens{std::move(accessToken), std::move(refreshToken), expiresAt, std::move(scope)};
}

// Rewrites the engine's observable user list from storedUsers and userStatus
// without going through the engine's operations (so no widget publishing).
inline void syncSeededUsers(EngineFixture& f) {
    std::vector<User> users;
    for (const auto& stored : seed(f.engine).storedUsers()) {
        auto status = seed(f.engine).userStatus().find(stored.id);
        users.push_back(
            User{stored.id, stored.email,
                 status == seed(f.engine).userStatus().end() ? User::Status::active : status->second});
    }
    seed(f.engine).assign<EngineProperty::users>(std::move(users));
}

// Adds a signed-in user at the end of the engine's stored users (and of the
// fake credential store) and returns the stored record.
inline StoredUser seedUser(EngineFixture& f, const std::string& id, SeedUserOptions options = {}) {
    const Date now = f.clock->now();
    StoredUser user;
    user.id = id;
    if (!options.noEmail) user.email = options.email.value_or(id + "@example.com");
    user.credential.accessToken = options.accessToken.value_or(seededAccessToken(id));
    if (!options.noRefreshToken)
        user.credential.refreshToken = options.refreshToken.value_or(seededRefreshToken(id));
    if (!options.neverExpires) user.credential.expiresAt = options.expiresAt.value_or(now + 3600);
    user.addedAt = options.addedAt.value_or(now + static_cast<double>(seed(f.engine).storedUsers().size()));

    seed(f.engine).storedUsers().push_back(user);
    if (options.inCredentialStore) f.credentials->users.push_back(user);
    if (options.status == User::Status::needsReauthorization) {
        seed(f.engine).userStatus()[id] = options.status;
    }
    syncSeededUsers(f);
    return user;
}

// Puts an account straight into the engine's account list (no reconciliation).
inline void seedAccount(EngineFixture& f, Account account) {
    auto accounts = f.engine->accounts();
    accounts.push_back(std::move(account));
    seed(f.engine).assign<EngineProperty::accounts>(std::move(accounts));
}

inline void seedCurrentAccount(EngineFixture& f, std::optional<std::string> id) {
    seed(f.engine).assign<EngineProperty::currentAccountID>(std::move(id));
}

// ---- Cloudflare's answers ----------------------------------------------------------------

inline Json accountRecordsJson(const std::vector<AccountRecord>& records) {
    Json list = Json::array();
    for (const auto& record : records) list.push_back({{"id", record.id}, {"name", record.name}});
    return list;
}

inline std::string accountsPageURL(int page) {
    return EngineFixture::apiURL("accounts?page=" + std::to_string(page) + "&per_page=50");
}

// The standing answer of GET "user".
inline void scriptUser(EngineFixture& f, const std::string& id,
                       std::optional<std::string> email = std::nullopt) {
    Json result = {{"id", id}};
    if (email) result["email"] = *email;
    f.transport->respond("GET", EngineFixture::apiURL("user"), ScriptedTransport::envelope(result));
}

// Standing answers of the paged GET "accounts", page 1 first, each with a
// "result_info" carrying totalPages (left out when nullopt).
inline void scriptAccountPages(EngineFixture& f, const std::vector<std::vector<AccountRecord>>& pages,
                               std::optional<int> totalPages) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const int page = static_cast<int>(i) + 1;
        Json info = {{"page", page}, {"per_page", 50}, {"count", pages[i].size()}};
        if (totalPages) info["total_pages"] = *totalPages;
        f.transport->respond("GET", accountsPageURL(page),
                             ScriptedTransport::envelope(accountRecordsJson(pages[i]), info));
    }
}

// One page of accounts, answered with a single-page "result_info".
inline void scriptAccounts(EngineFixture& f, const std::vector<AccountRecord>& records) {
    scriptAccountPages(f, {records}, 1);
}

// A successful token endpoint answer.
inline HTTPResponse tokenAnswer(const std::string& accessToken, std::optional<std::string> refreshToken,
                                std::optional<double> expiresIn,
                                std::optional<std::string> scope = std::nullopt) {
    Json body = {{"access_token", accessToken}, {"token_type", "bearer"}};
    if (refreshToken) body["refresh_token"] = *refreshToken;
    if (expiresIn) body["expires_in"] = *expiresIn;
    if (scope) body["scope"] = *scope;
    return ScriptedTransport::json(200, body);
}

inline std::string tokenEndpointURL(const EngineFixture& f) {
    return seed(f.engine).oauth().tokenEndpoint.string();
}
inline std::string revocationEndpointURL(const EngineFixture& f) {
    return seed(f.engine).oauth().revocationEndpoint.string();
}

// The standing answer of the token endpoint (refreshes and code exchanges).
inline void scriptTokenAnswer(EngineFixture& f, HTTPResponse answer) {
    f.transport->respond("POST", tokenEndpointURL(f), std::move(answer));
}
inline void scriptTokenAnswerOnce(EngineFixture& f, HTTPResponse answer) {
    f.transport->respondOnce("POST", tokenEndpointURL(f), std::move(answer));
}

inline std::size_t tokenRequestCount(const EngineFixture& f) {
    return f.transport->requestCount("POST", tokenEndpointURL(f));
}

}  // namespace tolvik::testing
