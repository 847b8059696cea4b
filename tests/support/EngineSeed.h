#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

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
