// Engine start: what is loaded from which store, what the cached usage and the
// stored users become, and when the accounts are next due.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Engine/MonitorEngineIntegrations.h"
#include "TolvikCore/Engine/MonitorEngineStart.h"
#include "core/engine/TickTestSupport.h"
#include "support/EngineSeed.h"

namespace tolvik::testing {
namespace {

// A user as the credential store holds it (start loads it from there).
StoredUser storedUser(const std::string& id, Date addedAt) {
    // The tokens' time lies two hours after the sign-in. Tests that add a user at now - 100
    // therefore get one 7100 s ahead of the clock.
    return StoredUser{id, id + "@example.com",
                      makeTokens(seededAccessToken(id), seededRefreshToken(id), addedAt + 7200), addedAt};
}

// Keeps the order of the list, so a comparison of IDs also checks sorting. The overload below does
// the same for the engine's public users.
std::vector<std::string> idsOf(const std::vector<StoredUser>& users) {
    std::vector<std::string> ids;
    for (const auto& user : users) ids.push_back(user.id);
    return ids;
}

std::vector<std::string> idsOf(const std::vector<User>& users) {
    std::vector<std::string> ids;
    for (const auto& user : users) ids.push_back(user.id);
    return ids;
}

UsageItem itemIn(UsageService service, std::string metric, double used, BillingPeriod period) {
    UsageItem item = usageItem(service, std::move(metric), used, 100);
    // Replaces whatever period usageItem() set, since these tests depend on when the period ends.
    item.period = period;
    return item;
}

TEST(StartTest, NothingOrNothingDecodableStoredStartsFromTheDefaults) {
    struct Case {
        const char* name;
        std::optional<Json> document;
    };
    // In the second row only mcpPort has the wrong type, yet the valid currentAccountID beside it
    // is lost too: the document is decoded as a whole or not at all.
    const Case cases[] = {
        {"nothing stored", std::nullopt},
        {"a member of the wrong shape", Json{{"mcpPort", "high"}, {"currentAccountID", "a1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        f.state->document = c.document;
        // Checks the premise: both rows must look to the engine as if nothing were stored, or the
        // defaults below would prove nothing.
        ASSERT_FALSE(f.state->stored());
        const Date begin = f.clock->now();

        f.run(f.engine->start());

        EXPECT_EQ(seed(f.engine).persisted(), PersistedState{});
        EXPECT_EQ(f.engine->currentAccountID(), std::nullopt);
        EXPECT_EQ(seed(f.engine).attention(), AttentionArea::usage);
        EXPECT_TRUE(seed(f.engine).unseenFailures().empty());
        EXPECT_TRUE(f.engine->usageByAccount().empty());
        EXPECT_EQ(f.engine->mcpPort(), 47823);
        EXPECT_TRUE(f.engine->notificationsEnabled());
        EXPECT_FALSE(f.engine->mcpEnabled());
        EXPECT_FALSE(f.engine->raycastEnabled());
        // The mirrors now follow the default state, which hides two services.
        EXPECT_EQ(f.engine->hiddenServices(), UsageService::hiddenByDefault());
        EXPECT_FALSE(f.engine->mcpToken());
        EXPECT_FALSE(f.engine->raycastToken());
        // With both integrations off by default, start must not create a token.
        EXPECT_TRUE(f.mcpTokens->saves.empty());
        EXPECT_TRUE(f.engine->users().empty());
        EXPECT_TRUE(f.transport->requests().empty()) << "no user to ask for accounts";
        // The fixture's clock stands still during the run, so the time of the start is still the
        // current one. The ten minutes to the next accounts poll are counted even when there was
        // no user to ask for.
        EXPECT_EQ(seed(f.engine).nextAccountsPoll(), begin + 600);
        EXPECT_TRUE(seed(f.engine).nextUsagePoll().empty());
        // Publishing is switched on by the application after start.
        EXPECT_TRUE(f.widgets->writes.empty());
    }
}

TEST(StartTest, StoredStateFillsTheObservableState) {
    SchedulerFixture f(withoutUsers);
    const Date now = f.clock->now();
    f.credentials->users = {storedUser("u1", now - 100)};
    scriptAccounts(f, {{"a1", "Production"}, {"a2", "Staging"}});

    // The values differ from the defaults checked in the test above, for example port 50123
    // instead of 47823 and notifications off instead of on, so a setting that start forgot to copy
    // would show.
    PersistedState saved;
    saved.currentAccountID = "a2";
    saved.unseenFailures = {"build-f1"};
    saved.attention = AttentionArea::deployments;
    saved.mutedWorkers = {"a1/api"};
    saved.mutedAccounts = {"a2"};
    saved.notificationsEnabled = false;
    saved.hiddenUsages = {"kv.writes"};
    saved.chosenPlans = {{"a1", WorkersPlan::paid}};
    saved.mcpPort = 50123;
    saved.usage["a1"] = SchedulerFixture::completeUsage(now - 50);
    f.state->document = Json(saved);
    // What the store decodes is the yardstick, not `saved`: a value that changes slightly on its
    // way through JSON is then not blamed on start.
    const PersistedState loaded = *f.state->stored();

    f.run(f.engine->start());

    EXPECT_EQ(seed(f.engine).persisted(), loaded);
    // Still a2 after the accounts refresh has run: a stored choice is not replaced by the first
    // account of the answer.
    EXPECT_EQ(f.engine->currentAccountID(), "a2");
    EXPECT_EQ(seed(f.engine).unseenFailures(), std::set<std::string>{"build-f1"});
    EXPECT_EQ(seed(f.engine).attention(), AttentionArea::deployments);
    EXPECT_EQ(seed(f.engine).mutedWorkerIDs(), std::set<std::string>{"a1/api"});
    EXPECT_EQ(seed(f.engine).mutedAccountIDs(), std::set<std::string>{"a2"});
    EXPECT_FALSE(f.engine->notificationsEnabled());
    EXPECT_EQ(f.engine->hiddenUsages(), std::set<std::string>{"kv.writes"});
    EXPECT_EQ(seed(f.engine).chosenPlans(), (std::map<std::string, WorkersPlan>{{"a1", WorkersPlan::paid}}));
    EXPECT_EQ(f.engine->mcpPort(), 50123);
    // The cached periods are still running, so the usage arrives unchanged; the tests below cover
    // those that have ended.
    EXPECT_EQ(f.engine->usageByAccount().at("a1"), loaded.usage.at("a1"));
    ASSERT_EQ(f.engine->accounts().size(), 2u);
    EXPECT_EQ(f.engine->accounts()[0].ownerUserID, "u1");
    // Loading is not a change: nothing was written back.
    EXPECT_EQ(f.state->saveCount, 0u);
    EXPECT_TRUE(f.notifications->posted().empty());
}

TEST(StartTest, DropEndedUsageKeepsRunningPeriodsAndStorage) {
    const Date now = Date::fromUTC(2026, 1, 15, 12, 0, 0);
    const BillingPeriod yesterday = BillingPeriod::day(now - 86400);
    const BillingPeriod today = BillingPeriod::day(now);
    const BillingPeriod january = BillingPeriod::month(now);
    const BillingPeriod december = BillingPeriod::month(Date::fromUTC(2025, 12, 10));
    // A period that ends exactly now counts as ended.
    const BillingPeriod endingNow{BillingPeriod::Kind::daily, now - 86400, now};

    AccountUsage usage;
    usage.plan = WorkersPlan::paid;
    usage.planSource = PlanSource::chosen;
    usage.fetchedAt = now - 3600;
    // The number used marks each item. 1 and 4 go because their periods are over, and 2 because 6
    // has the same metric. 3 and 7 stay although their periods are over, being storage, while 5
    // and 8 are still running. That leaves 3, 5, 6, 7 and 8, which are the indices 2, 4, 5, 6 and
    // 7.
    usage.items = {
        itemIn(UsageService::workers, "requests", 1, yesterday),
        itemIn(UsageService::kv, "reads", 2, today),
        itemIn(UsageService::kv, "storage", 3, december),
        itemIn(UsageService::d1, "rowsRead", 4, endingNow),
        itemIn(UsageService::r2, "classAOperations", 5, january),
        itemIn(UsageService::kv, "reads", 6, today),
        itemIn(UsageService::r2, "storage", 7, yesterday),
        itemIn(UsageService::d1, "storage", 8, today),
    };

    // Of two items with the same metric the later one stays at its own place: reads 6 comes after
    // the r2 item 5, not where reads 2 stood.
    AccountUsage kept = dropEndedUsage(usage, now);

    // The second kv.reads replaces the first; the survivors keep their order.
    const std::vector<UsageItem> expected{usage.items[2], usage.items[4], usage.items[5], usage.items[6],
                                          usage.items[7]};
    EXPECT_EQ(kept.items, expected);
    // Dropping items touches nothing else. In particular the fetch time must stay, because start
    // derives the next usage poll from it.
    EXPECT_EQ(kept.plan, usage.plan);
    EXPECT_EQ(kept.planSource, usage.planSource);
    EXPECT_EQ(kept.fetchedAt, usage.fetchedAt);
}

TEST(StartTest, CachedUsageLosesEndedItemsInMemoryOnly) {
    SchedulerFixture f(withoutUsers);
    const Date now = f.clock->now();
    f.credentials->users = {storedUser("u1", now - 100)};
    scriptAccounts(f, {{"a1", "Production"}});
    // Ends exactly at the fixture's current time, the earliest moment at which a period counts as
    // over. The requests go, while the storage with the same period stays.
    const BillingPeriod ended{BillingPeriod::Kind::daily, now - 86400, now};
    PersistedState saved;
    saved.currentAccountID = "a1";
    saved.usage["a1"] = usageOf(
        {itemIn(UsageService::workers, "requests", 90, ended), itemIn(UsageService::kv, "storage", 5, ended),
         itemIn(UsageService::kv, "reads", 9, BillingPeriod::day(now))},
        now - 60);
    f.state->document = Json(saved);

    f.run(f.engine->start());

    const auto& items = f.engine->usageByAccount().at("a1").items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id(), "kv.storage");
    EXPECT_EQ(items[1].id(), "kv.reads");
    // Only the usage shown is trimmed. The persisted state still holds all three items, so the two
    // must not be taken for the same data after start.
    EXPECT_EQ(seed(f.engine).persisted().usage.at("a1").items.size(), 3u) << "the saved copy stays as loaded";
}

TEST(StartTest, CompleteCachedUsageKeepsItsPollRhythm) {
    struct Case {
        const char* name;
        std::optional<std::string> current;
        // Counted from the time of the fetch, not from the start of the engine.
        std::map<std::string, std::optional<double>> expectedDelay;  // by account; nullopt: no deadline
    };
    // The current account is polled every 300 s and the others every 900 s. The usage was fetched
    // 120 s ago, so a1 is due in 180 s as the current account and in 780 s otherwise. a3 and a4
    // get no deadline from their cache in either row.
    const Case cases[] = {
        {"with a current account",
         "a1",
         {{"a1", 300}, {"a2", 900}, {"a3", std::nullopt}, {"a4", std::nullopt}}},
        {"without a current account",
         std::nullopt,
         {{"a1", 900}, {"a2", 900}, {"a3", std::nullopt}, {"a4", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerFixture f(withoutUsers);
        const Date now = f.clock->now();
        const Date fetched = now - 120;
        f.credentials->users = {storedUser("u1", now - 100)};
        scriptAccounts(f, {{"a1", "A1"}, {"a2", "A2"}, {"a3", "A3"}, {"a4", "A4"}});
        PersistedState saved;
        saved.currentAccountID = c.current;
        saved.usage["a1"] = SchedulerFixture::completeUsage(fetched);
        saved.usage["a2"] = SchedulerFixture::completeUsage(fetched);
        // Incomplete: only Workers.
        saved.usage["a3"] = usageOf({usageItem(UsageService::workers, "requests", 1, 100)}, fetched);
        // Complete, but never fetched whole.
        saved.usage["a4"] = SchedulerFixture::completeUsage(std::nullopt);
        f.state->document = Json(saved);

        // The accounts refresh picks a current account when there is none,
        // which moves that account's deadline: look while its answer is held.
        auto held = f.transport->hold("GET", accountsPageURL(1));
        auto started = f.start(f.engine->start());
        // Start is now suspended in its accounts refresh, so the deadlines read below must have
        // been set before that request was sent.
        ASSERT_FALSE(started.isDone());
        for (const auto& [accountID, delay] : c.expectedDelay) {
            SCOPED_TRACE(accountID);
            auto deadline = seed(f.engine).nextUsagePoll().find(accountID);
            if (!delay) {
                EXPECT_EQ(deadline, seed(f.engine).nextUsagePoll().end());
            } else {
                // Stops before the iterator is dereferenced when the deadline is missing.
                ASSERT_NE(deadline, seed(f.engine).nextUsagePoll().end());
                EXPECT_EQ(deadline->second, fetched + *delay);
            }
        }
        // Lets the suspended start finish before the fixture it works on is destroyed at the end
        // of the loop body.
        held->release();
        f.executor.runUntilIdle();
        EXPECT_TRUE(started.isDone());
    }
}

TEST(StartTest, SwitchedOnIntegrationsWithoutTokenGetOneAtStart) {
    struct Case {
        const char* name;
        bool mcpOn;
        bool raycastOn;
        std::optional<std::string> storedMCPToken;
    };
    // Made by the generator itself, so the stored token has the form the engine accepts and there
    // is no reason to replace it.
    const std::string kept = makeIntegrationToken();
    const Case cases[] = {
        {"both off", false, false, std::nullopt},
        {"MCP on", true, false, std::nullopt},
        {"Raycast on", false, true, std::nullopt},
        {"MCP on with its token", true, false, kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        PersistedState saved;
        saved.mcpEnabled = c.mcpOn;
        saved.raycastEnabled = c.raycastOn;
        f.state->document = Json(saved);
        f.mcpTokens->token = c.storedMCPToken;

        f.run(f.engine->start());

        EXPECT_EQ(f.engine->mcpEnabled(), c.mcpOn);
        EXPECT_EQ(f.engine->raycastEnabled(), c.raycastOn);
        // Asked before mcpOn, because the row with a stored token has MCP switched on as well. An
        // existing token must be kept without being saved again, or clients already set up with it
        // would stop matching.
        if (c.storedMCPToken) {
            EXPECT_EQ(f.engine->mcpToken(), c.storedMCPToken);
            EXPECT_TRUE(f.mcpTokens->saves.empty());
        } else if (c.mcpOn) {
            ASSERT_TRUE(f.engine->mcpToken());
            EXPECT_TRUE(isIntegrationTokenForm(*f.engine->mcpToken()));
            // The engine and the store must hold the same token. One kept only in memory would be
            // a different one after the next start.
            EXPECT_EQ(f.mcpTokens->token, f.engine->mcpToken()) << "saved";
        } else {
            EXPECT_FALSE(f.engine->mcpToken());
            EXPECT_TRUE(f.mcpTokens->saves.empty());
        }
        // No row stores a Raycast token, so switched on always means a new one here.
        if (c.raycastOn) {
            ASSERT_TRUE(f.engine->raycastToken());
            EXPECT_EQ(f.engine->raycastToken()->size(), 43u);
            EXPECT_EQ(f.raycastTokens->token, f.engine->raycastToken());
        } else {
            EXPECT_FALSE(f.engine->raycastToken());
            EXPECT_TRUE(f.raycastTokens->saves.empty());
        }
    }
}

TEST(StartTest, StoredUsersComeOutInSignInOrderAndTheirAccountsAreFetched) {
    SchedulerFixture f(withoutUsers);
    const Date t = f.clock->now() - 1000;
    // The store's order is not the sign-in order, and many users share a
    // sign-in time (enough of them that an unstable sort would show).
    std::vector<std::string> order;
    // Builds the expected order. Users with i % 3 == 2 signed in at t, those with 1 a second later
    // and those with 0 two seconds later. That gives u2, u5 to u38, then u1, u4 to u37, then u0,
    // u3 to u39: 13, 13 and 14 users, each group in the order of the store.
    for (int second = 0; second < 3; ++second) {
        for (int i = 0; i < 40; ++i) {
            if (i % 3 == 2 - second) order.push_back("u" + std::to_string(i));
        }
    }
    for (int i = 0; i < 40; ++i)
        f.credentials->users.push_back(storedUser("u" + std::to_string(i), t + (2 - i % 3)));
    // Every user gets the same answer, so all 40 lead to the one account a1: u2 becomes its owner
    // and the other 39 are listed as further ways to reach it.
    scriptAccounts(f, {{"a1", "Shared"}});

    f.run(f.engine->start());

    EXPECT_EQ(idsOf(seed(f.engine).storedUsers()), order);
    EXPECT_EQ(idsOf(f.engine->users()), order);
    for (const auto& user : f.engine->users()) EXPECT_EQ(user.status, User::Status::active);
    // One accounts request per user; the earliest sign-in owns the shared account.
    EXPECT_EQ(f.accountsRefreshes(), 40u);
    ASSERT_EQ(f.engine->accounts().size(), 1u);
    EXPECT_EQ(f.engine->accounts()[0].ownerUserID, order.front());
    EXPECT_EQ(f.engine->accounts()[0].alsoAccessibleVia.size(), 39u);
    EXPECT_EQ(f.engine->currentAccountID(), "a1");
}

TEST(StartTest, UnreadableCredentialStoreStartsWithoutUsers) {
    EngineFixture f;
    f.credentials->users = {storedUser("u1", f.clock->now() - 100)};
    // The store does hold a user, but loading fails. Start has to finish normally all the same,
    // and run() would bring out an error that escaped it.
    f.credentials->failLoad = true;
    const Date begin = f.clock->now();

    f.run(f.engine->start());

    EXPECT_TRUE(seed(f.engine).storedUsers().empty());
    EXPECT_TRUE(f.engine->users().empty());
    EXPECT_TRUE(f.transport->requests().empty());
    // The same deadline as for an engine that simply has no users.
    EXPECT_EQ(seed(f.engine).nextAccountsPoll(), begin + 600);
    // The users the store could not give us must survive in it.
    EXPECT_EQ(f.credentials->saveCount, 0u);
    EXPECT_EQ(f.credentials->users.size(), 1u);
}

TEST(StartTest, AccountsAreNextDueTenMinutesAfterTheRefreshEndsAndATickMeanwhileFetchesThem) {
    SchedulerFixture f(withoutUsers);
    const Date begin = f.clock->now();
    f.credentials->users = {storedUser("u1", begin - 100)};
    scriptAccounts(f, {{"a1", "Production"}});
    // The tick below also polls the Workers and usage of a1, which need answers of their own.
    f.answerPolls("a1");
    // Catches the request sent by start. The tick's own request for the same URL is answered while
    // this one is still waiting.
    auto held = f.transport->hold("GET", accountsPageURL(1));

    auto started = f.start(f.engine->start());
    ASSERT_TRUE(held->isWaiting());
    // The deadline stays in the distant past while start waits, so the accounts count as due and a
    // tick in between fetches them itself.
    EXPECT_EQ(seed(f.engine).nextAccountsPoll(), Date::distantPast());

    // The application's timer does not wait for start.
    f.executor.advance(20);
    f.tick();
    // One request is the held one from start, the other comes from the tick. The tick completes
    // its refresh at 20 s and sets the next one for 620 s after the beginning.
    EXPECT_EQ(f.accountsRefreshes(), 2u);
    EXPECT_EQ(seed(f.engine).nextAccountsPoll(), begin + 20 + 600);
    EXPECT_EQ(f.workersRefreshes("a1"), 1u);

    f.executor.advance(30);
    held->release();
    f.executor.runUntilIdle();
    ASSERT_TRUE(started.isDone());
    // The clock is now at 20 + 30 = 50 s. When the refresh of start ends it sets the deadline
    // again, to 650 s, replacing the 620 s left by the tick: the ten minutes run from the end of a
    // refresh, not from its request.
    EXPECT_EQ(seed(f.engine).nextAccountsPoll(), begin + 50 + 600);
}

}  // namespace
}  // namespace tolvik::testing
