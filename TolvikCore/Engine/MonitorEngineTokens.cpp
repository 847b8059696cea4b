// Access tokens: freshness, adoption of a credential another process renewed,
// refresh at the token endpoint, revocation, and the stored users' load/save.

#include <algorithm>

#include <fmt/format.h>

#include "TolvikCore/Async/Cancellation.h"
#include "TolvikCore/Cloudflare/OAuthEncoding.h"
#include "TolvikCore/Cloudflare/TokenErrorResponse.h"
#include "TolvikCore/Cloudflare/TokenResponse.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

constexpr double freshnessMargin = 60;
constexpr std::string_view storedUsersUnsavedNotice = "credentials-unsaved";

StoredUser* findStoredUser(std::vector<StoredUser>& users, const std::string& id) {
    for (auto& user : users) {
        if (user.id == id) return &user;
    }
    return nullptr;
}

// The same users with the same fields, in whatever order: what the stored
// users are ordered by (their first sign-in) is kept in every record.
bool sameUsers(const std::vector<StoredUser>& a, const std::vector<StoredUser>& b) {
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&b](const StoredUser& user) {
        return std::find(b.begin(), b.end(), user) != b.end();
    });
}

// An absent expiry counts as the earliest possible time.
Date expiryOrEarliest(const OAuthTokens& tokens) {
    return tokens.expiresAt.value_or(Date::distantPast());
}

CloudflareError tokenFailure(int status, const std::optional<std::string>& code) {
    const bool refused = code && (*code == "invalid_grant" || *code == "invalid_client");
    if ((status == 400 || status == 401) && refused) return CloudflareError::unauthorized();
    if (status == 401) return CloudflareError::unauthorized();
    if (status == 429) return CloudflareError::rateLimited();
    if (code) return CloudflareError::api(status, {*code});
    return CloudflareError::api(status);
}

}  // namespace

bool MonitorEngine::isFresh(const OAuthTokens& tokens) const {
    if (!tokens.expiresAt) return true;
    return !(*tokens.expiresAt < clock->now() + freshnessMargin);
}

std::optional<OAuthTokens> MonitorEngine::adoptRefreshedCredential(const std::string& userID) {
    StoredUser* inMemory = findStoredUser(storedUsers, userID);
    if (!inMemory) return std::nullopt;

    std::vector<StoredUser> loaded;
    try {
        loaded = credentials->load();
    } catch (...) {
        return std::nullopt;
    }
    storedUsersInStore = loaded;
    StoredUser* stored = findStoredUser(loaded, userID);
    if (!stored || stored->credential == inMemory->credential) return std::nullopt;
    if (expiryOrEarliest(stored->credential) < expiryOrEarliest(inMemory->credential)) return std::nullopt;

    logInfo(LogCategory::auth,
            fmt::format("Using the credential of user {} that another process refreshed", userID));
    // It came from the store, so there is nothing to save.
    inMemory->credential = stored->credential;
    return stored->credential;
}

Task<std::string> MonitorEngine::validAccessToken(std::string userID, std::optional<std::string> rejected) {
    const StoredUser* user = findStoredUser(storedUsers, userID);
    if (!user) throw CloudflareError::unauthorized();
    OAuthTokens tokens = user->credential;

    if (!rejected && isFresh(tokens)) co_return tokens.accessToken;

    if (auto adopted = adoptRefreshedCredential(userID)) tokens = std::move(*adopted);
    const bool wasRejected = rejected && *rejected == tokens.accessToken;
    // A rejected token that was meanwhile replaced (by adoption or by another
    // call's refresh) is answered with the newer one, without a request.
    if (!wasRejected && isFresh(tokens)) co_return tokens.accessToken;

    if (!tokens.refreshToken) {
        logError(LogCategory::auth,
                 fmt::format("User {} has no refresh token to replace a rejected or expired access token",
                             userID));
        throw CloudflareError::unauthorized();
    }
    const std::string usedRefreshToken = *tokens.refreshToken;

    std::optional<OAuthTokens> renewed;
    std::optional<CloudflareError> failure;
    try {
        renewed = co_await renewCredential(userID, usedRefreshToken);
    } catch (const CloudflareError& error) {
        failure = error;
    }
    if (renewed) co_return renewed->accessToken;
    if (!failure->is(CloudflareError::Kind::unauthorized)) throw *failure;

    // Cloudflare refused the refresh token; another process may have renewed
    // the credential with it first and saved the result.
    auto adopted = adoptRefreshedCredential(userID);
    if (adopted && adopted->refreshToken != usedRefreshToken &&
        (!rejected || *rejected != adopted->accessToken) && isFresh(*adopted)) {
        co_return adopted->accessToken;
    }
    throw CloudflareError::unauthorized();
}

