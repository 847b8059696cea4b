// Widget data publishing: what the snapshot holds, when it is written and when
// the widget is asked to reload.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/PropertyChangeCounter.h"
#include "support/UsageItemSeeds.h"

namespace tolvik::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using S = UsageService;

// Only the status differs from the defaults, so a case built on this varies nothing else about the
// user.
SeedUserOptions withStatus(User::Status status) {
    SeedUserOptions options;
    options.status = status;
    return options;
}

// Keeps the order and any duplicates, so one ElementsAre over the result checks which items are
// shown, in what sequence, and that none appears twice.
std::vector<std::string> ids(const std::vector<UsageItem>& items) {
    std::vector<std::string> result;
    for (const auto& item : items) result.push_back(item.id());
    return result;
}

// Two users, two accounts, the first current with usage of Workers requests.
struct PublishingFixture : EngineFixture {
    // a2 gets no usage at all, which lets other tests use it as the account that has never been
    // fetched.
    PublishingFixture() {
        seedUser(*this, "u1");
        seedUser(*this, "u2");
        seedAccount(*this, {"a1", "Account One", "u1", {}});
        seedAccount(*this, {"a2", "Account Two", "u2", {}});
        seedCurrentAccount(*this, "a1");
        setRequests(500);
    }
    // The quota is fixed at 1000, so 10 requests are one percentage point: 500 is 50 % and 504 is
    // 50.4 %. The default fetch time is constant, so two calls that leave it out differ only in
    // the used value.
    void setRequests(double used, std::optional<Date> fetchedAt = Date::fromUTC(2026, 1, 1, 0, 0, 0)) {
        seedUsage(*this, "a1", usageOf({usageItem(S::workers, "requests", used, 1000)}, fetchedAt));
    }
};

TEST(WidgetPublishingTest, NothingReachesTheSinkBeforePublishingStarts) {
    PublishingFixture f;
    auto& engine = *f.engine;

    // Each of these calls could lead to a write once publishing has started. Here they must only
    // change engine state, which the first write then has to pick up.
    seed(engine).publishWidgetData();
    seed(engine).applyPersistedSettings();
    engine.setMutedAccount(true, "a2");
    engine.setServiceOrder({S::stream});
    engine.setMCPEnabled(true);
    EXPECT_THAT(f.widgets->writes, IsEmpty());
    // The outer optional is empty as long as nothing has been written. Were the data remembered
    // here, the first real publish could be taken for unchanged and skipped.
    EXPECT_FALSE(seed(engine).writtenWidgetData().has_value()) << "nothing is built or remembered";
    EXPECT_FALSE(seed(engine).reloadedWidgetData().has_value());

    // Starting publishes at once, without waiting for a change. There is no earlier reload to
    // compare with, so this first write also reloads the widget.
    engine.startPublishingWidgetData();
    ASSERT_EQ(f.widgets->writes.size(), 1u);
    EXPECT_TRUE(f.widgets->writes[0].reload);
    EXPECT_EQ(f.widgets->writes[0].data, seed(engine).makeWidgetData());
    // The order set before the start isn't lost: the first snapshot is built from the engine's
    // state at that moment.
    EXPECT_EQ(f.widgets->writes[0].data->serviceOrder.front(), S::stream);
}

