#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Async/Executor.h"
#include "TolvikCore/Async/Observation.h"
#include "TolvikCore/Async/Scope.h"
#include "TolvikCore/Async/SharedTask.h"
#include "TolvikCore/Async/Task.h"
#include "TolvikCore/Cloudflare/CloudflareAPI.h"
#include "TolvikCore/Cloudflare/CloudflareError.h"
#include "TolvikCore/Cloudflare/HTTPTransport.h"
#include "TolvikCore/Cloudflare/IntegrationTokenStore.h"
#include "TolvikCore/Cloudflare/NotificationSink.h"
#include "TolvikCore/Cloudflare/OAuthConfiguration.h"
#include "TolvikCore/Cloudflare/PendingAuthorization.h"
#include "TolvikCore/Engine/Account.h"
#include "TolvikCore/Engine/AccountRecord.h"
#include "TolvikCore/Engine/CredentialStore.h"
#include "TolvikCore/Engine/EngineClock.h"
#include "TolvikCore/Engine/EngineFace.h"
#include "TolvikCore/Engine/EngineProperty.h"
#include "TolvikCore/Engine/Integration.h"
#include "TolvikCore/Engine/MenuBarStatus.h"
#include "TolvikCore/Engine/PersistedState.h"
#include "TolvikCore/Engine/RequestLog.h"
#include "TolvikCore/Engine/StateStore.h"
#include "TolvikCore/Engine/StoredUser.h"
#include "TolvikCore/Engine/User.h"
#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Usage/AccountUsage.h"
#include "TolvikCore/Usage/ServiceUsageFetch.h"
#include "TolvikCore/Usage/UsageService.h"
#include "TolvikCore/Usage/WidgetData.h"
#include "TolvikCore/Usage/WidgetDataSink.h"
#include "TolvikCore/Usage/WorkersPlan.h"
#include "TolvikCore/Workers/BuildLogPosition.h"
#include "TolvikCore/Workers/CachedBuildLog.h"
#include "TolvikCore/Workers/Worker.h"
#include "TolvikCore/Workers/WorkerHistory.h"

namespace tolvik {

namespace testing {
struct EngineSeed;
}

// What one change-detection pass must not judge: Workers whose history is
// older than one an earlier pass judged, or was not read at all (the other
// Workers of a Build poll). Their activities are passed over and, like the
// Builds of a Worker whose Builds list was refused (`buildsRefused`), keep the
// status the baseline had, so they never come back later as news.
struct ActivityPassScope {
    std::set<std::string> unjudgedWorkers;  // Worker ids
    bool buildsUnread = false;
    // The answers left records out as unreadable (a script, a Deployment, a
    // Build). What one stood for may be an activity that the baseline knows
    // and no list of this run shows, as at the first pass after a launch: the
    // activities the pass does not see keep their words, so none comes back
    // as news when it reads again.
    bool recordsLeftOut = false;
};

// Accounts a user's list left out as unreadable that no earlier list of this
// run could put back, as at the first read after a launch: they are not
// listed, but what the stored state keeps for them (the current choice, the
// baseline, the usage) stays. Where an id could not be read, nothing is judged
// gone.
struct UnplacedAccounts {
    std::set<std::string> ids;
    bool withoutID = false;
};

// The one object that owns all monitoring state: users and accounts, each
// account's Workers and usage, settings, integration tokens, the request
// budget and every poll deadline.
//
// Main thread only: every member is used on the main thread, and its
// coroutines resume there (through the executor). Operations are spread over
// topic files (MonitorEngine*.cpp here, in Workers/ and in Usage/).
//
// The views, the MCP tools and the Build Log follower see it only through
// its face, EngineFace (EngineFace.h): the observable properties, the
// look-ups and what a user asks of it; the members marked `override` below
// are the face's and are described there. The rest of the public members are
// for the application's composition root, which builds and drives the engine
// (start, tick, going online, saving before it quits, sign-in callbacks); the
// steps those run (a refresh of one account's Workers, a token request, …)
// are private. All state is private, but for the observable properties, which
// the face holds and only the engine writes: through `assign` (compares
// first: an equal value tells nobody) or `mutate` (an in-place change of one
// entry: always tells). The topic files are member functions and use the fields
// directly; tests call single steps, seed and inspect the state through
// tests/support/EngineSeed.h, the engine's one friend.
class MonitorEngine final : public EngineFace {
public:
    // ---- Construction -------------------------------------------------------------------
    using AccountRecord = tolvik::AccountRecord;
    using UserRecord = tolvik::UserRecord;

