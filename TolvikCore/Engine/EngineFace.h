#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TolvikCore/Async/Observation.h"
#include "TolvikCore/Async/Task.h"
#include "TolvikCore/Cloudflare/CloudflareError.h"
#include "TolvikCore/Engine/Account.h"
#include "TolvikCore/Engine/AttentionArea.h"
#include "TolvikCore/Engine/EngineProperty.h"
#include "TolvikCore/Engine/Integration.h"
#include "TolvikCore/Engine/MenuBarStatus.h"
#include "TolvikCore/Engine/User.h"
#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Url.h"
#include "TolvikCore/Usage/AccountUsage.h"
#include "TolvikCore/Usage/UsageItem.h"
#include "TolvikCore/Usage/UsageService.h"
#include "TolvikCore/Usage/WorkersPlan.h"
#include "TolvikCore/Usage/WorkersPlanResolution.h"
#include "TolvikCore/Workers/Build.h"
#include "TolvikCore/Workers/BuildLogLines.h"
#include "TolvikCore/Workers/BuildLogPosition.h"
#include "TolvikCore/Workers/CachedBuildLog.h"
#include "TolvikCore/Workers/Worker.h"

namespace tolvik {

// What the views, the MCP tools and the Build Log follower see of the engine:
// its observable state, the look-ups and what a user can ask of it. The engine
// itself (MonitorEngine.h) is built and driven only by the application's
// composition root and by tests.
//
// Main thread only. Reads never block; an operation that talks to Cloudflare
// either returns a task or is a request… that runs in the engine's own scope
// (so it finishes even when the view that asked is gone) and calls
// `finished`, when given, once it has ended. None of the requests fails.
class EngineFace {
public:
    EngineFace(const EngineFace&) = delete;
    EngineFace& operator=(const EngineFace&) = delete;
    virtual ~EngineFace() = default;

    // ---- Observable properties ----------------------------------------------------------
    // Each getter reads a stored property; `observe` calls `onChange` after every
    // change of it (an equal value written again tells nobody).
    [[nodiscard]] Subscription observe(EngineProperty property, std::function<void()> onChange) {
        return observation_.subscribe(property, std::move(onChange));
    }

    const std::vector<User>& users() const { return users_.get(); }
    const std::vector<Account>& accounts() const { return accounts_.get(); }
    const std::optional<std::string>& currentAccountID() const { return currentAccountID_.get(); }
    const std::map<std::string, std::vector<Worker>>& workersByAccount() const {
        return workersByAccount_.get();
    }
    const std::map<std::string, AccountUsage>& usageByAccount() const { return usageByAccount_.get(); }
    const std::map<std::string, std::map<UsageService, CloudflareError>>& usageErrorsByAccount() const {
        return usageErrorsByAccount_.get();
    }
    const std::set<UsageService>& hiddenServices() const { return hiddenServices_.get(); }
    const std::set<std::string>& hiddenUsages() const { return hiddenUsages_.get(); }
    const std::map<std::string, Date>& paidUntil() const { return paidUntil_.get(); }
    bool notificationsEnabled() const { return notificationsEnabled_.get(); }
    bool mcpEnabled() const { return mcpEnabled_.get(); }
    int mcpPort() const { return mcpPort_.get(); }
    const std::optional<std::string>& mcpToken() const { return mcpToken_.get(); }
    bool raycastEnabled() const { return raycastEnabled_.get(); }
    const std::optional<std::string>& raycastToken() const { return raycastToken_.get(); }
    const std::map<Integration, Date>& lastUsed() const { return lastUsed_.get(); }

    // ---- Time -----------------------------------------------------------------------------
    // The engine clock's reading: what the engine counts deadlines from.
    virtual Date now() const = 0;
    // Suspends the caller on the engine's executor for `seconds` of the engine's
    // time (throws CancelledError when the caller is cancelled).
    virtual Task<void> sleep(double seconds) = 0;

