// The user's locale in what the core hands to the views and notifications:
// Worker names in the order of the locale's collation, and dates, times and
// percentages in alert texts written as the user's region writes them, in
// the application's language.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/behaviour/BehaviourTestSupport.h"
#include "core/usage/UsageRefreshFakes.h"
#include "core/workers/WorkersTestSupport.h"
#include "support/ScopedLocaleEnvironment.h"

namespace tolvik::testing::behaviour {
namespace {

using workers::accountA;
using workers::CloudflareAccount;
using workers::WorkersEngine;

TEST(LocaleBehaviour, WorkersAreListedInTheCollationsOrder) {
    ScopedLocaleEnvironment locale{{{"LANG", "en_US.UTF-8"}}};
    WorkersEngine f;
    const Date at = f.clock->now() - 3600;
    CloudflareAccount cf{f, accountA, {}};
    // Two deployed at the same moment, the others never deployed.
    for (const char* name : {"worker10", "api-gateway", "Worker9", "api_gateway", "worker9"})
        cf.scripts.push_back({name, std::nullopt, std::nullopt, {}, {}});
    cf.scripts.push_back({"zeta-10", std::nullopt, std::nullopt, {{"d2", at}}, {}});
    cf.scripts.push_back({"zeta-9", std::nullopt, std::nullopt, {{"d1", at}}, {}});
    cf.publish();
    f.refresh(accountA);

    std::vector<std::string> names;
    for (const auto& worker : f.engine->workers(accountA)) names.push_back(worker.name);
    EXPECT_EQ(names, (std::vector<std::string>{"zeta-9", "zeta-10", "api_gateway", "api-gateway", "worker9",
                                               "Worker9", "worker10"}));
}

// A Free account crosses 80 % of its daily requests; the user reads times the
// British way and numbers the German way, in the English interface.
TEST(LocaleBehaviour, AlertTextsFollowTheUsersRegion) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string notice;
    };
    for (const auto& c : {
             Case{{{"LANG", "en_US.UTF-8"}},
                  "Workers requests reached 80% — Account 1 · Resets tomorrow at 12:00\u202FAM"},
             Case{{{"LANG", "en_US.UTF-8"}, {"LC_TIME", "en_GB.UTF-8"}, {"LC_NUMERIC", "de_DE.UTF-8"}},
                  "Workers requests reached 80\u00A0% — Account 1 · Resets tomorrow at 00:00"},
         }) {
        ScopedLocaleEnvironment locale(c.environment);
        setenv("TZ", "UTC", 1);
        tzset();
        UsageRefreshFixture f;
        f.transport->respond("POST", graphQLURL("WorkersUsage"), workersAnalytics(85000));
        f.run(seed(f.engine).refreshUsage("a1", false));
        EXPECT_EQ(notices(f), std::vector<std::string>{c.notice});
    }
}

}  // namespace
}  // namespace tolvik::testing::behaviour
