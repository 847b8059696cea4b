#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Engine/EngineProperty.h"
#include "TolvikCore/Engine/MonitorEngine.h"

namespace tolvik::testing {

// The one way tests reach inside a MonitorEngine: to seed state that would
// otherwise take a scripted conversation to build (users, accounts, Workers,
// deadlines, the persisted state), and to inspect what the engine keeps
// beyond its getters. Observable properties are written through the engine's
// own assign/mutate, so observers hear of a seeded change as of any other.
//
//   seed(f.engine).assign<EngineProperty::accounts>(std::vector<Account>{account});
//   seed(f.engine).mutate<EngineProperty::workersByAccount>([&](auto& byAccount) { ... });
//   seed(f.engine).nextUsagePoll()["a1"] = f.clock->now();
//
// A friend of MonitorEngine; nothing outside tests/ uses it.
struct EngineSeed {
    explicit EngineSeed(MonitorEngine& engine) : engine_(engine) {}

    // Stores `value` as property P, telling P's observers only when it changed.
    template <EngineProperty P, class U>
    void assign(U&& value) const {
        forgetMatchedBaselines<P>();
        engine_.assign(observed<P>(), P, std::forward<U>(value));
    }
    // Changes property P in place; always tells P's observers.
    template <EngineProperty P, class F>
    void mutate(F&& change) const {
        forgetMatchedBaselines<P>();
        engine_.mutate(observed<P>(), P, std::forward<F>(change));
    }

    // The engine's stored fields, by reference.
    auto& permissionRefusedToken() const { return engine_.permissionRefusedToken; }
    auto& budgetClaims() const { return engine_.budgetClaims; }
    auto& storedUsersLoadFailed() const { return engine_.storedUsersLoadFailed; }
    auto& removedWhileUnreadable() const { return engine_.removedWhileUnreadable; }
    auto& storedUsersUnreadable() const { return engine_.storedUsersUnreadable; }
    auto& storedUsersSavePending() const { return engine_.storedUsersSavePending; }
    auto& toldStoredUsersUnsaved() const { return engine_.toldStoredUsersUnsaved; }
    auto& credentialGenerations() const { return engine_.credentialGenerations; }
    auto& lastCredentialGeneration() const { return engine_.lastCredentialGeneration; }
    auto& tokenRefreshes() const { return engine_.tokenRefreshes; }
    auto& carriedOverWorkers() const { return engine_.carriedOverWorkers; }
    auto& rememberedListAnswers() const { return engine_.rememberedListAnswers; }
    auto& executor() const { return engine_.executor; }
    auto& api() const { return engine_.api; }
    auto& requestLog() const { return engine_.requestLog; }
    auto& backoffUntil() const { return engine_.backoffUntil; }
    auto& backoffDelay() const { return engine_.backoffDelay; }
    auto& analyticsBackoffUntil() const { return engine_.analyticsBackoffUntil; }
    auto& usageRefreshTasks() const { return engine_.usageRefreshTasks; }
    auto& buildLogCache() const { return engine_.buildLogCache; }
    auto& buildLogCacheOrder() const { return engine_.buildLogCacheOrder; }
    auto& clock() const { return engine_.clock; }
    auto& notifications() const { return engine_.notifications; }
    auto& credentials() const { return engine_.credentials; }
    auto& stateStore() const { return engine_.stateStore; }
    auto& mcpTokens() const { return engine_.mcpTokens; }
    auto& raycastTokens() const { return engine_.raycastTokens; }
    auto& widgets() const { return engine_.widgets; }
    auto& isPublishingWidgetData() const { return engine_.isPublishingWidgetData; }
    auto& writtenWidgetData() const { return engine_.writtenWidgetData; }
    auto& reloadedWidgetData() const { return engine_.reloadedWidgetData; }
    auto& oauth() const { return engine_.oauth; }
    auto& pendingAuthorizations() const { return engine_.pendingAuthorizations; }
    auto& storedUsers() const { return engine_.storedUsers; }
    auto& accountsByUser() const { return engine_.accountsByUser; }
    auto& userStatus() const { return engine_.userStatus; }
    // Seeded Workers or baselines were not matched by any refresh: the
    // engine forgets what it matched, as its own writers make it do.
    auto& persisted() const {
        engine_.matchedBaseline.clear();
        return engine_.persisted;
    }
    auto& persistedUnsaved() const { return engine_.persistedUnsaved; }
    auto& online() const { return engine_.online; }
    auto& isTicking() const { return engine_.isTicking; }
    auto& onlineEpoch() const { return engine_.onlineEpoch; }
    auto& polledEpoch() const { return engine_.polledEpoch; }
    auto& nextPoll() const { return engine_.nextPoll; }
    auto& nextFullPoll() const { return engine_.nextFullPoll; }
    auto& latestBuildsUnavailable() const { return engine_.latestBuildsUnavailable; }
    auto& workerReadCount() const { return engine_.workerReadCount; }
    auto& judgedWorkerRead() const { return engine_.judgedWorkerRead; }
    auto& storedWorkerRead() const { return engine_.storedWorkerRead; }
    auto& buildsRefused() const { return engine_.buildsRefused; }
    auto& nextBuildPoll() const { return engine_.nextBuildPoll; }
    auto& nextUsagePoll() const { return engine_.nextUsagePoll; }
    auto& nextAccountsPoll() const { return engine_.nextAccountsPoll; }
    auto& popoverRefreshedAt() const { return engine_.popoverRefreshedAt; }
    auto& observeSilently() const { return engine_.observeSilently; }
    auto& scope() const { return engine_.scope; }