    // ---- Users and accounts -----------------------------------------------------------------
    virtual std::optional<User> user(const std::string& id) const = 0;
    virtual std::vector<User> usersNeedingReauthorization() const = 0;
    virtual std::optional<Account> currentAccount() const = 0;
    // The accounts whose owner is `ownerUserID`, in list order.
    virtual std::vector<Account> accounts(const std::string& ownerUserID) const = 0;
    virtual void selectAccount(const std::string& id) = 0;
    // Starts a sign-in: the authorization address to open in the browser.
    virtual Url beginOAuthSignIn() = 0;
    // Forgets the user (and the accounts only they reach), then revokes their
    // tokens at Cloudflare.
    virtual void requestUserRemoval(std::string userID) = 0;
    // When the account's user may send a request again: the end of its backoff,
    // or when its request window next has room; absent when it may now.
    virtual std::optional<Date> nextRequestDate(const std::string& accountID) const = 0;

    // ---- Refreshing -------------------------------------------------------------------------
    // The refresh button: every user's accounts, then the current account's
    // Workers and its usage.
    virtual void requestRefreshFromButton(std::function<void()> finished = {}) = 0;
    // The popover opened or switched account: the same, at most once per 30 s
    // per account, and the usage only when it is incomplete or old.
    virtual void requestPopoverRefresh() = 0;
    virtual void requestCurrentUsageRefresh() = 0;

    // ---- Workers ----------------------------------------------------------------------------
    // The account's Workers in display order: most recent activity first, equal
    // times and Workers without history by name in natural order ("worker9"
    // before "worker10"), Workers without history last.
    virtual std::vector<Worker> workers(const std::string& accountID) const = 0;
    // The same order, borrowed rather than copied: the pointers hold until the
    // engine's Workers next change, so a reader uses them at once.
    virtual std::vector<const Worker*> workersInOrder(const std::string& accountID) const = 0;
    // workers() of the current account; empty without one.
    virtual std::vector<Worker> currentWorkers() const = 0;
    // A current account is selected and its Workers have been fetched (an
    // empty list counts).
    virtual bool hasLoadedCurrentWorkers() const = 0;
    // The Deployments tab was shown: clears the unseen failures and the attention.
    virtual void markDeploymentsSeen() = 0;

    // ---- Usage -------------------------------------------------------------------------------
    // The current account's entries; empty or absent without a current account.
    virtual std::optional<AccountUsage> currentUsage() const = 0;
    virtual std::set<UsageService> currentUsageLoading() const = 0;
    virtual std::map<UsageService, CloudflareError> currentUsageErrors() const = 0;
    // The end of the analytics pause of the user serving the current account
    // (or of the account when no user can); absent once it has passed.
    virtual std::optional<Date> currentUsagePausedUntil() const = 0;
    // The stored items as the user sees them: services in serviceOrder, each
    // service's metrics in catalogue order and only those the account's plan
    // counts (first stored item of an id), hidden services and usages left out.
    virtual std::vector<UsageItem> shownUsage(const std::string& accountID) const = 0;

    // An item is hidden by its service or its usage id; a service is hidden on
    // a plan when it is hidden itself or nothing it counts on that plan is left
    // to show. Whatever is shown again raises no late alert for its present
    // level.
    virtual bool isHidden(const UsageItem& item) const = 0;
    virtual bool isHidden(UsageService service, WorkersPlan on) const = 0;
    virtual void setHidden(bool hidden, UsageService service) = 0;
    virtual void setHidden(bool hidden, const std::string& usageID) = 0;

    // The plan the user chose for the account, if any; the plan stored with
    // the account's usage, else the one resolved now.
    virtual std::optional<WorkersPlan> chosenPlan(const std::string& accountID) const = 0;
    virtual ResolvedWorkersPlan workersPlan(const std::string& accountID) const = 0;
    // Saves and applies the choice, then refreshes the account's usage so that
    // quotas and shown metrics follow at once.
    virtual void requestPlanChoice(std::optional<WorkersPlan> plan, std::string accountID) = 0;
    virtual void requestPaidUntil(std::optional<Date> date, std::string accountID) = 0;