    // Calls no port: nothing is loaded, written or sent.
    MonitorEngine(Executor& executor, std::shared_ptr<HTTPTransport> transport,
                  std::shared_ptr<EngineClock> clock, std::unique_ptr<NotificationSink> notifications,
                  std::unique_ptr<CredentialStore> credentials, std::unique_ptr<StateStore> state,
                  std::unique_ptr<IntegrationTokenStore> mcpTokens,
                  std::unique_ptr<IntegrationTokenStore> raycastTokens,
                  std::unique_ptr<WidgetDataSink> widgets, OAuthConfiguration oauth);
    MonitorEngine(const MonitorEngine&) = delete;
    MonitorEngine& operator=(const MonitorEngine&) = delete;
    ~MonitorEngine();

    // The face's `accounts()` beside the look-up below.
    using EngineFace::accounts;

    // Read-only views of stored state that the application asks for.
    const OAuthConfiguration& oauthConfiguration() const { return oauth; }
    Date now() const override { return clock->now(); }
    Task<void> sleep(double seconds) override;

    // ---- Look-ups ------------------------------------------------------------------------
    std::optional<Account> currentAccount() const override;
    std::optional<User> user(const std::string& id) const override;

    // ---- Authorized calls and access tokens ---------------------------------------------
    // A request body: receives an access token, performs the request.
    template <class T>
    using TokenBody = std::function<Task<T>(std::string accessToken)>;

private:
    // Runs `body` as the stored user `userID` with a valid access token; one
    // retry with a renewed token after a 401. Throws CloudflareError.
    template <class T>
    Task<T> authorizedUserCall(std::string userID, TokenBody<T> body);
    // The same for a request about an account: the owner first, then the
    // other users that reach it, skipping users that need re-authorization.
    template <class T>
    Task<T> authorizedAccountCall(std::string accountID, TokenBody<T> body);

    Task<std::string> validAccessToken(std::string userID, std::optional<std::string> rejected);
    std::optional<OAuthTokens> adoptRefreshedCredential(const std::string& userID);
    Task<OAuthTokens> requestTokens(std::map<std::string, std::string> form,
                                    std::optional<std::string> keepRefreshToken);
    Task<void> revokeTokens(OAuthTokens tokens);

    // Cloudflare refuses many dead tokens with 403 and its authentication
    // error (code 10000) rather than 401; it refuses a token that lacks a
    // permission for one account's resource the same way. A user-level call
    // (the user's own account list) has no such resource: the refusal is the
    // credential's, handled like a 401. An account-level call renews the token
    // once as for a 401; when the renewed token is refused as well, the
    // refusal is the resource's: its error is thrown, nobody is marked, and
    // that token is not renewed for such a refusal again (permissionRefusedToken).
    enum class CallLevel { user, account };
    template <class T>
    Task<T> authorizedCall(std::string userID, TokenBody<T> body, CallLevel level);
    bool refusesCredential(const CloudflareError& error, CallLevel level, const std::string& userID,
                           const std::string& token) const;
    bool isFresh(const OAuthTokens& tokens) const;

public:
    // ---- Request budget and rate-limit backoff ------------------------------------------
    std::optional<Date> nextRequestDate(const std::string& accountID) const override;

private:
    std::optional<std::string> requestUser(const std::string& accountID) const;
    bool hasRequestBudget(int count, const std::optional<std::string>& userID) const;
    bool isBackingOff(const std::string& userID) const;
    void recordRateLimit(const std::string& userID, std::optional<double> retryAfter);
    // The scheduler's budget test for one poll of `userID`. The first poll of a
    // user that finds no room claims its cost: until it has run, the user's
    // other polls run only when they fit beside that claim, so a large poll is
    // not starved by a stream of small ones. A claim lapses at the end of a tick
    // that did not ask for its poll again (see forgetUnaskedClaims).
    bool admitPoll(const std::string& poll, int cost, const std::optional<std::string>& userID);
    // Requests that `token` may still send now for `poll`: what the window
    // leaves, less another poll's claim on the token's user; 0 while the user
    // backs off. A refresh asks again with it as it learns its size.
    int requestsAvailable(const std::string& token, const std::string& poll) const;
    void forgetUnaskedClaims();