    // The operations behind the engine's request* entry points, for a test that
    // awaits one (the entry point starts it in the engine's scope and returns).
    Task<void> removeUser(std::string id) const { return engine_.removeUser(std::move(id)); }
    Task<void> choosePlan(std::optional<WorkersPlan> plan, std::string accountID) const {
        return engine_.choosePlan(plan, std::move(accountID));
    }
    Task<void> setPaidUntil(std::optional<Date> date, std::string accountID) const {
        return engine_.setPaidUntil(date, std::move(accountID));
    }
    Task<void> refreshForPopover() const { return engine_.refreshForPopover(); }

    // A Build Log read from Cloudflare's cursor rather than from a position,
    // as tests write it: readBuildLogFrom with the cursor and no lines after it.
    Task<EngineFace::BuildLogRead> readBuildLog(Build build, std::string accountID,
                                                std::optional<std::string> cursor) const {
        std::optional<BuildLogPosition> from;
        if (cursor) from = BuildLogPosition{std::move(cursor), 0};
        return engine_.readBuildLogFrom(std::move(build), std::move(accountID), std::move(from));
    }
    Task<void> refreshFromButton() const { return engine_.refreshFromButton(); }

    // The steps that start, the tick and the refresh entry points run, for a
    // test that drives one alone. Each takes the engine's own arguments.
#define TOLVIK_ENGINE_STEP(name)                          \
    template <class... Args>                              \
    decltype(auto) name(Args&&... args) const {           \
        return engine_.name(std::forward<Args>(args)...); \
    }
    // Users, accounts and sign-in.
    TOLVIK_ENGINE_STEP(addUser)
    TOLVIK_ENGINE_STEP(refreshAccounts)
    TOLVIK_ENGINE_STEP(refreshUserAccounts)
    TOLVIK_ENGINE_STEP(fetchAccountPages)
    TOLVIK_ENGINE_STEP(reconcileAccounts)
    TOLVIK_ENGINE_STEP(rebuildUsers)
    TOLVIK_ENGINE_STEP(saveStoredUsers)
    TOLVIK_ENGINE_STEP(markActive)
    TOLVIK_ENGINE_STEP(markNeedsReauthorization)
    // Access tokens.
    TOLVIK_ENGINE_STEP(validAccessToken)
    TOLVIK_ENGINE_STEP(adoptRefreshedCredential)
    TOLVIK_ENGINE_STEP(revokeTokens)
    // Request budget and backoff.
    TOLVIK_ENGINE_STEP(requestUser)
    TOLVIK_ENGINE_STEP(hasRequestBudget)
    TOLVIK_ENGINE_STEP(isBackingOff)
    TOLVIK_ENGINE_STEP(recordRateLimit)
    // Settings, integrations and the widget.
    TOLVIK_ENGINE_STEP(applyPersistedSettings)
    TOLVIK_ENGINE_STEP(loadIntegrationTokens)
    TOLVIK_ENGINE_STEP(makeWidgetData)
    TOLVIK_ENGINE_STEP(publishWidgetData)
    // Workers and Builds.
    TOLVIK_ENGINE_STEP(refresh)
    TOLVIK_ENGINE_STEP(refreshWorkers)
    TOLVIK_ENGINE_STEP(worker)
    TOLVIK_ENGINE_STEP(pollBuildingWorker)
    // Usage.
    TOLVIK_ENGINE_STEP(refreshUsage)
    TOLVIK_ENGINE_STEP(usageIsComplete)
    TOLVIK_ENGINE_STEP(usagePausedUntil)
    TOLVIK_ENGINE_STEP(recordUsageError)
    TOLVIK_ENGINE_STEP(notifyUsageThresholds)
    // Observable properties the face does not hand out whole.
    TOLVIK_ENGINE_STEP(usageLoadingByAccount)
    TOLVIK_ENGINE_STEP(mutedWorkerIDs)
    TOLVIK_ENGINE_STEP(mutedAccountIDs)
    TOLVIK_ENGINE_STEP(serviceOrder)
    TOLVIK_ENGINE_STEP(chosenPlans)
    TOLVIK_ENGINE_STEP(unseenFailures)
    TOLVIK_ENGINE_STEP(attention)
#undef TOLVIK_ENGINE_STEP

