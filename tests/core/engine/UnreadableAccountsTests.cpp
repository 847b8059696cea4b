// Accounts that Cloudflare's answer holds but that cannot be read: left out
// of the list, they are not gone. Each case runs real refreshes over answers
// in Cloudflare's shape, then the refresh after the account reads again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/TickTestSupport.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/OddAnswers.h"

namespace tolvik::testing {
namespace {

std::vector<std::string> accountIDs(const std::vector<Account>& accounts) {
    std::vector<std::string> ids;
    for (const auto& account : accounts) ids.push_back(account.id);
    return ids;
}

// "u1" reaches a1, a2 (the current account, with a baseline and usage) and
// a3; "u2" reaches a2 too.
struct AccountsEngine : EngineFixture {
    AccountsEngine() {
        seedUser(*this, "u1");
        seedUser(*this, "u2");
        u1Accounts = Json::array({{{"id", "a1"}, {"name", "Prod"}},
                                  {{"id", "a2"}, {"name", "Staging"}},
                                  {{"id", "a3"}, {"name", "Tools"}}});
        refreshWith(u1Accounts, u2Accounts);
        engine->selectAccount("a2");
        seed(engine).persisted().baseline["a2"] = {{"build-1", "succeeded"}};
        seed(engine).persisted().usage["a2"] = {};
    }

    // A refresh of both users' lists, u1's asked for first.
    void refreshWith(const Json& first, const Json& second) {
        for (const Json* accounts : {&first, &second}) {
            transport->respondOnce(
                "GET", accountsPageURL(1),
                ScriptedTransport::envelope(*accounts, Json{{"page", 1}, {"total_pages", 1}}));
        }
        run(seed(engine).refreshAccounts());
        executor.runUntilIdle();
    }

    void expectNothingLost() {
        EXPECT_EQ(engine->accounts(),
                  (std::vector<Account>{
                      {"a1", "Prod", "u1", {}}, {"a2", "Staging", "u1", {"u2"}}, {"a3", "Tools", "u1", {}}}));
        EXPECT_EQ(engine->currentAccountID(), "a2");
        const auto& persisted = seed(engine).persisted();
        EXPECT_EQ(persisted.currentAccountID, "a2");
        EXPECT_TRUE(persisted.baseline.contains("a2"));
        EXPECT_TRUE(persisted.usage.contains("a2"));
    }