    // ---- Settings and muting ----------------------------------------------------------------
    // Each setter saves the setting before the property shows it.
    // The Worker's own switch only; its account's is isMutedAccount.
    virtual bool isMutedWorker(const std::string& workerID) const = 0;
    virtual bool isMutedAccount(const std::string& accountID) const = 0;
    // Muted itself or through its account.
    virtual bool isWorkerOrItsAccountMuted(const Worker& worker) const = 0;
    virtual void setMutedWorker(bool muted, const std::string& workerID) = 0;
    virtual void setMutedAccount(bool muted, const std::string& accountID) = 0;
    virtual void setNotificationsEnabled(bool on) = 0;

    // ---- Menu-bar status ----------------------------------------------------------------------
    // Computed on every read, never cached; observers follow it by subscribing
    // to every property of menuBarStatusInputs().
    virtual MenuBarStatus menuBarStatus() const = 0;

    // ---- Local integrations -------------------------------------------------------------------
    // A switch that goes on without a token first makes and saves one;
    // switching off keeps the token so registered agents keep working.
    static constexpr int defaultMCPPort = 47823;
    struct PortRange {
        int lowerBound;
        int upperBound;
        constexpr bool contains(std::int64_t port) const { return port >= lowerBound && port <= upperBound; }
    };
    static constexpr PortRange mcpPorts{1024, 65535};
    virtual bool isServingIntegrations() const = 0;
    virtual void setMCPEnabled(bool on) = 0;
    virtual void setRaycastEnabled(bool on) = 0;
    // False (and nothing changes) for a port outside mcpPorts.
    virtual bool setMCPPort(std::int64_t port) = 0;
    virtual void regenerateMCPToken() = 0;
    virtual void regenerateRaycastToken() = 0;
    // The integration whose token this is, counting only switched-on ones;
    // compared in constant time.
    virtual std::optional<Integration> integrationForToken(std::string_view token) const = 0;
    virtual void recordIntegrationUse(Integration integration) = 0;
    // The command lines and the connection string the user copies; absent while
    // the integration has no token (or holds one not of the form we make).
    virtual std::optional<std::string> mcpCommand() const = 0;
    virtual std::optional<std::string> mcpCodexCommand() const = 0;
    virtual std::optional<std::string> raycastConnection(std::string_view scheme) const = 0;

    // ---- Build Logs ----------------------------------------------------------------------------
    static constexpr int buildLogPagesPerRead = 10;

    struct FoundBuild {
        Worker worker;
        Build build;
    };
    // The Build `buildID` in the history of the Worker `workerID` (account id,
    // "/", name) as the last Workers poll left it; absent when either is gone.
    virtual std::optional<FoundBuild> build(const std::string& buildID,
                                            const std::string& workerID) const = 0;

    struct BuildLogPageRead {
        std::vector<BuildLogLine> lines;
        std::optional<std::string> cursor;
        bool truncated = false;
    };
    // One page of a Build's log, the lines after `cursor` (from the start
    // without one). Counts against the account's request budget: without room
    // nothing is sent and rateLimited (no retry-after) is thrown. Throws
    // CloudflareError.
    virtual Task<BuildLogPageRead> fetchBuildLogPage(std::string buildID, std::string accountID,
                                                     std::optional<std::string> cursor) = 0;

    // The Build's cached log, marked most recently used; absent when the cache
    // holds none.
    virtual std::optional<CachedBuildLog> openCachedBuildLog(const std::string& buildID) = 0;
    // Replaces the entry whole, touches it and evicts the least recently used
    // entries beyond the cache's size. `linesAfterCursor`: how many of the last
    // lines were read from `cursor`'s position (all of them without a cursor),
    // so that a read from the same position skips them.
    virtual void storeBuildLog(const std::string& buildID, BuildLogLines lines,
                               std::optional<std::string> cursor, bool isComplete,
                               std::size_t linesAfterCursor) = 0;