TEST(WidgetPublishingTest, WritesOnAnyChangeAndReloadsOnlyForVisibleOnes) {
    PublishingFixture f;
    auto& engine = *f.engine;
    // The write made here is the baseline for the steps below: a1 at 500 of 1000, written and
    // reloaded.
    engine.startPublishingWidgetData();

    // The steps share one engine and run in sequence, so each expectation depends on what the
    // earlier steps wrote and reloaded. Inserting or reordering a step shifts the distances for
    // those after it.
    struct Step {
        std::string name;
        std::function<void()> change;
        bool written;
        bool reload;
    };
    // Usage drift is measured from the last reload, not from the last write. Going 500, 504, 508,
    // 512 moves 0.4 points each time, yet 512 is 1.2 points from 500 and reloads; 516 is then only
    // 0.4 from 512. Compared with the last write, such small steps would never add up to a reload.
    const Step steps[] = {
        {"equal data", [&] { seed(engine).publishWidgetData(); }, false, false},
        {"equal data through a settings change", [&] { engine.setNotificationsEnabled(false); }, false,
         false},
        {"only the fetch time", [&] { f.setRequests(500, Date::fromUTC(2026, 1, 1, 0, 5, 0)); }, true, false},
        {"0.4 points", [&] { f.setRequests(504); }, true, false},
        {"0.8 points since the last reload", [&] { f.setRequests(508); }, true, false},
        // 1.2 points away from the data of the last reload, 0.4 from the last write.
        {"1.2 points since the last reload", [&] { f.setRequests(512); }, true, true},
        {"0.4 points after that reload", [&] { f.setRequests(516); }, true, false},
        {"another current account", [&] { seedCurrentAccount(f, "a2"); }, true, true},
        {"the same account again", [&] { seed(engine).publishWidgetData(); }, false, false},
        {"no current account", [&] { seedCurrentAccount(f, std::nullopt); }, true, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto before = f.widgets->writes.size();
        // A copy taken before the change, so a write without a reload can be shown to leave the
        // remembered data as it was.
        const auto reloadedBefore = seed(engine).reloadedWidgetData();
        step.change();
        // Seeding alone isn't relied on to publish. If the change has already published, this
        // second call finds equal data and adds nothing, so the count below rises by one at most.
        seed(engine).publishWidgetData();
        ASSERT_EQ(f.widgets->writes.size(), before + (step.written ? 1 : 0));
        // Without a write, back() would still be the entry of an earlier step, so there is nothing
        // of this step to compare.
        if (!step.written) continue;
        const auto& write = f.widgets->writes.back();
        EXPECT_EQ(write.reload, step.reload);
        EXPECT_EQ(write.data, seed(engine).makeWidgetData());
        // Wrapped once more because the outer optional says whether anything was written and the
        // inner one holds what was written.
        EXPECT_EQ(seed(engine).writtenWidgetData(), std::optional<std::optional<WidgetData>>(write.data));
        // A reload moves both remembered snapshots to the same data. A plain write moves only the
        // written one, which is what lets later drift accumulate against the reloaded one.
        if (step.reload)
            EXPECT_EQ(seed(engine).reloadedWidgetData(), seed(engine).writtenWidgetData());
        else
            EXPECT_EQ(seed(engine).reloadedWidgetData(), reloadedBefore);
    }
}

// The services missing from a given order are appended in catalogue order, and the completed list
// is what gets compared with the current one. A call that completes to the same list therefore
// neither notifies nor writes.
TEST(WidgetPublishingTest, ServiceOrderIsCompletedAndPublishedOnlyWhenItChanges) {
    EngineFixture f;
    auto& engine = *f.engine;
    engine.startPublishingWidgetData();
    PropertyChangeCounter changes(engine);

    struct Case {
        std::string name;
        std::vector<UsageService> order;
        std::vector<UsageService> expected;
        bool changes;
    };
    const std::vector<UsageService> all = UsageService::allCases();
    // The cases build on each other: each starts from the order the previous one left. {kv, kv}
    // completes to eight entries, because the duplicate is kept and the other six services follow.
    // The empty order is no change in the first case but is one in the last, when it replaces that
    // list.
    const Case cases[] = {
        {"empty gives the catalogue order, which it already is", {}, all, false},
        {"stream first",
         {S::stream},
         {S::stream, S::workers, S::r2, S::d1, S::kv, S::durableObjects, S::browserRun},
         true},
        {"the same call again",
         {S::stream},
         {S::stream, S::workers, S::r2, S::d1, S::kv, S::durableObjects, S::browserRun},
         false},
        {"the completed form of the same order",
         {S::stream, S::workers, S::r2, S::d1, S::kv, S::durableObjects, S::browserRun},
         {S::stream, S::workers, S::r2, S::d1, S::kv, S::durableObjects, S::browserRun},
         false},
        {"a duplicate stays",
         {S::kv, S::kv},
         {S::kv, S::kv, S::workers, S::r2, S::d1, S::durableObjects, S::browserRun, S::stream},
         true},
        {"back to empty", {}, all, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter runs across all cases, so it is cleared to count only the call below.
        changes.reset();
        const auto writes = f.widgets->writes.size();
        engine.setServiceOrder(c.order);
        EXPECT_EQ(seed(engine).serviceOrder(), c.expected);
        EXPECT_EQ(changes.count(EngineProperty::serviceOrder), c.changes ? 1 : 0);
        EXPECT_EQ(f.widgets->writes.size(), writes + (c.changes ? 1 : 0));
        if (c.changes) {
            EXPECT_EQ(f.widgets->writes.back().data->serviceOrder, c.expected);
            EXPECT_TRUE(f.widgets->writes.back().reload) << "the order is visible";
        }
    }
}

// ---- The snapshot ---------------------------------------------------------------------------------

TEST(WidgetDataTest, WithoutACurrentAccountCarriesCountAndOrderOnly) {
    PublishingFixture f;
    auto& engine = *f.engine;
    // An order other than the catalogue's, so the comparison below can't pass on the default.
    engine.setServiceOrder({S::kv});

    // An id that matches no account gives the same snapshot as no current account. The count still
    // covers both seeded accounts, since it doesn't depend on which one is current.
    for (std::optional<std::string> current :
         {std::optional<std::string>{}, std::optional<std::string>{"gone"}}) {
        seedCurrentAccount(f, current);
        auto data = seed(engine).makeWidgetData();
        EXPECT_FALSE(data.account.has_value());
        EXPECT_EQ(data.monitoredAccountCount, 2);
        EXPECT_EQ(data.serviceOrder, seed(engine).serviceOrder());
    }
}

TEST(WidgetDataTest, AccountCarriesTheShownUsageAndItsFetchTime) {
    PublishingFixture f;
    auto& engine = *f.engine;
    const Date fetched = Date::fromUTC(2026, 1, 1, 8, 30, 0);
    // Nine items are stored out of display order and four remain. The second kv.reads, kv.writes,
    // r2.classA, workers.cpuTime and kv.unknownMetric each drop out for a different reason.
    seedUsage(f, "a1",
              usageOf({usageItem(S::workers, "requests", 10, 100000), usageItem(S::kv, "storage", 5, 1000),
                       usageItem(S::workers, "cpuTime", 3, 10),  // counted on Paid only
                       usageItem(S::kv, "reads", 1, 100000),
                       usageItem(S::kv, "reads", 2, 100000),  // a later duplicate is never shown
                       usageItem(S::d1, "rowsRead", 7, 1000), usageItem(S::kv, "writes", 3, 1000),
                       usageItem(S::r2, "classA", 1, 1000), usageItem(S::kv, "unknownMetric", 1, 10)},
                      fetched, WorkersPlan::free));
    // Hiding works on two levels: a whole service, or a single usage by its "service.metric" id.
    // Both are edited in the persisted settings directly, so they have to be applied before the
    // snapshot is built.
    seed(engine).persisted().hiddenServices = {S::r2};
    seed(engine).persisted().hiddenUsages = {"kv.writes"};
    seed(engine).applyPersistedSettings();
    engine.setServiceOrder({S::kv, S::workers});

    auto data = seed(engine).makeWidgetData();
    ASSERT_TRUE(data.account.has_value());
    EXPECT_EQ(data.account->id, "a1");
    EXPECT_EQ(data.account->name, "Account One");
    EXPECT_FALSE(data.account->needsReauthorization);
    // kv first, its metrics in catalogue order; then workers; d1 after them.
    EXPECT_THAT(ids(data.account->usage),
                ElementsAre("kv.reads", "kv.storage", "workers.requests", "d1.rowsRead"));
    EXPECT_EQ(data.account->usage.front().used, 1) << "the first stored item of an id";
    EXPECT_EQ(data.account->usageFetchedAt, fetched);

    // On Paid the same stored items show CPU time, and nothing else changes.
    auto paid = engine.usageByAccount().at("a1");
    paid.plan = WorkersPlan::paid;
    seedUsage(f, "a1", paid);
    EXPECT_THAT(ids(seed(engine).makeWidgetData().account->usage),
                ElementsAre("kv.reads", "kv.storage", "workers.requests", "workers.cpuTime", "d1.rowsRead"));
}

// Missing usage still yields an account, with an empty list and no fetch time. That differs from
// having no current account, where the account itself is absent.
TEST(WidgetDataTest, AccountWithoutStoredUsageHasNoItemsAndNoFetchTime) {
    PublishingFixture f;
    seedCurrentAccount(f, "a2");
    auto data = seed(f.engine).makeWidgetData();
    ASSERT_TRUE(data.account.has_value());
    EXPECT_THAT(data.account->usage, IsEmpty());
    EXPECT_FALSE(data.account->usageFetchedAt.has_value());
}

// The users reaching an account are its owner and the further ids listed with it. One active user
// among them is enough to clear the flag, and so is an id that no signed-in user has: u1 needing
// it plus an unknown u9 gives false.
TEST(WidgetDataTest, NeedsReauthorizationOnlyWhenEveryUserReachingTheAccountDoes) {
    using St = User::Status;
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, St>> users;  // signed-in users
        Account account;
        bool expected;
    };
    const Case cases[] = {
        {"owner active", {{"u1", St::active}}, {"a1", "A", "u1", {}}, false},
        {"owner needs it", {{"u1", St::needsReauthorization}}, {"a1", "A", "u1", {}}, true},
        {"owner needs it, another user active",
         {{"u1", St::needsReauthorization}, {"u2", St::active}},
         {"a1", "A", "u1", {"u2"}},
         false},
        {"every user needs it",
         {{"u1", St::needsReauthorization}, {"u2", St::needsReauthorization}},
         {"a1", "A", "u1", {"u2"}},
         true},
        {"owner unknown", {{"u2", St::needsReauthorization}}, {"a1", "A", "u1", {"u2"}}, false},
        {"a later user unknown", {{"u1", St::needsReauthorization}}, {"a1", "A", "u1", {"u9"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, so users seeded for one can't reach the account of the next.
        EngineFixture f;
        for (const auto& [id, status] : c.users) seedUser(f, id, withStatus(status));
        seedAccount(f, c.account);
        seedCurrentAccount(f, c.account.id);
        auto data = seed(f.engine).makeWidgetData();
        ASSERT_TRUE(data.account.has_value());
        EXPECT_EQ(data.account->needsReauthorization, c.expected);
    }
}

TEST(WidgetPublishingTest, LosingTheLastUsableUserReloadsTheWidget) {
    PublishingFixture f;
    auto& engine = *f.engine;
    engine.startPublishingWidgetData();

    // u1 is the only user of a1, so the active u2 doesn't help. The status is edited in the seed's
    // own map and reaches the engine through the sync, which must come before publishing.
    seed(f.engine).userStatus()["u1"] = User::Status::needsReauthorization;
    syncSeededUsers(f);
    seed(engine).publishWidgetData();

    // One write from the start and one from this change. The usage stayed the same, so the reload
    // comes from the re-authorization flag alone.
    ASSERT_EQ(f.widgets->writes.size(), 2u);
    EXPECT_TRUE(f.widgets->writes.back().reload);
    EXPECT_TRUE(f.widgets->writes.back().data->account->needsReauthorization);
}

}  // namespace
}  // namespace tolvik::testing
