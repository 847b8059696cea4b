// Usage refreshes every 300 s in virtual time against answers shaped as
// Cloudflare sends them: alerts come once per period, the fetch time says
// only what was read, and a partly failed analytics answer keeps its good
// figures while its error is shown.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/behaviour/BehaviourTestSupport.h"
#include "core/usage/UsageRefreshFakes.h"
#include "support/ScopedLocaleEnvironment.h"

namespace tolvik::testing::behaviour {
namespace {

const std::string account = "a1";

// Account 1 of user u1 on the Free plan, its usage refreshed as the scheduler
// does, in the UTC time zone (reset texts name wall-clock times).
struct Refreshes : UsageRefreshFixture {
    ScopedLocaleEnvironment locale{{{"LANG", "en_US.UTF-8"}}};

    Refreshes() {
        setenv("TZ", "UTC", 1);
        tzset();
        seedCurrentAccount(*this, account);
        engine->startPublishingWidgetData();
    }

    void refreshAfter(double seconds) {
        executor.advance(seconds);
        run(seed(engine).refreshUsage(account, false));
    }

    const AccountUsage& usage() const { return engine->usageByAccount().at(account); }

    std::optional<UsageItem> item(const std::string& id) const {
        for (const auto& candidate : usage().items) {
            if (candidate.id() == id) return candidate;
        }
        return std::nullopt;
    }

    std::optional<CloudflareError> error(UsageService service) const {
        const auto& byAccount = engine->usageErrorsByAccount();
        const auto errors = byAccount.find(account);
        if (errors == byAccount.end()) return std::nullopt;
        const auto found = errors->second.find(service);
        if (found == errors->second.end()) return std::nullopt;
        return found->second;
    }