    struct BuildLogRead {
        BuildLogLines lines;
        std::optional<std::string> cursor;  // where the next read continues
        bool hasMore = false;               // the last page said more lines follow
        bool isComplete = false;            // the Build has ended and its log was read to the end
        // How many lines this read (and the reads before it) took from
        // `cursor`'s position; a read that goes on from there skips them.
        std::size_t linesAfterCursor = 0;

        BuildLogPosition position() const { return BuildLogPosition{cursor, linesAfterCursor}; }
    };
    // Up to buildLogPagesPerRead pages of the Build's log, from a position an
    // earlier read ended at (its `position()`): only the lines after it, also
    // when Cloudflare gave the last page no cursor of its own. Without a
    // position the read starts from the cache (a complete entry costs no
    // request) and its result is stored; with one the cache is left alone.
    // Completeness follows `build.status` as given. Throws the first failing
    // page's CloudflareError; nothing is stored then.
    virtual Task<BuildLogRead> readBuildLogFrom(Build build, std::string accountID,
                                                std::optional<BuildLogPosition> from) = 0;

protected:
    EngineFace() = default;

    // Properties that views observe but read through a look-up above
    // (currentUsageLoading, isMutedWorker, isMutedAccount, chosenPlan,
    // menuBarStatus) or not at all (the widget's order): only the engine reads
    // them whole.
    const std::map<std::string, std::set<UsageService>>& usageLoadingByAccount() const {
        return usageLoadingByAccount_.get();
    }
    const std::set<std::string>& mutedWorkerIDs() const { return mutedWorkerIDs_.get(); }
    const std::set<std::string>& mutedAccountIDs() const { return mutedAccountIDs_.get(); }
    const std::vector<UsageService>& serviceOrder() const { return serviceOrder_.get(); }
    const std::map<std::string, WorkersPlan>& chosenPlans() const { return chosenPlans_.get(); }
    const std::set<std::string>& unseenFailures() const { return unseenFailures_.get(); }
    AttentionArea attention() const { return attention_.get(); }

    // The observable state. Only the engine writes it, and only through its
    // `assign` and `mutate`, which tell the observers.
    Observed<std::vector<User>> users_;
    Observed<std::vector<Account>> accounts_;
    Observed<std::optional<std::string>> currentAccountID_;
    Observed<std::map<std::string, std::vector<Worker>>> workersByAccount_;
    Observed<std::map<std::string, AccountUsage>> usageByAccount_;
    Observed<std::map<std::string, std::set<UsageService>>> usageLoadingByAccount_;
    Observed<std::map<std::string, std::map<UsageService, CloudflareError>>> usageErrorsByAccount_;
    Observed<std::set<std::string>> mutedWorkerIDs_;
    Observed<std::set<std::string>> mutedAccountIDs_;
    Observed<std::set<UsageService>> hiddenServices_;
    Observed<std::set<std::string>> hiddenUsages_;
    Observed<std::vector<UsageService>> serviceOrder_{UsageService::allCases()};
    Observed<std::map<std::string, WorkersPlan>> chosenPlans_;
    Observed<std::map<std::string, Date>> paidUntil_;
    Observed<bool> notificationsEnabled_{true};
    Observed<std::set<std::string>> unseenFailures_;
    Observed<bool> mcpEnabled_{false};
    Observed<int> mcpPort_{defaultMCPPort};
    Observed<std::optional<std::string>> mcpToken_;
    Observed<bool> raycastEnabled_{false};
    Observed<std::optional<std::string>> raycastToken_;
    Observed<std::map<Integration, Date>> lastUsed_;
    Observed<AttentionArea> attention_{AttentionArea::usage};

    ObservationRegistrar<EngineProperty> observation_;
};

// Everything EngineFace::menuBarStatus() reads: observers follow the status by
// subscribing to each of them.
const std::vector<EngineProperty>& menuBarStatusInputs();

}  // namespace tolvik