    // ---- Credential status ----------------------------------------------------------------
    void markActive(const std::string& userID);
    Task<void> markNeedsReauthorization(std::string userID);

public:
    // ---- Persisted state ------------------------------------------------------------------
    // Saves `persisted` when something changed since the last save, and only
    // then. The application calls it before it quits and before the system
    // sleeps, so that a change made by a tick still running is not lost.
    void savePersistedIfChanged();

private:
    // Saves `persisted` whole through the state store, now.
    void savePersisted();
    // Records that `persisted` changed. Outside a tick it is saved at once; a
    // tick saves it once, when it ends, however many polls changed it.
    void persistedChanged();

public:
    // ---- Settings and muting --------------------------------------------------------------
    bool isMutedWorker(const std::string& workerID) const override;
    bool isMutedAccount(const std::string& accountID) const override;
    bool isWorkerOrItsAccountMuted(const Worker& worker) const override;

private:
    // The steps that start, the tick and the refresh entry points run. Nothing
    // outside the engine calls them; tests that drive one step alone reach
    // them through tests/support/EngineSeed.h.
    void applyPersistedSettings();

    // ---- Widget data publishing -----------------------------------------------------------
    void publishWidgetData();

    // ---- Workers ----------------------------------------------------------------------------
    Task<void> refreshWorkers(std::string accountID, bool full);

    // ---- Usage --------------------------------------------------------------------------------
    Task<void> refreshUsage(std::string accountID, bool force);

    // ---- Users and accounts -----------------------------------------------------------------
    Task<void> refreshAccounts();

    // The topic files declare their further members below, each in its own
    // section.

    // ---- [users-accounts-signin] users and accounts, OAuth sign-in ---------------------------
    // Users and accounts.
    Task<void> addUser(OAuthTokens credential);  // throws AddUserError
    // One user's account list, as that user (throws CloudflareError). What
    // the answer left out as unreadable is filled in from the user's list as
    // last read (withLeftOutKept); one whose every account was left out,
    // without a list to fall back on, is a CloudflareError::decoding. What
    // could not be put back is noted in unplacedAccountsByUser.
    Task<std::vector<AccountRecord>> refreshUserAccounts(std::string userID);
    // Every page of GET "accounts" with one access token (throws CloudflareError):
    // the accounts it could read, and in `leftOut`, when given, the others,
    // placed by their index across the pages.
    Task<std::vector<AccountRecord>> fetchAccountPages(
        std::string accessToken, std::vector<DecodingNotes::LeftOutRecord>* leftOut = nullptr);
    void reconcileAccounts();
    void rebuildUsers();
    // Saves storedUsers whole when they differ from what the store holds
    // (storedUsersInStore); failures are logged and dropped. After a failed
    // load it first loads again (recoverStoredUsers) and saves only once that
    // succeeds.
    void saveStoredUsers();

public:
    void selectAccount(const std::string& id) override;
    std::vector<Account> accounts(const std::string& ownerUserID) const override;
    std::vector<User> usersNeedingReauthorization() const override;

    // The store answered with content that is no list of users; it is never
    // saved over unless the user agrees (replaceUnreadableStoredUsers).
    bool storedUsersAreUnreadable() const { return storedUsersUnreadable; }
    // The engine holds stored users that the store lacks: a save failed or
    // was held back (retryCredentialStore tries again).
    bool storedUsersSaveIsPending() const { return storedUsersSavePending; }
    // Tries again what the credential store refused: reading the stored users
    // after a failed read (merging them with this run's), then a pending save.
    // The application calls it when the keyring may answer again and before
    // it quits; accounts refreshes call it too. Returns whether nothing is left
    // pending. A pending save that fails again tells the user, once per
    // failure spell.
    bool retryCredentialStore();
    // The user agreed to replace unreadable stored users with this run's. Done
    // only while the store still answers with that unreadable content: a
    // store that is locked or away now may hold good users. Returns whether
    // the store holds this run's users afterwards.
    bool replaceUnreadableStoredUsers();

    Url beginOAuthSignIn() override;
    bool isOAuthCallback(const Url& url) const;
    Task<void> completeOAuthSignIn(Url callbackURL);  // throws AddUserError

private:
    // Users and accounts.
    Task<void> removeUser(std::string id);
    void setCurrentAccount(std::optional<std::string> id);
    bool isStoredUser(const std::string& id) const;