Task<OAuthTokens> MonitorEngine::renewCredential(std::string userID, std::string refreshToken) {
    const std::uint64_t generation = credentialGeneration(userID);
    auto running = tokenRefreshes.find(userID);
    if (running == tokenRefreshes.end() || running->second.refreshToken != refreshToken ||
        running->second.generation != generation) {
        // Owned by the engine's scope, not by this caller: a caller that is
        // cancelled leaves the refresh to the others that joined it.
        SharedTask<OAuthTokens> task =
            scope.spawnShared(performTokenRefresh(userID, refreshToken, generation));
        tokenRefreshes[userID] = TokenRefresh{refreshToken, generation, task};
    }
    SharedTask<OAuthTokens> task = tokenRefreshes[userID].task;
    co_return co_await task;
}

Task<OAuthTokens> MonitorEngine::performTokenRefresh(std::string userID, std::string refreshToken,
                                                     std::uint64_t generation) {
    std::map<std::string, std::string> form{
        {"grant_type", "refresh_token"}, {"refresh_token", refreshToken}, {"client_id", oauth.clientID}};
    std::optional<OAuthTokens> renewed;
    std::exception_ptr failure;
    try {
        renewed = co_await requestTokens(std::move(form), refreshToken);
    } catch (...) {
        failure = std::current_exception();
    }

    // Over: whoever needs a refresh from now on starts a new one.
    auto entry = tokenRefreshes.find(userID);
    if (entry != tokenRefreshes.end() && entry->second.refreshToken == refreshToken &&
        entry->second.generation == generation)
        tokenRefreshes.erase(entry);

    if (failure) std::rethrow_exception(failure);
    // The user may have been removed, or signed in again, while the request
    // was out: the renewed tokens belong to the credential they came from.
    StoredUser* user = findStoredUser(storedUsers, userID);
    if (user && credentialGeneration(userID) == generation) {
        user->credential = *renewed;
        saveStoredUsers();
    }
    co_return std::move(*renewed);
}

