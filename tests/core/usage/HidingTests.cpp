/*
 * Tests which usages count as hidden, how the setters save that choice, and what showing something
 * again does to the accounts. A test either edits the persisted settings through the seed and has
 * the engine apply them, or calls setHidden, and then compares the engine's sets with the stored
 * copy. Hiding works on two levels, a whole service or a single usage id, and either one is enough
 * to hide an item.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/usage/UsageRefreshFakes.h"
#include "support/EngineSeed.h"

namespace tolvik::testing {
namespace {

// Applying the settings in the constructor gives a test the default hidden sets from the start;
// the tests below rely on Stream and Browser Run being hidden already.
struct HidingFixture : EngineFixture {
    HidingFixture() { seed(engine).applyPersistedSettings(); }
};

TEST(Hiding, ServiceOnAPlanIsHiddenWhenNothingItCountsThereIsShown) {
    struct Case {
        const char* name;
        std::set<UsageService> services;
        std::set<std::string> usages;
        UsageService service;
        WorkersPlan plan;
        bool hidden;
    };
    const std::set<std::string> allKV{"kv.reads", "kv.writes", "kv.deletes", "kv.lists", "kv.storage"};
    // The fields are name, hidden services, hidden ids, service asked about, plan and expected
    // answer. With the same three Workers ids hidden, Free has nothing left to count and the
    // service is hidden, while Paid still has CPU time and the service stays visible.
    const Case cases[] = {
        {"shown by default", {}, {}, UsageService::kv, WorkersPlan::free, false},
        {"hidden by the user", {UsageService::kv}, {}, UsageService::kv, WorkersPlan::free, true},
        {"every metric hidden", {}, allKV, UsageService::kv, WorkersPlan::free, true},
        {"one metric left",
         {},
         {"kv.reads", "kv.writes", "kv.deletes", "kv.lists"},
         UsageService::kv,
         WorkersPlan::free,
         false},
        // Workers on Paid counts requests, CPU time and build minutes; on Free
        // requests, build minutes and observability events.
        {"Paid-only metric left on Free",
         {},
         {"workers.requests", "workers.buildMinutes", "workers.observabilityEvents"},
         UsageService::workers,
         WorkersPlan::free,
         true},
        {"Paid-only metric left on Paid",
         {},
         {"workers.requests", "workers.buildMinutes", "workers.observabilityEvents"},
         UsageService::workers,
         WorkersPlan::paid,
         false},
        {"hidden ids of another service", {}, allKV, UsageService::d1, WorkersPlan::free, false},
    };
    for (const Case& c : cases) {
        // A new fixture per case keeps the hidden sets of one case from leaking into the next.
        HidingFixture f;
        // The assignment replaces the default set rather than adding to it, so the case alone
        // decides which services are hidden.
        seed(f.engine).persisted().hiddenServices = c.services;
        seed(f.engine).persisted().hiddenUsages = c.usages;
        seed(f.engine).applyPersistedSettings();
        EXPECT_EQ(f.engine->isHidden(c.service, c.plan), c.hidden) << c.name;
    }
}

TEST(Hiding, ItemIsHiddenByItsServiceOrItsID) {
    HidingFixture f;
    const Date now = f.clock->now();
    UsageItem lists = usageItem(UsageService::kv, "lists", 1, 10, now);
    UsageItem reads = usageItem(UsageService::kv, "reads", 1, 10, now);
    UsageItem stream = usageItem(UsageService::stream, "storage", 1, 10, now);  // hidden by default
    // The id joins service and metric with a dot, so "kv.lists" matches the item built from kv and
    // "lists".
    f.engine->setHidden(true, "kv.lists");
    EXPECT_TRUE(f.engine->isHidden(lists));
    EXPECT_FALSE(f.engine->isHidden(reads));
    EXPECT_TRUE(f.engine->isHidden(stream));
    f.engine->setHidden(true, UsageService::kv);
    // The id "kv.reads" was never hidden; the item now disappears through its service.
    EXPECT_TRUE(f.engine->isHidden(reads));
}

TEST(Hiding, SettersSaveAndApplyThePersistedSets) {
    HidingFixture f;
    f.engine->setHidden(false, UsageService::stream);
    f.engine->setHidden(true, UsageService::kv);
    f.engine->setHidden(true, "d1.rowsRead");
    // Browser Run was not touched above, so it is here from the defaults: Stream was taken out and
    // KV put in.
    const std::set<UsageService> services{UsageService::browserRun, UsageService::kv};
    const std::set<std::string> usages{"d1.rowsRead"};
    EXPECT_EQ(f.engine->hiddenServices(), services);
    EXPECT_EQ(f.engine->hiddenUsages(), usages);
    ASSERT_TRUE(f.state->stored());
    EXPECT_EQ(f.state->stored()->hiddenServices, services);
    EXPECT_EQ(f.state->stored()->hiddenUsages, usages);

    f.engine->setHidden(false, "d1.rowsRead");
    EXPECT_TRUE(f.engine->hiddenUsages().empty());
    EXPECT_TRUE(f.state->stored()->hiddenUsages.empty());
}

TEST(Hiding, ShowingAgainMakesTheUsagesSilentForEveryCurrentAccount) {
    HidingFixture f;
    seedAccount(f, {"a1", "Account 1", "u1", {}});
    seedAccount(f, {"a2", "Account 2", "u1", {}});
    // Account a1 starts with an entry and a2 with none. This shows that ids are merged into an
    // existing set and that a missing set is created.
    seed(f.engine).observeSilently()["a1"] = {"kv.reads"};

    f.engine->setHidden(false, UsageService::browserRun);
    // Every catalogue metric, also the one Paid never counts.
    const std::set<std::string> browserRun{"browserRun.browserTime", "browserRun.crawlJobs"};
    std::set<std::string> a1 = browserRun;
    a1.insert("kv.reads");
    EXPECT_EQ(seed(f.engine).observeSilently().at("a1"), a1);
    EXPECT_EQ(seed(f.engine).observeSilently().at("a2"), browserRun);

    f.engine->setHidden(false, "kv.lists");
    EXPECT_TRUE(seed(f.engine).observeSilently().at("a2").contains("kv.lists"));

    // Hiding takes nothing out.
    f.engine->setHidden(true, UsageService::browserRun);
    // Three ids remain: two of Browser Run and "kv.lists".
    EXPECT_EQ(seed(f.engine).observeSilently().at("a2").size(), 3u);
}

TEST(Hiding, ShowingWithoutAccountsChangesOnlyTheHiddenSets) {
    HidingFixture f;
    f.engine->setHidden(false, UsageService::stream);
    f.engine->setHidden(false, "kv.reads");
    // The silent ids are kept per account, so without accounts there is nothing to record, and
    // showing an id that was not hidden is harmless.
    EXPECT_TRUE(seed(f.engine).observeSilently().empty());
    EXPECT_FALSE(f.engine->hiddenServices().contains(UsageService::stream));
}

}  // namespace
}  // namespace tolvik::testing