    // Stored users.
    // The stored users as the credential store holds them, for a caller that
    // makes them storedUsers (start); nullopt when the store cannot be read.
    // A failed load is remembered (storedUsersLoadFailed) until such a load
    // succeeds, so that saveStoredUsers never replaces an unreadable store's
    // users with the shorter list in memory.
    std::optional<std::vector<StoredUser>> loadStoredUsers();
    // After a failed load: loads again and, when that succeeds, makes
    // storedUsers the stored users merged with the ones this run holds (theirs
    // win: they were signed in or renewed since; users removed meanwhile stay
    // removed). Returns whether the store is readable now. The caller saves.
    bool recoverStoredUsers();
    void tellStoredUsersUnsaved();
    // The store holds storedUsers: nothing is pending, and a notice that a
    // sign-in was not saved is withdrawn.
    void storedUsersAreSaved();

    // Each sign-in gives the user's credential a new generation (users loaded
    // from the store have 0). A result that arrives late is applied only while
    // the generation it started with is still the user's: a token refresh or a
    // refusal of an older sign-in must not touch a newer one.
    std::uint64_t credentialGeneration(const std::string& userID) const;

    // One token refresh per user, credential and refresh token at a time
    // (tokenRefreshes): callers that need the same refresh join it instead of
    // spending the refresh token twice.
    Task<OAuthTokens> renewCredential(std::string userID, std::string refreshToken);
    Task<OAuthTokens> performTokenRefresh(std::string userID, std::string refreshToken,
                                          std::uint64_t generation);

public:
    // ---- [end users-accounts-signin]

    // ---- [settings-integrations-widget-links-status] ------------------------------------------
    // Every setting's setter changes `persisted`, saves it whole, then copies it
    // into the observable mirrors (applyPersistedSettings), so the mirrors never
    // run ahead of what is stored.
    void setMutedWorker(bool muted, const std::string& workerID) override;
    void setMutedAccount(bool muted, const std::string& accountID) override;
    void setNotificationsEnabled(bool on) override;

    bool isServingIntegrations() const override;
    void setMCPEnabled(bool on) override;
    void setRaycastEnabled(bool on) override;
    bool setMCPPort(std::int64_t port) override;
    void regenerateMCPToken() override;
    void regenerateRaycastToken() override;
    std::optional<Integration> integrationForToken(std::string_view token) const override;
    void recordIntegrationUse(Integration integration) override;
    std::optional<std::string> mcpCommand() const override;
    std::optional<std::string> mcpCodexCommand() const override;
    std::optional<std::string> raycastConnection(std::string_view scheme) const override;
    // Reads both tokens again once the keyring answers after it could not be
    // read: a stored token wins over one made meanwhile (the user's agents
    // know the stored one), and a token held without a stored one is saved.
    void reloadIntegrationTokens();

    // Widget data publishing: nothing reaches the sink before start.
    void startPublishingWidgetData();
    // `order` followed by the services it lacks, in catalogue order.
    void setServiceOrder(std::vector<UsageService> order);

    MenuBarStatus menuBarStatus() const override;
    bool hasUsageWarning(const std::string& accountID, const AccountUsage& usage) const;
    void markDeploymentsSeen() override;

private:
    // Reads both tokens from their stores at start (a stored token of another
    // form counts as none) and gives a switched-on integration without one a new,
    // saved token. Call after applyPersistedSettings.
    void loadIntegrationTokens();
    WidgetData makeWidgetData() const;

public:
    // ---- [end settings-integrations-widget-links-status]

    // ---- [workers] Workers refresh, change detection, build-progress poll -------------------
    std::vector<Worker> workers(const std::string& accountID) const override;
    std::vector<const Worker*> workersInOrder(const std::string& accountID) const override;
    std::vector<Worker> currentWorkers() const override;
    bool hasLoadedCurrentWorkers() const override;

private:
    // The Worker with this id (account id, "/", name) in any account.
    std::optional<Worker> worker(const std::string& workerID) const;

    // Script tag -> that script's newest Build, in batches of 20 tags sent one
    // after another. Throws the first failing batch's error. The tags whose
    // Build could not be read go to `unreadable` when given ("*" when a
    // record without a readable tag was left out).
    Task<std::map<std::string, Build>> fetchLatestBuilds(std::string accountID, std::vector<std::string> tags,
                                                         std::string token,
                                                         std::set<std::string>* unreadable = nullptr);

    // The 10-second poll of a Worker with a Build in progress: its newest
    // Builds merged with the Deployments it has, then change detection. Never
    // fails; a failed request changes nothing.
    Task<void> pollBuildingWorker(Worker worker);

