// The refresh entry points of the panel: what each refreshes, the popover's
// 30-second guard per account, and the usage age each tolerates.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/engine/TickTestSupport.h"
#include "support/EngineSeed.h"

namespace tolvik::testing {
namespace {

using Entry = std::function<Task<void>(MonitorEngine&)>;

// The three entry points differ in the age at which complete usage counts as stale: 300 s for the
// popover, 60 s for the button and 0 s for the plain refresh. Wrapping them in one function type
// lets a table run them all.
const Entry popover = [](MonitorEngine& engine) { return seed(engine).refreshForPopover(); };
const Entry button = [](MonitorEngine& engine) { return seed(engine).refreshFromButton(); };
const Entry plain = [](MonitorEngine& engine) { return seed(engine).refresh(); };

// Accounts and the current account's Workers are refreshed in every case, and only the usage
// depends on its age. Account a2 is checked to show that the work stays with the current account.
TEST(RefreshTest, EntryPointsRefreshAccountsThenTheCurrentAccountsWorkersAndStaleUsage) {
    struct Case {
        const char* name;
        Entry entry;
        // The current account's cached usage: complete or only Workers, fetched
        // this many seconds ago (negative: in the future); nullopt: no usage.
        std::optional<double> fetchedAgo;
        bool complete;
        bool usageRefreshed;
    };
    // Usage is stale once its age reaches the limit, so 59 s passes for the button and 60 s does
    // not. Usage fetched 10 s in the future has an age of -10, below even the limit of 0, and is
    // kept. Incomplete or absent usage is fetched whatever its date.
    const Case cases[] = {
        {"button, 59 s old", button, 59, true, false},
        {"button, 60 s old", button, 60, true, true},
        {"button, incomplete and fresh", button, 1, false, true},
        {"button, no usage", button, std::nullopt, true, true},
        {"popover, 299 s old", popover, 299, true, false},
        {"popover, 300 s old", popover, 300, true, true},
        {"refresh, just fetched", plain, 0, true, true},
        {"refresh, fetched in the future", plain, -10, true, false},
        {"refresh, incomplete, fetched in the future", plain, -10, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerFixture f;
        seedCurrentAccount(f, "a1");
        if (c.fetchedAgo) {
            // A negative value moves the date forward: subtracting -10 gives 10 s after now.
            const Date fetched = f.clock->now() - *c.fetchedAgo;
            seedUsage(f, "a1",
                      c.complete ? SchedulerFixture::completeUsage(fetched)
                                 : usageOf({usageItem(UsageService::workers, "requests", 1, 100)}, fetched));
        }

        f.run(c.entry(*f.engine));

        EXPECT_EQ(f.accountsRefreshes(), 1u);
        EXPECT_EQ(f.workersRefreshes("a1"), 1u);
        EXPECT_EQ(f.usageRefreshes("a1"), c.usageRefreshed ? 1u : 0u);
        EXPECT_EQ(f.workersRefreshes("a2"), 0u);
        EXPECT_EQ(f.usageRefreshes("a2"), 0u);
    }
}

// The limit itself lets the call through: after 29 s the second call is skipped, after 30 s it
// runs in full.
TEST(RefreshTest, PopoverRefreshesAnAccountAtMostOncePer30Seconds) {
    struct Case {
        double gap;
        bool secondRuns;
    };
    for (const Case c : {Case{29, false}, Case{30, true}}) {
        SCOPED_TRACE(c.gap);
        SchedulerFixture f;
        seedCurrentAccount(f, "a1");
        f.run(seed(f.engine).refreshForPopover());
        f.executor.advance(c.gap);
        // Taken before the second call so that any request it sends can be seen, not only those
        // the fixture counts by kind.
        const auto requestsBefore = f.transport->requests().size();

        f.run(seed(f.engine).refreshForPopover());

        // A skipped call does not even ask for the accounts.
        EXPECT_EQ(f.transport->requests().size() > requestsBefore, c.secondRuns);
        EXPECT_EQ(f.accountsRefreshes(), c.secondRuns ? 2u : 1u);
        EXPECT_EQ(f.workersRefreshes("a1"), c.secondRuns ? 2u : 1u);
    }
}

// The calls come at 0 s for a1, 10 s for a2, 20 s for a1 and 30 s for a1. The third is skipped,
// and the fourth runs because a skipped call leaves the stamp alone: had it been renewed at 20 s,
// the fourth would be only 10 s later.
TEST(RefreshTest, PopoverGuardIsPerAccount) {
    SchedulerFixture f;
    seedCurrentAccount(f, "a1");
    f.run(seed(f.engine).refreshForPopover());

    f.executor.advance(10);
    seedCurrentAccount(f, "a2");
    f.run(seed(f.engine).refreshForPopover());
    EXPECT_EQ(f.workersRefreshes("a2"), 1u) << "another account is not held back";

    f.executor.advance(10);
    seedCurrentAccount(f, "a1");
    f.run(seed(f.engine).refreshForPopover());
    EXPECT_EQ(f.workersRefreshes("a1"), 1u) << "a1 was refreshed 20 s ago";

    f.executor.advance(10);
    f.run(seed(f.engine).refreshForPopover());
    EXPECT_EQ(f.workersRefreshes("a1"), 2u);
    // Three of the four calls ran, and each of those asked for the accounts once.
    EXPECT_EQ(f.accountsRefreshes(), 3u);
}

TEST(RefreshTest, PopoverStampInTheFutureCountsAsRecent) {
    SchedulerFixture f;
    seedCurrentAccount(f, "a1");
    // As if the clock had been set back by 100 s since the last refresh.
    seed(f.engine).popoverRefreshedAt()["a1"] = f.clock->now() + 100;

    f.run(seed(f.engine).refreshForPopover());
    // The stamp lies 100 s ahead, so 129 s later its age is 29 s and the guard still holds. One
    // more second makes it 30 s.
    f.executor.advance(129);
    f.run(seed(f.engine).refreshForPopover());
    EXPECT_TRUE(f.transport->requests().empty());

    f.executor.advance(1);
    f.run(seed(f.engine).refreshForPopover());
    EXPECT_EQ(f.workersRefreshes("a1"), 1u);
    // The call that runs replaces the future stamp with the present time, so the guard works
    // normally from then on.
    EXPECT_EQ(seed(f.engine).popoverRefreshedAt().at("a1"), f.clock->now());
}

// The stamp is filed under the account that is current before the accounts refresh, here none,
// even when that refresh then makes a1 current. The rest of the call goes on with a1 if there is
// one.
TEST(RefreshTest, PopoverWithoutCurrentAccountStampsTheEmptyKey) {
    struct Case {
        const char* name;
        std::vector<AccountRecord> listed;
        std::optional<std::string> madeCurrent;
    };
    const Case cases[] = {
        {"the refresh finds accounts", {{"a1", "Account a1"}, {"a2", "Account a2"}}, "a1"},
        {"the refresh finds none", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerFixture f;
        scriptAccounts(f, c.listed);
        ASSERT_FALSE(f.engine->currentAccountID());

        f.run(seed(f.engine).refreshForPopover());

        EXPECT_TRUE(seed(f.engine).popoverRefreshedAt().contains(""));
        EXPECT_EQ(f.accountsRefreshes(), 1u);
        EXPECT_EQ(f.engine->currentAccountID(), c.madeCurrent);
        EXPECT_EQ(f.workersRefreshes("a1"), c.madeCurrent ? 1u : 0u);
        EXPECT_EQ(f.usageRefreshes("a1"), c.madeCurrent ? 1u : 0u);
        EXPECT_EQ(f.workersRefreshes("a2"), 0u);
    }
}

// The stamp must be set before the first request goes out. Set only after the refresh, it would
// let a second call through while the first is still waiting.
TEST(RefreshTest, SecondPopoverCallWhileTheFirstRunsIsSkipped) {
    SchedulerFixture f;
    seedCurrentAccount(f, "a1");
    auto held = f.transport->hold("GET", accountsPageURL(1));
    auto first = f.start(seed(f.engine).refreshForPopover());
    // Makes sure the first call is suspended at its accounts request, since otherwise the two
    // calls would not overlap.
    ASSERT_TRUE(held->isWaiting());

    auto second = f.start(seed(f.engine).refreshForPopover());
    EXPECT_TRUE(second.isDone());
    EXPECT_EQ(f.accountsRefreshes(), 1u);

    held->release();
    f.executor.runUntilIdle();
    EXPECT_TRUE(first.isDone());
    EXPECT_EQ(f.workersRefreshes("a1"), 1u);
}

// The account is settled once, after the accounts refresh, and kept for both Workers and usage.
// Reading it again between the two would fetch the usage of a2 without its Workers.
TEST(RefreshTest, RefreshKeepsToTheAccountCurrentAfterTheAccountsRefresh) {
    SchedulerFixture f;
    seedCurrentAccount(f, "a1");
    auto held = f.transport->hold("GET", workers::scriptsURL("a1"));
    auto refresh = f.start(seed(f.engine).refreshFromButton());
    ASSERT_TRUE(held->isWaiting());

    // The user switches while a1's Workers are on the way.
    seedCurrentAccount(f, "a2");
    held->release();
    f.executor.runUntilIdle();

    ASSERT_TRUE(refresh.isDone());
    // No usage was seeded for a1, so its usage is due whatever the age limit.
    EXPECT_EQ(f.usageRefreshes("a1"), 1u);
    EXPECT_EQ(f.usageRefreshes("a2"), 0u);
    EXPECT_EQ(f.workersRefreshes("a2"), 0u);
}

// The accounts refresh has to finish before the account is chosen. Had the choice been made first,
// the Workers of a1 would be requested although a1 is no longer listed.
TEST(RefreshTest, AccountsRefreshThatDropsTheCurrentAccountRefreshesTheNewOne) {
    SchedulerFixture f;
    seedCurrentAccount(f, "a1");
    scriptAccounts(f, {{"a2", "Account a2"}});

    f.run(seed(f.engine).refreshFromButton());

    EXPECT_EQ(f.engine->currentAccountID(), "a2");
    EXPECT_EQ(f.workersRefreshes("a1"), 0u);
    EXPECT_EQ(f.workersRefreshes("a2"), 1u);
    EXPECT_EQ(f.usageRefreshes("a2"), 1u);
}

}  // namespace
}  // namespace tolvik::testing
