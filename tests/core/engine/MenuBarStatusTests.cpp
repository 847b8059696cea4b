// The menu-bar status flags, the news the Deployments tab clears, and the
// property list through which observers follow the computed status.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/PropertyChangeCounter.h"
#include "support/UsageItemSeeds.h"

namespace tolvik::testing {
namespace {

using ::testing::IsEmpty;
using S = UsageService;

// Only the status is set. The other options keep their SeedUserOptions defaults, so a user seeded
// this way differs from a default one in this field alone.
SeedUserOptions withStatus(User::Status status) {
    SeedUserOptions options;
    options.status = status;
    return options;
}

SeedUserOptions needingReauthorization() {
    return withStatus(User::Status::needsReauthorization);
}

// Builds and deployments from these helpers share one creation date, so cases differ only in id,
// status and place in the history, and no result can depend on how old an entry is.
Build buildWith(std::string id, Build::Status status) {
    Build build;
    build.id = std::move(id);
    build.status = status;
    build.createdOn = Date::fromUTC(2026, 1, 1);
    return build;
}

Deployment deploymentWith(std::string id) {
    Deployment deployment;
    deployment.id = std::move(id);
    deployment.createdOn = Date::fromUTC(2026, 1, 1);
    return deployment;
}

Worker workerWith(std::string accountID, std::string name, std::vector<Activity> history) {
    Worker worker;
    worker.accountID = std::move(accountID);
    worker.name = std::move(name);
    worker.history = std::move(history);
    return worker;
}

// Replaces the whole Worker list of one account and leaves the other accounts alone, so a test can
// call it once per account. The write goes through mutate on the property, which is how the
// counter in the inputs test gets to hear of a build that starts.
void seedWorkers(EngineFixture& f, const std::string& accountID, std::vector<Worker> workers) {
    seed(f.engine).mutate<EngineProperty::workersByAccount>(
        [&](auto& byAccount) { byAccount[accountID] = std::move(workers); });
}

// A default MenuBarStatus stands for "nothing to show". Comparing the whole value covers all flags
// at once, and later tests use the same value as their quiet baseline.
TEST(MenuBarStatusTest, AFreshEngineRaisesNoFlag) {
    EngineFixture f;
    EXPECT_EQ(f.engine->menuBarStatus(), MenuBarStatus{});
}

// An item warns from 80 % of its quota upwards: 80 of 100 does, 79.9 of 100 does not. An item
// without a quota, with a quota of 0, billed beyond its quota, or hidden by the user stays quiet
// however high its usage is.
TEST(MenuBarStatusTest, UsageWarningFlagsByItem) {
    struct Case {
        std::string name;
        UsageItem item;
        bool warns;
    };
    // The same 90 of 100 that would otherwise warn is silenced once by its service and once by its
    // usage id. The last case has small numbers on purpose: 9 of 10 is 90 %, so the ratio decides
    // and not the amount.
    const Case cases[] = {
        {"exactly 80 %", usageItem(S::kv, "writes", 80, 100), true},
        {"79.9 %", usageItem(S::kv, "writes", 79.9, 100), false},
        {"150 %", usageItem(S::kv, "writes", 150, 100), true},
        {"no quota", usageItem(S::kv, "writes", 5000, std::nullopt), false},
        {"quota 0", usageItem(S::kv, "writes", 5000, 0), false},
        {"billed beyond quota at 300 %", usageItem(S::kv, "writes", 300, 100, true), false},
        {"billed beyond quota at 80 %", usageItem(S::kv, "writes", 80, 100, true), false},
        {"hidden service", usageItem(S::stream, "storage", 90, 100), false},
        {"hidden usage id", usageItem(S::d1, "rowsRead", 90, 100), false},
        {"counted on Paid only, stored on a Free account", usageItem(S::workers, "cpuTime", 9, 10), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixture per case keeps the usage and settings of one case from raising or hiding the
        // flag in the next.
        EngineFixture f;
        // Both hiding rules are in force in every case, so the cases that warn also show that
        // hiding one service or usage does not silence the others. A usage is hidden by its
        // service and item name joined with a dot.
        seed(f.engine).persisted().hiddenServices = {S::stream};
        seed(f.engine).persisted().hiddenUsages = {"d1.rowsRead"};
        // Writing to the persisted state alone does not reach the engine's own copies of the
        // settings. Without this call the two hidden cases would warn.
        seed(f.engine).applyPersistedSettings();
        // Usage of an account no Worker is known of, and not in the account list either.
        seedUsage(f, "a1", usageOf({usageItem(S::r2, "classA", 1, 100), c.item}));
        // The usage holds a harmless item at 1 % ahead of the one under test, so a check that
        // stopped at the first item would miss the warning.
        EXPECT_EQ(f.engine->menuBarStatus().hasUsageWarning, c.warns);
        // The check for a single account must agree with the overall flag, since a1 is the only
        // account with usage here. A lookup with at() throws if the seeding did not file the usage
        // under a1.
        EXPECT_EQ(f.engine->hasUsageWarning("a1", f.engine->usageByAccount().at("a1")), c.warns);
    }
}

// Both accounts are at 150 %, so only the mute can explain the difference: a1 alone gives no
// warning, and adding a2 raises the flag again while a1 stays muted.
TEST(MenuBarStatusTest, AMutedAccountNeverWarnsButAnotherAccountStill) {
    EngineFixture f;
    auto& engine = *f.engine;
    seedUsage(f, "a1", usageOf({usageItem(S::workers, "requests", 150, 100)}));
    engine.setMutedAccount(true, "a1");
    EXPECT_FALSE(engine.menuBarStatus().hasUsageWarning);

    seedUsage(f, "a2", usageOf({usageItem(S::workers, "requests", 150, 100)}));
    EXPECT_TRUE(engine.menuBarStatus().hasUsageWarning);

    engine.setMutedWorker(true, "a2/api");  // a Worker's mute does not touch usage
    EXPECT_TRUE(engine.menuBarStatus().hasUsageWarning);
}

// Mutes silence usage warnings but not the building flag: the history under test belongs to the
// muted Worker a2/api, and its unfinished builds must still count.
TEST(MenuBarStatusTest, BuildingCountsQueuedAndBuildingBuildsOfEveryWorkerMutedOrNot) {
    struct Case {
        std::string name;
        std::vector<Activity> history;
        bool building;
    };
    // In the first case the queued build is the second entry, so looking only at the newest
    // activity would miss it. The third case runs through the four finished statuses to show that
    // none of them counts as building.
    const Case cases[] = {
        {"queued, behind a newer deployment",
         {deploymentWith("d1"), buildWith("b1", Build::Status::queued)},
         true},
        {"building", {buildWith("b1", Build::Status::building)}, true},
        {"only finished builds and deployments",
         {buildWith("b1", Build::Status::succeeded), buildWith("b2", Build::Status::failed),
          buildWith("b3", Build::Status::cancelled), buildWith("b4", Build::Status::skipped),
          deploymentWith("d1")},
         false},
        {"no history", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        f.engine->setMutedAccount(true, "a1");
        f.engine->setMutedWorker(true, "a2/api");
        seedWorkers(f, "a1", {workerWith("a1", "web", {})});
        // The Worker with the history comes last, after an account and a Worker with nothing going
        // on, so the search has to go through all accounts and all their Workers.
        seedWorkers(f, "a2", {workerWith("a2", "idle", {}), workerWith("a2", "api", c.history)});
        EXPECT_EQ(f.engine->menuBarStatus().isBuilding, c.building);
    }
}

// The flag follows the status of each user, not the ownership of accounts: u2 needs to sign in
// again and raises it although the only account belongs to u1.
TEST(MenuBarStatusTest, CredentialWarningForAnyUserNeedingReauthorizationEvenWithoutAccounts) {
    EngineFixture f;
    seedUser(f, "u1");
    seedUser(f, "u2", needingReauthorization());
    seedAccount(f, {"a1", "A", "u1", {"u2"}});  // u1 owns everything u2 reaches
    EXPECT_TRUE(f.engine->menuBarStatus().hasCredentialWarning);

    // With the status entries gone there is no user left who needs reauthorization, so the flag
    // must fall. It is worked out from the current state and does not stick once raised.
    seed(f.engine).userStatus().clear();
    syncSeededUsers(f);
    EXPECT_FALSE(f.engine->menuBarStatus().hasCredentialWarning);
}

// The expected value grows by one flag per step and is compared whole. This also catches a flag
// raised by the wrong input, and shows that the completion flag joins the failure flag instead of
// replacing it.
TEST(MenuBarStatusTest, UnseenFailureAndCompletionFollowTheirState) {
    EngineFixture f;
    auto& engine = *f.engine;
    seed(engine).assign<EngineProperty::unseenFailures>(std::set<std::string>{"build-1"});
    MenuBarStatus expected;
    expected.hasUnseenFailure = true;
    EXPECT_EQ(engine.menuBarStatus(), expected);

    seed(engine).assign<EngineProperty::attention>(AttentionArea::deployments);
    expected.hasUnseenCompletion = true;
    EXPECT_EQ(engine.menuBarStatus(), expected);
}

// Opening the tab with nothing new must cost nothing, so the call has to check for news before it
// writes. An unconditional reset would show up here as a save.
TEST(MarkDeploymentsSeenTest, WithoutNewsWritesAndSavesNothing) {
    EngineFixture f;
    PropertyChangeCounter changes(*f.engine);
    f.engine->markDeploymentsSeen();
    EXPECT_EQ(f.state->saveCount, 0u);
    EXPECT_THAT(changes.all(), IsEmpty());
}

// One kind of news is enough to trigger the reset, which then covers both kinds with a single
// save. Observers hear only of the properties whose value really changed.
TEST(MarkDeploymentsSeenTest, EitherKindOfNewsClearsBothAndSavesOnce) {
    struct Case {
        std::string name;
        std::set<std::string> unseen;
        AttentionArea attention;
        // How often each property is expected to be told. A property that already had its quiet
        // value must be missing from the map, such as attention in the first case, which is at
        // usage from the start.
        std::map<EngineProperty, int> told;
    };
    const Case cases[] = {
        {"an unseen failure",
         {"build-1", "build-2"},
         AttentionArea::usage,
         {{EngineProperty::unseenFailures, 1}}},
        {"a finished build", {}, AttentionArea::deployments, {{EngineProperty::attention, 1}}},
        {"both",
         {"build-1"},
         AttentionArea::deployments,
         {{EngineProperty::unseenFailures, 1}, {EngineProperty::attention, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        auto& engine = *f.engine;
        // The news is seeded in both places it lives, the persisted state and the observable
        // properties, because the call has to clear both. Seeding just one would leave half of the
        // reset untested.
        seed(engine).persisted().unseenFailures = c.unseen;
        seed(engine).persisted().attention = c.attention;
        seed(engine).assign<EngineProperty::unseenFailures>(c.unseen);
        seed(engine).assign<EngineProperty::attention>(c.attention);
        // Created after the seeding, since the assignments above would otherwise be counted as
        // changes made by the call under test.
        PropertyChangeCounter changes(engine);

        engine.markDeploymentsSeen();

        EXPECT_THAT(seed(engine).unseenFailures(), IsEmpty());
        EXPECT_EQ(seed(engine).attention(), AttentionArea::usage);
        EXPECT_EQ(changes.all(), c.told);
        EXPECT_EQ(f.state->saveCount, 1u);
        // Reads back what was saved, not what the engine holds in memory. A save made before the
        // reset would still contain the old news and fail here.
        auto stored = f.state->stored();
        ASSERT_TRUE(stored.has_value());
        EXPECT_THAT(stored->unseenFailures, IsEmpty());
        EXPECT_EQ(stored->attention, AttentionArea::usage);
        EXPECT_EQ(engine.menuBarStatus(), MenuBarStatus{});
    }
}

// An observer that follows the status by subscribing to its inputs must hear
// of every change that moves a flag.
TEST(MenuBarStatusTest, EveryChangeThatMovesAFlagIsOneOfItsInputs) {
    struct Case {
        std::string name;
        // Runs against a prepared fixture that shows no flag, and must raise one by itself.
        std::function<void(EngineFixture&)> change;
    };
    // The last column of work is done by one action per way a flag can move. Quota is reached with
    // kv reads because kv writes are hidden in the fixture, and hiding goes by the single usage,
    // not the whole of kv.
    const Case cases[] = {
        {"a build starts",
         [](EngineFixture& f) {
             seedWorkers(f, "a1", {workerWith("a1", "api", {buildWith("b1", Build::Status::building)})});
         }},
        {"a failure is unseen",
         [](EngineFixture& f) {
             seed(f.engine).assign<EngineProperty::unseenFailures>(std::set<std::string>{"build-1"});
         }},
        {"usage reaches its quota",
         [](EngineFixture& f) { seedUsage(f, "a9", usageOf({usageItem(S::kv, "reads", 100, 100)})); }},
        {"the warning account is unmuted", [](EngineFixture& f) { f.engine->setMutedAccount(false, "a2"); }},
        {"the warning service is shown",
         [](EngineFixture& f) {
             seed(f.engine).persisted().hiddenServices.erase(S::d1);
             seed(f.engine).applyPersistedSettings();
         }},
        {"the warning usage is shown",
         [](EngineFixture& f) {
             seed(f.engine).persisted().hiddenUsages.clear();
             seed(f.engine).applyPersistedSettings();
         }},
        {"a user needs to sign in again",
         [](EngineFixture& f) { seedUser(f, "u9", needingReauthorization()); }},
        {"a build finished",
         [](EngineFixture& f) {
             seed(f.engine).assign<EngineProperty::attention>(AttentionArea::deployments);
         }},
    };
    const auto& inputs = menuBarStatusInputs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        // Warnings held back only by a mute or a hidden service or usage.
        seedUsage(f, "a2", usageOf({usageItem(S::workers, "requests", 95, 100)}));
        // Three accounts at 95 % are each held back by a different rule: a2 by its mute, a3 by the
        // hidden service d1, a4 by the hidden usage kv.writes. Lifting one rule therefore raises
        // the flag while the other two still hold.
        f.engine->setMutedAccount(true, "a2");
        seedUsage(f, "a3", usageOf({usageItem(S::d1, "rowsRead", 95, 100)}));
        seedUsage(f, "a4", usageOf({usageItem(S::kv, "writes", 95, 100)}));
        seed(f.engine).persisted().hiddenServices = {S::d1};
        seed(f.engine).persisted().hiddenUsages = {"kv.writes"};
        seed(f.engine).applyPersistedSettings();
        const MenuBarStatus before = f.engine->menuBarStatus();
        // The start must be quiet. If a warning were already showing, lifting a mute or unhiding a
        // usage would not move the flag and the case would prove nothing.
        ASSERT_EQ(before, MenuBarStatus{});
        PropertyChangeCounter changes(*f.engine);

        c.change(f);

        // Confirms that the change moved a flag before asking whether it was heard.
        ASSERT_NE(f.engine->menuBarStatus(), before);
        // One told property from the input list is enough, because an observer reads the whole
        // status again when it wakes. Changes to properties outside the list do not count.
        bool heard = false;
        for (const auto& [property, count] : changes.all()) {
            if (count > 0 && std::find(inputs.begin(), inputs.end(), property) != inputs.end()) heard = true;
        }
        EXPECT_TRUE(heard) << "an observer of the inputs missed this change";
    }
}

// Two statuses with one flag each, but different flags, must differ in value and in hash. The
// positional value also pins isBuilding as the first field, so reordering the fields breaks this
// test.
TEST(MenuBarStatusTest, EqualStatusesHashAlikeAndFieldsAreNotInterchangeable) {
    MenuBarStatus building;
    building.isBuilding = true;
    MenuBarStatus completion;
    completion.hasUnseenCompletion = true;
    std::hash<MenuBarStatus> hash;
    EXPECT_EQ(hash(building), hash(MenuBarStatus{true, false, false, false, false}));
    EXPECT_NE(building, completion);
    EXPECT_NE(hash(building), hash(completion));
}

}  // namespace
}  // namespace tolvik::testing