    // What one pass over an account's scripts found: the Workers it read, the
    // names of stored Workers it keeps as they are, and the scripts it left
    // for a later pass because the request budget did not hold them (a stored
    // Worker among them is kept meanwhile).
    struct WorkersFetch {
        std::vector<Worker> fetched;
        std::vector<std::string> kept;
        std::vector<std::string> carriedOver;
        // The scripts list left records out (see
        // ActivityPassScope::recordsLeftOut).
        bool recordsLeftOut = false;
    };
    // The account's Worker scripts with their recent Deployments and Builds.
    // In a normal refresh of an account with a stored list, Workers whose
    // script and latest Build did not change are kept (the latest Builds are
    // read in batches of 20 tags, when the budget holds them); otherwise every
    // script is read. The scripts to read are asked of the budget once the
    // list names them, those left over by an earlier pass first; the rest is
    // carried over. Throws the first failure of any step but the latest-builds
    // one, after all per-script requests ended.
    Task<WorkersFetch> fetchWorkers(std::string accountID, std::string token, bool full);
    // One script's Worker: its Deployments, then (when tagged) its Builds.
    // When Cloudflare refuses the Builds list (403 or 404), the Builds `known`
    // (the Worker as last read) showed stand in for them and the Worker is
    // noted in buildsRefused; records left out of either list are filled in
    // from it as mergeReadHistory says.
    Task<Worker> fetchWorker(std::string accountID, std::string token, struct ScriptRecord script,
                             std::optional<Worker> known = std::nullopt);
    // The first page of a script tag's Builds, newest first as Cloudflare lists
    // them. 403 and 404 mean the account has no Builds: an empty list.
    Task<std::vector<Build>> fetchBuilds(std::string accountID, std::string tag, int pageSize,
                                         std::string token);
    // fetchBuilds, but a refusal (403 or 404) is nullopt rather than "no Builds",
    // for callers that must not take a refusal for an empty history, and with
    // what the answer left out as unreadable.
    Task<std::optional<ReadList<Build>>> readBuilds(std::string accountID, std::string tag, int pageSize,
                                                    std::string token);
    // Whether the Worker's Builds list was refused and the tag's latest Build is
    // still the one the last refused read saw.
    bool isRefusedAsBefore(const std::string& workerID, const std::optional<std::string>& tag,
                           const std::optional<std::map<std::string, Build>>& latestBuilds) const;
    // Notes a refused Builds list of the Worker. True once refusals have gone
    // on long enough to stop showing its Builds as running.
    bool noteBuildsRefused(const std::string& workerID);
    // Drops the reads of the account's Workers that are not in `kept`.
    void forgetWorkerReads(const std::string& accountID, const std::map<std::string, std::uint64_t>& kept);

    // Compares the account's freshly fetched Workers with what the last pass
    // remembered and announces Build starts and ends and new Deployments.
    // The first pass after launch or after coming back online is silent, but
    // for the ends of Builds whose start was announced; so are the Workers
    // named in `catchUpSilently`. The list is shared, not copied: the caller
    // stores it afterwards. `scope` names what the pass must not judge (see
    // ActivityPassScope).
    using PassScope = ActivityPassScope;
    Task<void> detectActivityChanges(std::shared_ptr<const std::vector<Worker>> workers,
                                     std::string accountID, std::set<std::string> catchUpSilently = {},
                                     PassScope scope = {});
    // Whether a pass over the account now would be silent.
    bool isSilentPass(const std::string& accountID) const;
    // Bookkeeping and the notice for one changed activity (nothing for a muted
    // Worker or account; nothing posted while notifications are off).
    Task<void> notifyActivity(Activity activity, Worker worker, std::optional<std::string> previousStatus);

public:
    // ---- [end workers]

    // ---- [buildlog] Build Log reading and cache ---------------------------------------------
    std::optional<FoundBuild> build(const std::string& buildID, const std::string& workerID) const override;