Task<OAuthTokens> MonitorEngine::requestTokens(std::map<std::string, std::string> form,
                                               std::optional<std::string> keepRefreshToken) {
    HTTPRequest request(
        "POST", oauth.tokenEndpoint,
        {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
        formEncodedBody(form));
    std::optional<HTTPResponse> response;
    std::string sendFailure;
    try {
        response = co_await api.transport->send(std::move(request));
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        sendFailure = error.what();
    } catch (...) {
        sendFailure = "unknown error";
    }
    if (!response) throw CloudflareError::transport(sendFailure);

    if (CloudflareAPI::isSuccessStatus(response->status)) {
        auto answer = TokenResponse::decode(response->body);
        if (!answer) throw CloudflareError::decoding("Invalid token response");
        OAuthTokens tokens;
        tokens.accessToken = answer->accessToken;
        tokens.refreshToken = answer->refreshToken ? answer->refreshToken : keepRefreshToken;
        if (answer->expiresIn) tokens.expiresAt = clock->now() + *answer->expiresIn;
        tokens.scope = answer->scope;
        co_return tokens;
    }

    std::optional<std::string> code;
    if (auto error = TokenErrorResponse::decode(response->body)) code = error->error;
    auto grant = form.find("grant_type");
    logError(LogCategory::auth, fmt::format("Token request ({}) failed with HTTP {}: {}",
                                            grant == form.end() ? std::string() : grant->second,
                                            response->status, code.value_or("no error code")));
    throw tokenFailure(response->status, code);
}

Task<void> MonitorEngine::revokeTokens(OAuthTokens tokens) {
    const std::string token = tokens.refreshToken.value_or(tokens.accessToken);
    HTTPRequest request("POST", oauth.revocationEndpoint,
                        {{"Content-Type", "application/x-www-form-urlencoded"}},
                        formEncodedBody({{"token", token}, {"client_id", oauth.clientID}}));
    try {
        co_await api.transport->send(std::move(request));
    } catch (const CancelledError&) {
        throw;
    } catch (...) {
        // The user is gone locally; a revocation that fails leaves no trace.
    }
}

std::uint64_t MonitorEngine::credentialGeneration(const std::string& userID) const {
    auto found = credentialGenerations.find(userID);
    return found == credentialGenerations.end() ? 0 : found->second;
}

std::optional<std::vector<StoredUser>> MonitorEngine::loadStoredUsers() {
    // Only the first failure of a spell is logged: retries stay quiet.
    const bool firstFailure = !storedUsersLoadFailed || storedUsersLoadAwaited;
    try {
        auto users = credentials->load();
        storedUsersLoadFailed = false;
        storedUsersLoadAwaited = false;
        storedUsersUnreadable = false;
        storedUsersInStore = users;
        return users;
    } catch (const CredentialStoreNotAnswering&) {
        // A busy machine's keyring: the answer comes, and with it a retry.
        if (!storedUsersLoadFailed)
            logInfo(LogCategory::auth,
                    "The keyring is slow to answer; the stored users are read when it does");
        storedUsersLoadFailed = true;
        storedUsersLoadAwaited = true;
        return std::nullopt;
    } catch (const UnreadableCredentials&) {
        if (!storedUsersUnreadable) {
            logError(LogCategory::auth,
                     "The stored users cannot be read: the credential store holds something else; it is "
                     "not saved over unless the user agrees");
        }
        storedUsersUnreadable = true;
    } catch (...) {
        // The store's message is not logged: a decoder's message may quote
        // the document, which holds the users' tokens.
        if (firstFailure) {
            logError(LogCategory::auth,
                     "Couldn't read the stored users; they will not be saved over until a load succeeds");
        }
    }
    storedUsersLoadFailed = true;
    storedUsersLoadAwaited = false;
    storedUsersInStore.reset();
    return std::nullopt;
}

bool MonitorEngine::recoverStoredUsers() {
    if (!storedUsersLoadFailed) return true;
    auto loaded = loadStoredUsers();
    if (!loaded) return false;

    std::vector<StoredUser> merged;
    for (auto& stored : *loaded) {
        if (removedWhileUnreadable.contains(stored.id)) continue;
        if (const StoredUser* held = findStoredUser(storedUsers, stored.id)) {
            // Signed in (again) or renewed in this run: newer than the store's.
            stored.credential = held->credential;
            if (held->email) stored.email = held->email;
        }
        merged.push_back(std::move(stored));
    }
    for (const auto& held : storedUsers) {
        if (!findStoredUser(merged, held.id)) merged.push_back(held);
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const StoredUser& a, const StoredUser& b) { return a.addedAt < b.addedAt; });
    removedWhileUnreadable.clear();
    logInfo(LogCategory::auth,
            fmt::format("Read the stored users: {} user(s) after merging with this run's", merged.size()));
    storedUsers = std::move(merged);
    rebuildUsers();
    return true;
}