    Json u1Accounts;
    Json u2Accounts = Json::array({{{"id", "a2"}, {"name", "Staging"}}});
};

TEST(UnreadableAccounts, AnAccountThatCannotBeReadKeepsItsPlaceOwnerBaselineAndTheCurrentChoice) {
    struct Case {
        const char* name;
        Json a2;
    };
    const Case cases[] = {
        {"a name of null", {{"id", "a2"}, {"name", nullptr}}},
        {"a name of another shape", {{"id", "a2"}, {"name", {{"text", "Staging"}}}}},
        // Its id cannot be read either: every account the list would have
        // dropped this time stays.
        {"an id of another shape", {{"id", 2}, {"name", "Staging"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountsEngine f;
        ASSERT_NO_FATAL_FAILURE(f.expectNothingLost());
        Json odd = f.u1Accounts;
        odd[1] = c.a2;

        f.refreshWith(odd, f.u2Accounts);
        f.expectNothingLost();

        // It reads again: the same list, nothing switched on the way.
        f.refreshWith(f.u1Accounts, f.u2Accounts);
        f.expectNothingLost();
    }
}

// After a launch no list of this run knows the accounts yet, but the stored
// state does: an account that cannot be read at the first refresh keeps the
// current choice, its baseline and its usage until it reads again. An account
// gone from a list that left out only accounts with readable ids is still
// gone; where no id reads, nothing is judged gone that pass.
TEST(UnreadableAccounts, AnAccountUnreadableAtTheFirstReadAfterALaunchKeepsWhatIsStoredForIt) {
    struct Case {
        const char* name;
        Json a2;
        bool goneAccountStays;
    };
    const Case cases[] = {
        {"a name of null", {{"id", "a2"}, {"name", nullptr}}, false},
        {"an id of another shape", {{"id", 2}, {"name", "Staging"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerFixture f(withoutUsers);
        const Date now = f.clock->now();
        f.credentials->users = {
            StoredUser{"u1", "u1@example.com",
                       makeTokens(seededAccessToken("u1"), seededRefreshToken("u1"), now + 7200), now - 100}};
        for (const char* id : {"a1", "a2", "a3"}) f.answerPolls(id);
        PersistedState saved;
        saved.currentAccountID = "a2";
        for (const char* id : {"a2", "a9"}) {
            saved.baseline[id] = {{"build-1", "succeeded"}};
            saved.usage[id] = SchedulerFixture::completeUsage(now - 60);
        }
        f.state->document = Json(saved);
        const Json readable = Json::array({{{"id", "a1"}, {"name", "Prod"}},
                                           {{"id", "a2"}, {"name", "Staging"}},
                                           {{"id", "a3"}, {"name", "Tools"}}});
        Json odd = readable;
        odd[1] = c.a2;
        f.transport->respondOnce("GET", accountsPageURL(1),
                                 ScriptedTransport::envelope(odd, Json{{"page", 1}, {"total_pages", 1}}));

        f.run(f.engine->start());
        f.executor.runUntilIdle();

        EXPECT_EQ(accountIDs(f.engine->accounts()), (std::vector<std::string>{"a1", "a3"}));
        EXPECT_EQ(f.engine->currentAccountID(), "a2");
        {
            const auto& persisted = seed(f.engine).persisted();
            EXPECT_EQ(persisted.currentAccountID, "a2");
            EXPECT_TRUE(persisted.baseline.contains("a2"));
            EXPECT_TRUE(persisted.usage.contains("a2"));
            EXPECT_TRUE(f.engine->usageByAccount().contains("a2"));
            EXPECT_EQ(persisted.baseline.contains("a9"), c.goneAccountStays);
            const PersistedState stored = *f.state->stored();
            EXPECT_EQ(stored.currentAccountID, "a2");
            EXPECT_TRUE(stored.baseline.contains("a2"));
        }

        // It reads again: it is listed and still the current one; what no
        // list holds is gone now.
        f.transport->respondOnce(
            "GET", accountsPageURL(1),
            ScriptedTransport::envelope(readable, Json{{"page", 1}, {"total_pages", 1}}));
        f.run(seed(f.engine).refreshAccounts());
        f.executor.runUntilIdle();
        EXPECT_EQ(accountIDs(f.engine->accounts()), (std::vector<std::string>{"a1", "a2", "a3"}));
        EXPECT_EQ(f.engine->currentAccountID(), "a2");
        const auto& persisted = seed(f.engine).persisted();
        EXPECT_TRUE(persisted.baseline.contains("a2"));
        EXPECT_TRUE(persisted.usage.contains("a2"));
        EXPECT_FALSE(persisted.baseline.contains("a9"));
        EXPECT_FALSE(persisted.usage.contains("a9"));
    }
}

TEST(UnreadableAccounts, WhenEveryAccountIsUnreadableTheLastGoodListStays) {
    AccountsEngine f;
    Json odd = f.u1Accounts;
    for (auto& account : odd) account["name"] = Json::array({account["name"]});  // a field changing shape

    f.refreshWith(odd, Json::array({{{"id", 5}}}));
    f.expectNothingLost();
    EXPECT_EQ(seed(f.engine).accountsByUser().at("u1").size(), 3u);

    f.refreshWith(f.u1Accounts, f.u2Accounts);
    f.expectNothingLost();
}

// Without "total_pages" only a full page says there is another; a full page
// of accounts that cannot be read says so as much as any.
TEST(UnreadableAccounts, AFullPageOfUnreadableAccountsStillLeadsToTheNextPage) {
    EngineFixture f;
    seedUser(f, "u1");
    std::vector<Json> pages(3, Json::array());
    for (int i = 1; i <= 103; ++i) {
        const std::string id = "a" + std::to_string(i);
        pages[static_cast<std::size_t>((i - 1) / 50)].push_back({{"id", id}, {"name", "Account " + id}});
    }
    for (std::size_t i = 0; i < pages.size(); ++i)
        f.transport->respond("GET", accountsPageURL(static_cast<int>(i) + 1),
                             ScriptedTransport::envelope(pages[i]));
    f.run(seed(f.engine).refreshAccounts());
    ASSERT_EQ(f.engine->accounts().size(), 103u);
    seedCurrentAccount(f, "a102");

    Json unreadable = pages[1];
    for (auto& account : unreadable) account["name"] = nullptr;
    f.transport->respond("GET", accountsPageURL(2), ScriptedTransport::envelope(unreadable));
    f.run(seed(f.engine).refreshAccounts());

    EXPECT_EQ(f.transport->requestCount("GET", accountsPageURL(3)), 2u);
    const auto ids = accountIDs(f.engine->accounts());
    ASSERT_EQ(ids.size(), 103u);
    EXPECT_EQ(ids[50], "a51") << "the unreadable accounts keep their places";
    EXPECT_EQ(ids[102], "a103");
    EXPECT_EQ(f.engine->currentAccountID(), "a102");

    f.transport->respond("GET", accountsPageURL(2), ScriptedTransport::envelope(pages[1]));
    f.run(seed(f.engine).refreshAccounts());
    EXPECT_EQ(accountIDs(f.engine->accounts()), ids);
}

// A server that ignores "page" answers every page alike: the paging ends,
// with and without a page count, whatever the records.
TEST(UnreadableAccounts, AServerIgnoringThePageCannotMakeThePagingEndless) {
    struct Case {
        const char* name;
        std::optional<int> totalPages;
        bool echoesThePage;  // the answers differ by their page number only
        std::size_t requests;
    };
    const Case cases[] = {
        {"the same page, no page count", std::nullopt, false, 2},
        {"the same page, a page count of a million", 1'000'000, false, 2},
        {"the page echoed, no page count", std::nullopt, true, 200},
        {"the page echoed, a page count of a million", 1'000'000, true, 200},
    };
    Json unreadable = Json::array();
    for (int i = 0; i < 50; ++i) unreadable.push_back({{"id", i}, {"name", "Account"}});
    ScopedLogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        for (int page = 1; page <= 201; ++page) {
            Json info = {{"page", c.echoesThePage ? page : 1}, {"per_page", 50}};
            if (c.totalPages) info["total_pages"] = *c.totalPages;
            f.transport->respond("GET", accountsPageURL(page), ScriptedTransport::envelope(unreadable, info));
        }

        const auto fetched = f.run(seed(f.engine).fetchAccountPages("token"));

        EXPECT_TRUE(fetched.empty());
        EXPECT_EQ(f.transport->requests().size(), c.requests);
    }
}

TEST(UnreadableAccounts, AFirstSignInWhoseAccountsCannotBeReadAddsTheUserAndKeepsTrying) {
    EngineFixture f;
    scriptUser(f, "u1", "one@example.com");
    f.transport->respond("GET", accountsPageURL(1),
                         ScriptedTransport::envelope(Json::array({{{"id", "a1"}, {"name", nullptr}}}),
                                                     Json{{"total_pages", 1}}));
    ScopedLogCapture log;

    f.run(seed(f.engine).addUser(makeTokens("access", "refresh", f.clock->now() + 3600)));
    f.executor.runUntilIdle();

    ASSERT_EQ(seed(f.engine).storedUsers().size(), 1u);
    EXPECT_FALSE(seed(f.engine).accountsByUser().contains("u1")) << "no list, rather than an empty one";
    EXPECT_TRUE(f.engine->accounts().empty());
    const auto posted = f.notifications->posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].title, "Accounts not read");
    EXPECT_EQ(posted[0].body,
              "Signed in as one@example.com, but Tolvik couldn't read its Accounts. It keeps trying.");
    EXPECT_EQ(loggedCount(log, LogLevel::warning, "None of the accounts of user u1 could be read"), 1u);

    // Tried again with the accounts poll, until they read.
    f.run(seed(f.engine).refreshAccounts());
    EXPECT_TRUE(f.engine->accounts().empty());
    scriptAccounts(f, {{"a1", "Prod"}});
    f.run(seed(f.engine).refreshAccounts());
    f.executor.runUntilIdle();
    EXPECT_EQ(accountIDs(f.engine->accounts()), std::vector<std::string>{"a1"});
    EXPECT_EQ(f.engine->currentAccountID(), "a1");
    EXPECT_EQ(f.notifications->withdrawn(), std::vector<std::string>{posted[0].identifier});
    EXPECT_EQ(f.notifications->posted().size(), 1u);
}

}  // namespace
}  // namespace tolvik::testing