    Task<BuildLogPageRead> fetchBuildLogPage(std::string buildID, std::string accountID,
                                             std::optional<std::string> cursor) override;
    std::optional<CachedBuildLog> openCachedBuildLog(const std::string& buildID) override;
    void storeBuildLog(const std::string& buildID, BuildLogLines lines, std::optional<std::string> cursor,
                       bool isComplete, std::size_t linesAfterCursor) override;
    Task<BuildLogRead> readBuildLogFrom(Build build, std::string accountID,
                                        std::optional<BuildLogPosition> from) override;

private:
    static constexpr std::size_t buildLogCacheLimit = 20;
    // Marks the entry most recently used.
    void touchBuildLog(const std::string& buildID);

public:
    // ---- [end buildlog]

private:
    // ---- [usage-collection] analytics requests, service queries ------------------------------
    // The items of one service of an account for the period that holds `now`
    // (the refresh's start time), with the plan's quotas and prices. Throws
    // the error of the service's main query; a failing extra (build minutes,
    // observability events) only leaves its item out. When Cloudflare
    // answered only part of the main query, the result holds the items of
    // what it answered and the error of the rest. `buildScriptTags` are the
    // tags of the account's Workers that have Builds; `hiddenUsageIDs`
    // ("workers.buildMinutes") spare the requests of hidden extras.
    Task<ServiceUsageFetch> fetchServiceUsage(UsageService service, CloudflareAPI api, std::string accountID,
                                              std::string accessToken, WorkersPlan plan,
                                              std::vector<std::string> buildScriptTags,
                                              std::set<std::string> hiddenUsageIDs, Date now);

public:
    // ---- [end usage-collection]

    // ---- [usage-refresh] usage refresh, hiding, alerts, plan choice ---------------------------
    std::optional<AccountUsage> currentUsage() const override;
    std::set<UsageService> currentUsageLoading() const override;
    std::map<UsageService, CloudflareError> currentUsageErrors() const override;
    std::optional<Date> currentUsagePausedUntil() const override;
    std::vector<UsageItem> shownUsage(const std::string& accountID) const override;

    bool isHidden(const UsageItem& item) const override;
    bool isHidden(UsageService service, WorkersPlan on) const override;
    void setHidden(bool hidden, UsageService service) override;
    void setHidden(bool hidden, const std::string& usageID) override;

    // The length, in seconds, of the analytics pause (usagePausedUntil).
    static constexpr double analyticsPauseSeconds = 300;

    std::optional<WorkersPlan> chosenPlan(const std::string& accountID) const override;
    ResolvedWorkersPlan workersPlan(const std::string& accountID) const override;

private:
    // Every service not hidden on the stored plan has at least one item.
    bool usageIsComplete(const std::string& accountID) const;
    // The end of the analytics pause of the user serving the account (or of the
    // account when no user can); absent once it has passed.
    std::optional<Date> usagePausedUntil(const std::string& accountID) const;

    // Usage errors and alerts.
    // Stores the error (a non-Cloudflare one as transport) for the service and
    // logs it; an exhausted analytics budget pauses the serving user's polls.
    void recordUsageError(std::exception_ptr error, UsageService service, const std::string& accountID);
    // Announces 80 % and 100 % of a quota once per threshold and period (storage:
    // once per crossing), and forgets the account's marks that no longer apply.
    // Muted accounts mark nothing; hidden and silent usages and switched-off
    // notifications mark without showing. Saves the persisted state.
    Task<void> notifyUsageThresholds(AccountUsage usage, std::string accountID);

    // Usage refresh of the current account (see refreshUsage). At most one refresh per account runs
    // (usageRefreshTasks); a plain call joins it, a forced call cancels it, waits for its end and starts
    // anew. Never fails: errors end up per service in usageErrorsByAccount.
    Task<void> refreshCurrentUsage();
    // The body of one refresh task (see refreshUsage); never fails. When the
    // budget of the account's user cannot hold the build minutes' Builds
    // lists, the build minutes last read stay and the lists are not asked for.
    Task<void> performUsageRefresh(std::string accountID);
    // The most requests a usage refresh of the account sends if it started now.
    int usageRefreshCost(const std::string& accountID) const;
    std::optional<Date> dateIfFuture(Date date) const;
    void addObservedSilently(const std::vector<std::string>& usageIDs);
    // Plan choice. Each change is saved and applied, then the account's usage
    // is refreshed (forced) so quotas and shown metrics follow at once; both
    // return after that refresh.
    Task<void> choosePlan(std::optional<WorkersPlan> plan, std::string accountID);
    Task<void> setPaidUntil(std::optional<Date> date, std::string accountID);

public:
    // ---- [end usage-refresh]

    // ---- [start-refresh-tick] start, refresh entry points, scheduler -------------------------
    // Start. Fills the engine from storage (the persisted state with the cached
    // usage, the integration tokens, the stored users), then refreshes every
    // user's accounts. Called once at launch; never fails.
    Task<void> start();