void MonitorEngine::saveStoredUsers() {
    // A save after one that failed is a retry: failing again is what the user
    // hears about. The first failure is often a keyring that is back a moment
    // later.
    const bool retrying = storedUsersSavePending;
    if (storedUsersLoadFailed) {
        if (!recoverStoredUsers()) {
            // The store holds users this process never saw (a locked keyring
            // at login, say); writing our shorter list would sign them all out.
            if (storedUsersLoadAwaited) {
                if (!retrying)
                    logInfo(LogCategory::auth, "Saving the stored users once the keyring has answered");
            } else {
                logError(LogCategory::auth,
                         "Not saving the stored users: the credential store could not be read");
            }
            storedUsersSavePending = true;
            if (retrying && !storedUsersUnreadable && !storedUsersLoadAwaited) tellStoredUsersUnsaved();
            return;
        }
        // The users that came from the store have no accounts yet: the next
        // tick loads them.
        nextAccountsPoll = Date::distantPast();
    }
    // Rewriting what the store holds could only lose what this version
    // cannot read in it.
    if (storedUsersInStore && sameUsers(*storedUsersInStore, storedUsers)) {
        storedUsersAreSaved();
        return;
    }
    bool failed = false;
    bool slow = false;
    try {
        credentials->save(storedUsers);
    } catch (const CredentialStoreNotAnswering&) {
        // Its answer comes, and with it a retry, which the keyring answers
        // from what it wrote meanwhile. A keyring that stays silent is the
        // application's to tell.
        failed = slow = true;
    } catch (...) {
        failed = true;
    }
    if (failed) {
        // The in-memory list stays in force, and pending.
        if (retrying) {
            if (!slow) tellStoredUsersUnsaved();
        } else if (slow) {
            logInfo(LogCategory::auth,
                    "The keyring is slow to answer; the stored users are saved when it does");
        } else {
            logError(LogCategory::auth,
                     "Couldn't save the stored users; trying again when the keyring answers");
        }
        storedUsersSavePending = true;
        return;
    }
    if (storedUsersSavePending) logInfo(LogCategory::auth, "The stored users were saved after all");
    storedUsersInStore = storedUsers;
    storedUsersAreSaved();
}

void MonitorEngine::storedUsersAreSaved() {
    storedUsersSavePending = false;
    if (!toldStoredUsersUnsaved) return;
    toldStoredUsersUnsaved = false;
    scope.spawn(notifications->withdraw(std::string(storedUsersUnsavedNotice)), "unsaved sign-in notice");
}

void MonitorEngine::tellStoredUsersUnsaved() {
    if (toldStoredUsersUnsaved) return;
    toldStoredUsersUnsaved = true;
    EngineNotification notice(
        std::string(storedUsersUnsavedNotice), "credentials", tr("Sign-in not saved"),
        tr("Tolvik couldn't save a renewed sign-in to the keyring and keeps trying. Unlock or start the "
           "keyring; if Tolvik quits before then, you may need to sign in again."));
    scope.spawn(notifications->post(std::move(notice)), "unsaved sign-in notice");
}

bool MonitorEngine::retryCredentialStore() {
    if (storedUsersSavePending) {
        saveStoredUsers();  // reads the store first when that failed before
    } else if (storedUsersLoadFailed && recoverStoredUsers()) {
        nextAccountsPoll = Date::distantPast();
        saveStoredUsers();
    }
    return !storedUsersSavePending;
}

bool MonitorEngine::replaceUnreadableStoredUsers() {
    if (!storedUsersUnreadable) return false;
    try {
        (void)credentials->load();
    } catch (const UnreadableCredentials&) {
        logInfo(LogCategory::auth,
                "Replacing the unreadable stored users with this run's, as the user chose");
        storedUsersLoadFailed = false;
        storedUsersUnreadable = false;
        removedWhileUnreadable.clear();
        saveStoredUsers();
        return !storedUsersSavePending;
    } catch (...) {
        // Locked or away now: what it holds cannot be told, so nothing is
        // replaced.
        return false;
    }
    // Readable again meanwhile: nothing to replace; merged as after any
    // failed read.
    storedUsersUnreadable = false;
    retryCredentialStore();
    return !storedUsersSavePending && !storedUsersLoadFailed;
}

bool MonitorEngine::refusesCredential(const CloudflareError& error, CallLevel level,
                                      const std::string& userID, const std::string& token) const {
    if (error.is(CloudflareError::Kind::unauthorized)) return true;
    if (!error.isAuthenticationError()) return false;
    if (level == CallLevel::user) return true;
    auto proven = permissionRefusedToken.find(userID);
    return proven == permissionRefusedToken.end() || proven->second != token;
}

}  // namespace tolvik
