// The request budget under load: several large accounts on one token, the
// first tick included, in virtual time.

#include <gtest/gtest.h>

#include "support/EngineSeed.h"
#include "support/LargeInstallation.h"

namespace tolvik::testing {
namespace {

constexpr int budget = 1200;

// The first reading of every account costs more than one window holds: it is
// spread over later ticks instead of being sent at once, the Workers polls
// that fill each window leave room for every account's usage, and in the end
// every Worker is known.
TEST(BudgetAtScale, NoWindowOfATokenHoldsMoreThanTheBudgetAndEverythingIsReadInTheEnd) {
    struct Case {
        int accounts;
        int workersPerAccount;
        double seconds;  // enough windows for everything to be read
    };
    for (const Case& c : {Case{2, 400, 900}, Case{6, 200, 1500}}) {
        SCOPED_TRACE(::testing::Message()
                     << c.accounts << " accounts of " << c.workersPerAccount << " Workers");
        LargeInstallation big(
            {.accounts = c.accounts, .workersPerAccount = c.workersPerAccount, .buildsPerWorker = 1});

        big.tick();
        EXPECT_LE(busiestWindow(big.sent).count, budget) << "the first tick";
        big.tickFor(c.seconds);

        const BudgetPeak peak = busiestWindow(big.sent);
        EXPECT_LE(peak.count, budget) << "ending at " << peak.end;
        EXPECT_GT(peak.count, budget - 50) << "the load did press against the budget";
        EXPECT_EQ(big.workersKnown(), static_cast<std::size_t>(c.accounts * c.workersPerAccount));
        EXPECT_TRUE(seed(big.f.engine).carriedOverWorkers().empty());
        for (const auto& accountID : big.accountIDs) {
            auto usage = big.f.engine->usageByAccount().find(accountID);
            ASSERT_NE(usage, big.f.engine->usageByAccount().end()) << accountID;
            EXPECT_TRUE(usage->second.fetchedAt) << accountID;
            bool hasBuildMinutes = false;
            for (const auto& item : usage->second.items)
                hasBuildMinutes |= item.id() == "workers.buildMinutes";
            EXPECT_TRUE(hasBuildMinutes) << accountID;
        }
        EXPECT_TRUE(big.f.notifications->posted().empty()) << "nothing happened but the first reading";
    }
}

}  // namespace
}  // namespace tolvik::testing