    // The scheduler: runs every poll whose in-memory deadline has come, one
    // after another, each only when the serving user's request budget holds
    // its estimated cost. Does nothing offline or while another tick runs.
    Task<void> tick();
    // Coming back online makes every account's Workers and usage due and the
    // next Workers pass of each account silent.
    void setOnline(bool isOnline);
    bool isOnline() const { return online; }

private:
    // Refreshes every user's accounts, then the current account's Workers
    // and its usage; never fails.
    Task<void> refresh();

    // Refresh entry points; none of them fails. Each refreshes every user's
    // accounts, then the current account's Workers, then its usage unless that
    // is complete and younger than the maximum age (seconds).
    Task<void> performRefresh(double maxUsageAge);
    // The popover opened or switched account: at most once per 30 s per account.
    Task<void> refreshForPopover();
    Task<void> refreshFromButton();

public:
    // ---- [end start-refresh-tick]

    // ---- [requests] what the application starts and does not await ----------------------------
    // The only way in: the coroutines behind them are private, and tests that
    // await one reach it through tests/support/EngineSeed.h.
    void requestRefreshFromButton(std::function<void()> finished = {}) override;
    void requestPopoverRefresh() override;
    void requestCurrentUsageRefresh() override;
    void requestPlanChoice(std::optional<WorkersPlan> plan, std::string accountID) override;
    void requestPaidUntil(std::optional<Date> date, std::string accountID) override;
    void requestUserRemoval(std::string userID) override;
    // ---- [end requests]

private:
    // Tests seed and inspect the state through this one helper
    // (tests/support/EngineSeed.h) rather than writing fields.
    friend struct testing::EngineSeed;

    // Writes an observable property, telling observers only when it changed.
    template <class T, class U>
    void assign(Observed<T>& field, EngineProperty property, U&& value) {
        if (field.set(T(std::forward<U>(value)))) observation_.notify(property);
    }
    // Changes an observable property in place (one entry of a map); always tells.
    template <class T, class F>
    void mutate(Observed<T>& field, EngineProperty property, F&& change) {
        change(field.mutableValue());
        observation_.notify(property);
    }

    // Helpers that work on the state, each defined in the one topic file that
    // uses it.
    struct TickingFlag;        // MonitorEngineTick.cpp
    struct UsageRefreshSteps;  // MonitorEngineUsageRefresh.cpp
    // Makes a token, saves it through the integration's store and publishes it.
    void giveNewToken(Integration integration);

    // ---- Stored fields, by topic ---------------------------------------------------------
    // Authorized calls.
    std::map<std::string, std::string> permissionRefusedToken;  // user id -> access token

    // Request budget.
    struct BudgetClaim {
        std::string poll;
        int cost = 0;
        bool asked = false;  // asked for again in the running tick
    };
    std::map<std::string, BudgetClaim> budgetClaims;  // by user id

    // Users and accounts, sign-in.
    // A failed load of the stored users is remembered until one succeeds
    // (loadStoredUsers), with the users removed meanwhile.
    bool storedUsersLoadFailed = false;
    // The failed load was only slow: the store's answer is on its way.
    bool storedUsersLoadAwaited = false;
    std::set<std::string> removedWhileUnreadable;
    // Users told at sign-in that their accounts could not be read, until they are.
    std::set<std::string> toldAccountsUnreadable;
    // By user (see UnplacedAccounts).
    std::map<std::string, UnplacedAccounts> unplacedAccountsByUser;
    // Logs and posts (once until they read) that a user's accounts could not be read.
    void tellAccountsUnreadable(const StoredUser& user);
    bool storedUsersUnreadable = false;
    // What the store holds as far as this run knows: its last answer to a
    // load, or the last list it saved. A save of the same users writes
    // nothing.
    std::optional<std::vector<StoredUser>> storedUsersInStore;
    // storedUsers holds what the store lacks: a save failed or was held back.
    // It stays pending until a save works; a renewed refresh token lives only
    // here until then (Cloudflare has already retired the old one).
    bool storedUsersSavePending = false;
    bool toldStoredUsersUnsaved = false;
    std::map<std::string, std::uint64_t> credentialGenerations;
    std::uint64_t lastCredentialGeneration = 0;
    struct TokenRefresh {
        std::string refreshToken;
        std::uint64_t generation = 0;
        SharedTask<OAuthTokens> task;
    };
    std::map<std::string, TokenRefresh> tokenRefreshes;  // by user id