    // The steps a test calls with braced lists, which a forwarder cannot take.
    Task<OAuthTokens> requestTokens(std::map<std::string, std::string> form,
                                    std::optional<std::string> keepRefreshToken) const {
        return engine_.requestTokens(std::move(form), std::move(keepRefreshToken));
    }
    Task<std::map<std::string, Build>> fetchLatestBuilds(std::string accountID, std::vector<std::string> tags,
                                                         std::string token,
                                                         std::set<std::string>* unreadable = nullptr) const {
        return engine_.fetchLatestBuilds(std::move(accountID), std::move(tags), std::move(token), unreadable);
    }
    Task<ServiceUsageFetch> fetchServiceUsage(UsageService service, CloudflareAPI api, std::string accountID,
                                              std::string accessToken, WorkersPlan plan,
                                              std::vector<std::string> buildScriptTags,
                                              std::set<std::string> hiddenUsageIDs, Date now) const {
        return engine_.fetchServiceUsage(service, std::move(api), std::move(accountID),
                                         std::move(accessToken), plan, std::move(buildScriptTags),
                                         std::move(hiddenUsageIDs), now);
    }

    // Calls made as a user or about an account, with a valid access token.
    template <class T>
    Task<T> authorizedUserCall(std::string userID, MonitorEngine::TokenBody<T> body) const {
        return engine_.authorizedUserCall<T>(std::move(userID), std::move(body));
    }
    template <class T>
    Task<T> authorizedAccountCall(std::string accountID, MonitorEngine::TokenBody<T> body) const {
        return engine_.authorizedAccountCall<T>(std::move(accountID), std::move(body));
    }

private:
    template <EngineProperty P>
    void forgetMatchedBaselines() const {
        if constexpr (P == EngineProperty::workersByAccount) engine_.matchedBaseline.clear();
    }
    template <EngineProperty P>
    auto& observed() const {
        if constexpr (P == EngineProperty::users) {
            return (engine_.users_);
        } else if constexpr (P == EngineProperty::accounts) {
            return (engine_.accounts_);
        } else if constexpr (P == EngineProperty::currentAccountID) {
            return (engine_.currentAccountID_);
        } else if constexpr (P == EngineProperty::workersByAccount) {
            return (engine_.workersByAccount_);
        } else if constexpr (P == EngineProperty::usageByAccount) {
            return (engine_.usageByAccount_);
        } else if constexpr (P == EngineProperty::usageLoadingByAccount) {
            return (engine_.usageLoadingByAccount_);
        } else if constexpr (P == EngineProperty::usageErrorsByAccount) {
            return (engine_.usageErrorsByAccount_);
        } else if constexpr (P == EngineProperty::mutedWorkerIDs) {
            return (engine_.mutedWorkerIDs_);
        } else if constexpr (P == EngineProperty::mutedAccountIDs) {
            return (engine_.mutedAccountIDs_);
        } else if constexpr (P == EngineProperty::hiddenServices) {
            return (engine_.hiddenServices_);
        } else if constexpr (P == EngineProperty::hiddenUsages) {
            return (engine_.hiddenUsages_);
        } else if constexpr (P == EngineProperty::serviceOrder) {
            return (engine_.serviceOrder_);
        } else if constexpr (P == EngineProperty::chosenPlans) {
            return (engine_.chosenPlans_);
        } else if constexpr (P == EngineProperty::paidUntil) {
            return (engine_.paidUntil_);
        } else if constexpr (P == EngineProperty::notificationsEnabled) {
            return (engine_.notificationsEnabled_);
        } else if constexpr (P == EngineProperty::unseenFailures) {
            return (engine_.unseenFailures_);
        } else if constexpr (P == EngineProperty::mcpEnabled) {
            return (engine_.mcpEnabled_);
        } else if constexpr (P == EngineProperty::mcpPort) {
            return (engine_.mcpPort_);
        } else if constexpr (P == EngineProperty::mcpToken) {
            return (engine_.mcpToken_);
        } else if constexpr (P == EngineProperty::raycastEnabled) {
            return (engine_.raycastEnabled_);
        } else if constexpr (P == EngineProperty::raycastToken) {
            return (engine_.raycastToken_);
        } else if constexpr (P == EngineProperty::lastUsed) {
            return (engine_.lastUsed_);
        } else if constexpr (P == EngineProperty::attention) {
            return (engine_.attention_);
        } else {
            static_assert(P == EngineProperty::users, "every property has its field");
        }
    }

    MonitorEngine& engine_;
};

inline EngineSeed seed(MonitorEngine& engine) {
    return EngineSeed(engine);
}
inline EngineSeed seed(MonitorEngine* engine) {
    return EngineSeed(*engine);
}
inline EngineSeed seed(const std::unique_ptr<MonitorEngine>& engine) {
    return EngineSeed(*engine);
}

}  // namespace tolvik::testing