    std::optional<Date> widgetFetchedAt() const {
        if (!widgets->current || !widgets->current->account) return std::nullopt;
        return widgets->current->account->usageFetchedAt;
    }
};

// The observability events of a Free account cross 80 %; one telemetry answer
// later in the day is malformed, so that refresh leaves the item out.
TEST(UsageBehaviour, MalformedTelemetryDoesNotRepeatTheAlert) {
    Refreshes f;
    f.transport->respond("POST", graphQLURL("WorkersUsage"), workersAnalytics(1200));
    f.transport->respond("POST", telemetryURL(account), fixtureAnswer("telemetry-event-count.json"));
    f.refreshAfter(0);
    ASSERT_EQ(f.item("workers.observabilityEvents")->used, 170000);

    f.transport->respond("POST", telemetryURL(account), fixtureAnswer("telemetry-malformed.json"));
    f.refreshAfter(300);
    EXPECT_FALSE(f.item("workers.observabilityEvents")) << "not read this time";

    f.transport->respond("POST", telemetryURL(account), fixtureAnswer("telemetry-event-count.json"));
    f.refreshAfter(300);
    f.refreshAfter(300);

    EXPECT_EQ(notices(f),
              (std::vector<std::string>{
                  "Workers observability events reached 80% — Account 1 · Resets tomorrow at 12:00\u202FAM",
              }));
}

// The analytics budget is spent: every query of a refresh is refused. After
// the pause one service still fails.
TEST(UsageBehaviour, FetchTimeStampsOnlyWhatWasRead) {
    Refreshes f;
    f.refreshAfter(0);
    const Date firstRead = f.clock->now();
    ASSERT_EQ(f.usage().fetchedAt, firstRead);
    ASSERT_EQ(f.widgetFetchedAt(), firstRead);

    for (UsageService service : UsageService::allCases())
        f.transport->respond("POST", graphQLURL(operationOf(service)), analyticsBudgetExhausted());
    f.refreshAfter(300);
    EXPECT_EQ(f.usage().fetchedAt, firstRead) << "nothing was read";
    EXPECT_EQ(f.widgetFetchedAt(), firstRead);
    EXPECT_EQ(f.engine->usageErrorsByAccount().at(account).at(UsageService::kv),
              CloudflareError::analyticsRateLimited());

    for (UsageService service : UsageService::allCases())
        f.transport->respond("POST", graphQLURL(operationOf(service)), emptyAnalytics());
    f.transport->respond("POST", graphQLURL("KVUsage"), ScriptedTransport::text(502, "Bad gateway"));
    f.refreshAfter(300);
    EXPECT_EQ(f.usage().fetchedAt, f.clock->now()) << "every service but KV was read";
    EXPECT_EQ(f.widgetFetchedAt(), f.clock->now());
    EXPECT_EQ(f.engine->usageErrorsByAccount().at(account).at(UsageService::kv), CloudflareError::api(502));
    EXPECT_FALSE(f.engine->usageErrorsByAccount().at(account).contains(UsageService::r2));

    EXPECT_EQ(notices(f), std::vector<std::string>{});
}

// Cloudflare words an exhausted analytics budget also as "quota exceeded,
// please repeat your request in the next minute". Refused on the user's
// budget, the query is sent once more on the account's; refused there too,
// the account's usage pauses. "limit reached, please try reduced time period"
// asks for a smaller query instead: it fails once, with no second attempt and
// no pause.
TEST(UsageBehaviour, QuotaExceededIsAnExhaustedBudgetAndLimitReachedIsNot) {
    Refreshes f;
    f.refreshAfter(0);
    const std::string workersURL = graphQLURL("WorkersUsage");

    f.transport->respondOnce("POST", workersURL, fixtureAnswer("graphql-quota-exceeded.json"));
    f.transport->respondOnce("POST", workersURL, workersAnalytics(1200));
    f.refreshAfter(300);
    const auto attempts = f.transport->requests("POST", workersURL);
    ASSERT_EQ(attempts.size(), 3u) << "the first refresh's, then the user's and the account's budget";
    EXPECT_FALSE(attempts[1].headers.contains("X-Rate-Limit-Type"));
    EXPECT_EQ(attempts[2].headers.at("X-Rate-Limit-Type"), "account-based");
    EXPECT_EQ(f.item("workers.requests")->used, 1200);
    EXPECT_EQ(f.error(UsageService::workers), std::nullopt);
    EXPECT_EQ(seed(f.engine).usagePausedUntil(account), std::nullopt);

    // Both budgets are spent.
    for (UsageService service : UsageService::allCases())
        f.transport->respond("POST", graphQLURL(operationOf(service)),
                             fixtureAnswer("graphql-quota-exceeded.json"));
    const std::size_t kvBefore = f.queries(UsageService::kv);
    f.refreshAfter(300);
    EXPECT_EQ(f.queries(UsageService::kv), kvBefore + 2);
    EXPECT_EQ(f.error(UsageService::kv), CloudflareError::analyticsRateLimited());
    EXPECT_EQ(seed(f.engine).usagePausedUntil(account),
              f.clock->now() + MonitorEngine::analyticsPauseSeconds);
    EXPECT_EQ(f.item("workers.requests")->used, 1200) << "the last figure read stays";
    f.refreshAfter(60);
    EXPECT_EQ(f.queries(UsageService::kv), kvBefore + 2) << "paused";

    // After the pause, KV asks for more than Cloudflare serves at once.
    for (UsageService service : UsageService::allCases())
        f.transport->respond("POST", graphQLURL(operationOf(service)), emptyAnalytics());
    f.transport->respond("POST", graphQLURL("KVUsage"), fixtureAnswer("graphql-limit-reached.json"));
    f.refreshAfter(240);
    EXPECT_EQ(f.queries(UsageService::kv), kvBefore + 3) << "one attempt, on the user's budget";
    EXPECT_EQ(f.error(UsageService::kv),
              CloudflareError::api(200, {"limit reached, please try reduced time period"}));
    EXPECT_EQ(f.error(UsageService::r2), std::nullopt);
    EXPECT_EQ(seed(f.engine).usagePausedUntil(account), std::nullopt);

    EXPECT_EQ(notices(f), std::vector<std::string>{});
}

// R2's answer carries data and errors: one operations row and one storage row
// came back with a null dimension.
TEST(UsageBehaviour, PartialAnalyticsAnswerKeepsTheGoodFiguresAndShowsTheError) {
    Refreshes f;
    f.transport->respond("POST", graphQLURL("R2Usage"), fixtureAnswer("graphql-r2-partial.json"));
    f.refreshAfter(0);

    EXPECT_EQ(f.item("r2.classA")->used, 120);
    EXPECT_EQ(f.item("r2.classB")->used, 900);
    EXPECT_EQ(f.item("r2.storage")->used, 4096 + 256);
    EXPECT_EQ(f.engine->usageErrorsByAccount().at(account).at(UsageService::r2),
              CloudflareError::api(200, {"internal error resolving field \"actionType\"",
                                         "internal error resolving field \"bucketName\""}));
    EXPECT_EQ(f.usage().fetchedAt, f.clock->now());

    // The next complete answer clears the error.
    f.transport->respond("POST", graphQLURL("R2Usage"), emptyAnalytics());
    f.refreshAfter(300);
    EXPECT_FALSE(f.engine->usageErrorsByAccount().at(account).contains(UsageService::r2));
    EXPECT_EQ(f.item("r2.classA")->used, 0);

    EXPECT_EQ(notices(f), std::vector<std::string>{});
}

}  // namespace
}  // namespace tolvik::testing::behaviour
