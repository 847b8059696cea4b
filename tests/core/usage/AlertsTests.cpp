#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Support/Log.h"
#include "TolvikCore/Usage/Calendar.h"
#include "TolvikCore/Usage/MonitorEngineUsageAlerts.h"
#include "core/usage/UsageRefreshFakes.h"
#include "support/EngineSeed.h"
#include "support/ScopedLocaleEnvironment.h"

namespace tolvik::testing {
namespace {

// Alert passes run straight on the engine, as a refresh hands them the usage.
struct AlertsFixture : EngineFixture {
    // Percentages and reset texts as an American locale writes them.
    ScopedLocaleEnvironment locale{{{"LANG", "en_US.UTF-8"}}};
    AlertsFixture() {
        seed(engine).applyPersistedSettings();
        seedUser(*this, "u1");
        seedAccount(*this, {"a1", "Account 1", "u1", {}});
    }

    // 100,000 requests a day on the Free plan.
    UsageItem requests(double used) const {
        return usageItem(UsageService::workers, "requests", used, 100'000, clock->now());
    }
    UsageItem kvStorage(double fraction) const {
        return usageItem(UsageService::kv, "storage", fraction * 1000, 1000, clock->now(), true);
    }

    void pass(std::vector<UsageItem> items, std::string accountID = "a1") {
        run(seed(engine).notifyUsageThresholds(
            AccountUsage{WorkersPlan::free, PlanSource::assumed, std::move(items), {}},
            std::move(accountID)));
    }

    std::set<std::string> sent() const { return seed(engine).persisted().usageAlertsSent; }
    std::string periodKey(const std::string& usageID, int percent) const {
        return fmt::format("a1|{}|{:.0f}|{}", usageID, BillingPeriod::day(clock->now()).start.unixTime(),
                           percent);
    }
};

TEST(Alerts, KeysNameAccountUsagePeriodAndThreshold) {
    const Date january = Date::fromUTC(2025, 1, 1, 15);
    UsageItem requests = usageItem(UsageService::workers, "requests", 1, 10, january);
    UsageItem storage = usageItem(UsageService::kv, "storage", 1, 10, january, true);
    EXPECT_EQ(usageAlertKey("abc", requests, 0.8), "abc|workers.requests|1735689600|80");
    EXPECT_EQ(usageAlertKey("abc", storage, 1.0), "abc|kv.storage|current|100");
}

TEST(Alerts, OneNoticePerThresholdAndPeriodOnlyTheHighest) {
    AlertsFixture f;
    f.pass({f.requests(85'000)});
    auto posted = f.notifications->posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].identifier, "usage-a1-workers.requests");
    EXPECT_EQ(posted[0].threadIdentifier, "usage-a1");
    EXPECT_EQ(posted[0].title, "Workers requests reached 80%");
    EXPECT_EQ(posted[0].body,
              "Account 1 · " +
                  BillingPeriod::day(f.clock->now()).resetDescription(f.clock->now(), Calendar::current()));
    EXPECT_EQ(posted[0].target, NotificationTarget::usage("a1"));
    EXPECT_FALSE(posted[0].action);
    EXPECT_EQ(f.sent(), (std::set<std::string>{f.periodKey("workers.requests", 80)}));
    EXPECT_GT(f.state->saveCount, 0u);

    f.executor.advance(600);
    f.pass({f.requests(120'000)});
    posted = f.notifications->posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].title, "Workers requests reached 100%");
    EXPECT_EQ(posted[1].body, "Account 1 · Limit reached");
    EXPECT_EQ(f.sent(), (std::set<std::string>{f.periodKey("workers.requests", 80),
                                               f.periodKey("workers.requests", 100)}));

    // Still above both in the same period: nothing more.
    f.pass({f.requests(130'000)});
    EXPECT_EQ(f.notifications->posted().size(), 2u);
}

TEST(Alerts, FirstSeenAboveTheLimitGivesOneNoticeAndBothKeys) {
    AlertsFixture f;
    f.pass({f.requests(120'000)});
    auto posted = f.notifications->posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].title, "Workers requests reached 100%");
    EXPECT_EQ(f.sent(), (std::set<std::string>{f.periodKey("workers.requests", 80),
                                               f.periodKey("workers.requests", 100)}));
}

TEST(Alerts, ANewPeriodAlertsAgainAndDropsTheOldMarks) {
    AlertsFixture f;
    f.pass({f.requests(90'000)});
    f.executor.advance(86'400);
    f.pass({f.requests(10)});
    EXPECT_TRUE(f.sent().empty());
    f.pass({f.requests(90'000)});
    EXPECT_EQ(f.notifications->posted().size(), 2u);
    EXPECT_EQ(f.sent(), (std::set<std::string>{f.periodKey("workers.requests", 80)}));
}

TEST(Alerts, ItemsWithoutAHardLimitNeverAlert) {
    struct Case {
        const char* name;
        std::optional<double> quota;
        bool billed;
    };
    for (const Case& c : {Case{"billed beyond its quota", 1000, true}, Case{"no quota", std::nullopt, false},
                          Case{"quota 0", 0, false}}) {
        AlertsFixture f;
        f.pass(
            {usageItem(UsageService::workers, "requests", 3000, c.quota, f.clock->now(), false, c.billed)});
        EXPECT_TRUE(f.notifications->posted().empty()) << c.name;
        EXPECT_TRUE(f.sent().empty()) << c.name;
    }
}

TEST(Alerts, AUsageNowBilledLosesItsMarksButOtherAccountsKeepTheirs) {
    AlertsFixture f;
    f.pass({f.requests(90'000)});
    seed(f.engine).persisted().usageAlertsSent.insert("a2|workers.requests|1|80");
    f.pass({usageItem(UsageService::workers, "requests", 3000, 1000, f.clock->now(), false, true)});
    EXPECT_EQ(f.sent(), std::set<std::string>{"a2|workers.requests|1|80"});
}

TEST(Alerts, StorageAlertsAgainAfterFallingBelowAndHasNoResetText) {
    AlertsFixture f;
    f.pass({f.kvStorage(0.85)});
    f.pass({f.kvStorage(0.70)});
    EXPECT_TRUE(f.sent().empty());
    f.pass({f.kvStorage(0.90)});
    auto posted = f.notifications->posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].title, "KV storage reached 80%");
    EXPECT_EQ(posted[1].body, "Account 1");
    EXPECT_EQ(f.sent(), std::set<std::string>{"a1|kv.storage|current|80"});
}

// Chinese writes no space between Chinese words; a Latin name and a number
// keep theirs: "KV 写入已达到 80%", not "KV 写入 已达到 80%".
TEST(Alerts, ChineseTitlesPutNoSpaceBetweenChineseWords) {
    AlertsFixture f;
    applyLanguage(AppLanguage::simplifiedChinese, TOLVIK_LOCALE_DIR);
    f.pass({usageItem(UsageService::kv, "writes", 850, 1000, f.clock->now()), f.kvStorage(1.0)});
    applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR);
    std::vector<std::string> titles;
    for (const auto& notice : f.notifications->posted()) titles.push_back(notice.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"KV 写入已达到 80%", "KV 存储已达到 100%"}));
}

// An alert names a metric with the word the panel, the settings and the widget
// show for it ("请求数", "持续时间").
TEST(Alerts, ChineseTitlesNameMetricsAsThePanelDoes) {
    AlertsFixture f;
    applyLanguage(AppLanguage::simplifiedChinese, TOLVIK_LOCALE_DIR);
    f.pass({f.requests(85'000),
            usageItem(UsageService::durableObjects, "duration", 12'000, 13'000, f.clock->now())});
    applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR);
    std::vector<std::string> titles;
    for (const auto& notice : f.notifications->posted()) titles.push_back(notice.title);
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Workers 请求数已达到 80%", "Durable Objects 持续时间已达到 80%"}));
}

TEST(Alerts, SwitchedOffNotificationsStillMarkTheAlert) {
    AlertsFixture f;
    f.engine->setNotificationsEnabled(false);
    f.pass({f.requests(85'000)});
    EXPECT_TRUE(f.notifications->posted().empty());
    EXPECT_EQ(f.sent(), std::set<std::string>{f.periodKey("workers.requests", 80)});

    f.engine->setNotificationsEnabled(true);
    f.pass({f.requests(86'000)});
    EXPECT_TRUE(f.notifications->posted().empty());
}

TEST(Alerts, MutedAccountMarksNothingAndAlertsAfterUnmuting) {
    AlertsFixture f;
    f.engine->setMutedAccount(true, "a1");
    f.pass({f.requests(85'000)});
    EXPECT_TRUE(f.notifications->posted().empty());
    EXPECT_TRUE(f.sent().empty());

    f.engine->setMutedAccount(false, "a1");
    f.pass({f.requests(85'000)});
    EXPECT_EQ(f.notifications->posted().size(), 1u);
}

TEST(Alerts, HiddenAndSilentUsagesAreMarkedWithoutANotice) {
    AlertsFixture f;
    f.engine->setHidden(true, "workers.requests");
    f.engine->setHidden(true, UsageService::kv);
    f.engine->setHidden(false, UsageService::d1);  // d1's ids become silent for a1
    ASSERT_TRUE(seed(f.engine).observeSilently().at("a1").contains("d1.rowsRead"));
    UsageItem rows = usageItem(UsageService::d1, "rowsRead", 9, 10, f.clock->now());

    f.pass({f.requests(90'000), f.kvStorage(0.9), rows});

    EXPECT_TRUE(f.notifications->posted().empty());
    EXPECT_EQ(f.sent(), (std::set<std::string>{f.periodKey("workers.requests", 80),
                                               "a1|kv.storage|current|80", f.periodKey("d1.rowsRead", 80)}));
    // The silent id is taken in once; the ids of items not in the usage stay.
    EXPECT_FALSE(seed(f.engine).observeSilently().at("a1").contains("d1.rowsRead"));
    EXPECT_TRUE(seed(f.engine).observeSilently().at("a1").contains("d1.rowsWritten"));

    f.pass({f.requests(90'000), f.kvStorage(0.9),
            usageItem(UsageService::d1, "rowsRead", 10, 10, f.clock->now())});
    auto posted = f.notifications->posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].identifier, "usage-a1-d1.rowsRead");
}

TEST(Alerts, UnknownAccountIsNamedByItsID) {
    AlertsFixture f;
    f.run(seed(f.engine).notifyUsageThresholds(
        AccountUsage{WorkersPlan::free, PlanSource::assumed, {f.requests(100'000)}, {}}, "gone"));
    auto posted = f.notifications->posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body, "gone · Limit reached");
}

TEST(Alerts, RecordedErrorsAreCloudflareErrorsAndTheAnalyticsLimitPausesTheServer) {
    AlertsFixture f;
    ScopedLogCapture log;
    seed(f.engine).recordUsageError(std::make_exception_ptr(std::runtime_error("body not serializable")),
                                    UsageService::d1, "a1");
    EXPECT_EQ(f.engine->usageErrorsByAccount().at("a1").at(UsageService::d1),
              CloudflareError::transport("body not serializable"));
    EXPECT_TRUE(log.contains("d1 usage for account a1 couldn't be read: transport("));
    EXPECT_TRUE(seed(f.engine).analyticsBackoffUntil().empty());

    // Other errors, the plain rate limit included, set no pause.
    seed(f.engine).recordUsageError(std::make_exception_ptr(CloudflareError::rateLimited(30)),
                                    UsageService::kv, "a1");
    EXPECT_TRUE(seed(f.engine).analyticsBackoffUntil().empty());

    seed(f.engine).recordUsageError(std::make_exception_ptr(CloudflareError::analyticsRateLimited()),
                                    UsageService::kv, "a1");
    EXPECT_EQ(f.engine->usageErrorsByAccount().at("a1").at(UsageService::kv),
              CloudflareError::analyticsRateLimited());
    EXPECT_EQ(seed(f.engine).analyticsBackoffUntil().at("u1"), f.clock->now() + 300);

    // No user can serve the account: the pause is the account's own.
    seed(f.engine).userStatus()["u1"] = User::Status::needsReauthorization;
    f.executor.advance(10);
    seed(f.engine).recordUsageError(std::make_exception_ptr(CloudflareError::analyticsRateLimited()),
                                    UsageService::kv, "a1");
    EXPECT_EQ(seed(f.engine).analyticsBackoffUntil().at("a1"), f.clock->now() + 300);
}

}  // namespace
}  // namespace tolvik::testing