    // Workers.
    // Per account: scripts a pass left for a later one, and whether that pass
    // was silent (their first reading is then silent too).
    std::map<std::string, std::map<std::string, bool>> carriedOverWorkers;
    // Per account: its last scripts list and latest-builds answers, with what
    // they decoded to (RememberedAnswer), so that a poll of an account where
    // nothing changed does not decode them again. Dropped with the account.
    struct RememberedListAnswers;
    std::map<std::string, std::shared_ptr<RememberedListAnswers>> rememberedListAnswers;
    RememberedListAnswers& rememberedAnswersOf(const std::string& accountID);

    // ---- Ports, requests, deadlines and the rest ------------------------------------------
    Executor& executor;
    CloudflareAPI api;
    std::shared_ptr<RequestLog> requestLog;
    std::map<std::string, Date> backoffUntil;
    std::map<std::string, double> backoffDelay;
    std::map<std::string, Date> analyticsBackoffUntil;
    std::map<std::string, SharedTask<void>> usageRefreshTasks;
    std::map<std::string, CachedBuildLog> buildLogCache;
    std::vector<std::string> buildLogCacheOrder;
    std::shared_ptr<EngineClock> clock;
    std::unique_ptr<NotificationSink> notifications;
    std::unique_ptr<CredentialStore> credentials;
    std::unique_ptr<StateStore> stateStore;
    std::unique_ptr<IntegrationTokenStore> mcpTokens;
    std::unique_ptr<IntegrationTokenStore> raycastTokens;
    std::unique_ptr<WidgetDataSink> widgets;
    bool isPublishingWidgetData = false;
    std::optional<std::optional<WidgetData>> writtenWidgetData;
    std::optional<std::optional<WidgetData>> reloadedWidgetData;
    OAuthConfiguration oauth;
    std::map<std::string, PendingAuthorization> pendingAuthorizations;
    std::vector<StoredUser> storedUsers;
    std::map<std::string, std::vector<AccountRecord>> accountsByUser;
    std::map<std::string, User::Status> userStatus;
    PersistedState persisted;
    // `persisted` holds changes that the state store has not seen yet.
    bool persistedUnsaved = false;
    bool online = true;
    bool isTicking = false;
    int onlineEpoch = 0;
    std::map<std::string, int> polledEpoch;
    std::map<std::string, Date> nextPoll;
    std::map<std::string, Date> nextFullPoll;
    std::set<std::string> latestBuildsUnavailable;
    // Workers whose last read left records out as unreadable: read again by
    // the next refresh rather than kept, so what they left out is seen as
    // soon as it reads.
    std::set<std::string> partlyReadWorkers;
    // Accounts whose last Workers refresh failed: the log says so once per spell.
    std::set<std::string> failingWorkersRefresh;
    // Reads of Workers' histories (refreshes and Build polls) are numbered in
    // the order they were sent, so an answer that arrives late never replaces
    // what a later read showed. Per Worker id: the read behind the history
    // the last pass judged, and behind the history stored in workersByAccount.
    std::uint64_t workerReadCount = 0;
    std::map<std::string, std::uint64_t> judgedWorkerRead;
    std::map<std::string, std::uint64_t> storedWorkerRead;
    // Accounts whose stored Workers matched their baseline at a refresh, with
    // neither written since: the next quiet refresh need not walk them again.
    // Every write to an account's Workers or baseline (a refresh storing its
    // list, a Build poll, a pass replacing the baseline, a removal, a load)
    // takes the account out.
    std::set<std::string> matchedBaseline;
    // Per Worker id whose last Builds list Cloudflare refused (403 or 404):
    // since when it refuses, and the tag's latest Build (id and status) that
    // the latest-builds answer showed at the last refused read of a refresh,
    // when there was one. A refresh reads the list again only once that
    // latest Build moved or the script changed.
    struct BuildsRefusal {
        Date since;
        bool latestRead = false;
        std::optional<Build> latest{};
    };
    std::map<std::string, BuildsRefusal> buildsRefused;
    std::map<std::string, Date> nextBuildPoll;
    std::map<std::string, Date> nextUsagePoll;
    Date nextAccountsPoll = Date::distantPast();
    std::map<std::string, Date> popoverRefreshedAt;
    std::map<std::string, std::set<std::string>> observeSilently;

    // Owns the engine's fire-and-forget tasks; last, so it dies first and no
    // task resumes into a destroyed engine.
    Scope scope;
};

}  // namespace tolvik

#include "TolvikCore/Engine/MonitorEngineAuthorizedCalls.h"
