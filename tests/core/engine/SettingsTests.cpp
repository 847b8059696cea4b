// Engine settings and muting: the persisted state is the source, saved whole by
// every setter, and the observable mirrors follow it without waking observers
// for unchanged values.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/PropertyChangeCounter.h"

namespace tolvik::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Only the two fields that make up a Worker's id are set, because muting looks at nothing else.
Worker workerNamed(std::string accountID, std::string name) {
    Worker worker;
    worker.accountID = std::move(accountID);
    worker.name = std::move(name);
    return worker;
}

// The mirrors must equal what the store holds after every setter.
void expectMirrorsMatchStore(const EngineFixture& f) {
    auto stored = f.state->stored();
    // A failed ASSERT leaves only this helper, not the calling test. It is still needed, because
    // the lines below read the stored value.
    ASSERT_TRUE(stored.has_value()) << "nothing was saved";
    // First the store is compared with the persisted state as a whole, then each mirror with its
    // stored field. A new setting with a mirror needs its own line here, as the whole comparison
    // does not cover the mirrors.
    EXPECT_EQ(*stored, seed(f.engine).persisted());
    const auto& engine = *f.engine;
    EXPECT_EQ(seed(f.engine).mutedWorkerIDs(), stored->mutedWorkers);
    EXPECT_EQ(seed(f.engine).mutedAccountIDs(), stored->mutedAccounts);
    EXPECT_EQ(engine.notificationsEnabled(), stored->notificationsEnabled);
    EXPECT_EQ(seed(f.engine).chosenPlans(), stored->chosenPlans);
    EXPECT_EQ(engine.paidUntil(), stored->paidUntil);
    EXPECT_EQ(engine.hiddenServices(), stored->hiddenServices);
    EXPECT_EQ(engine.hiddenUsages(), stored->hiddenUsages);
    EXPECT_EQ(engine.mcpEnabled(), stored->mcpEnabled);
    EXPECT_EQ(engine.raycastEnabled(), stored->raycastEnabled);
    EXPECT_EQ(engine.mcpPort(), stored->mcpPort);
}

// The account's mute is looked up when asked and is not copied to its Workers. That is why api
// counts as muted while its own mute stays off, and why lifting the account's mute is enough to
// free it again.
TEST(MutingTest, AccountMuteCoversItsWorkersWithoutMutingThemOneByOne) {
    EngineFixture f;
    auto& engine = *f.engine;
    const Worker api = workerNamed("a1", "api");
    const Worker other = workerNamed("a2", "api");

    engine.setMutedAccount(true, "a1");

    EXPECT_TRUE(engine.isMutedAccount("a1"));
    EXPECT_TRUE(engine.isWorkerOrItsAccountMuted(api));
    EXPECT_FALSE(engine.isMutedWorker(api.id()));
    EXPECT_FALSE(engine.isWorkerOrItsAccountMuted(other)) << "a Worker of the same name in another account";
    expectMirrorsMatchStore(f);

    // Unmuting the Worker itself cannot lift the account's mute.
    engine.setMutedWorker(false, api.id());
    EXPECT_TRUE(engine.isWorkerOrItsAccountMuted(api));

    engine.setMutedAccount(false, "a1");
    EXPECT_FALSE(engine.isWorkerOrItsAccountMuted(api));
    expectMirrorsMatchStore(f);
}

// The slash keeps the two parts apart: account "a" with the name "1/api" gives "a/1/api", which is
// not the muted "a1/api". Joined without it, both would read the same.
TEST(MutingTest, WorkerMuteKeyIsAccountSlashName) {
    EngineFixture f;
    auto& engine = *f.engine;
    engine.setMutedWorker(true, "a1/api");

    EXPECT_TRUE(engine.isWorkerOrItsAccountMuted(workerNamed("a1", "api")));
    EXPECT_FALSE(engine.isWorkerOrItsAccountMuted(workerNamed("a1", "api2")));
    EXPECT_FALSE(engine.isWorkerOrItsAccountMuted(workerNamed("a", "1/api")))
        << "another account, same joined text";
    EXPECT_THAT(f.state->stored()->mutedWorkers, ElementsAre("a1/api"));
}

// Mutes form a set and are not counted, so a single unmute undoes two mutes. Saving does not
// depend on a change: three calls give three saves.
TEST(MutingTest, MutingTwiceThenUnmutingOnceLeavesItUnmutedAndEverySetterSaves) {
    EngineFixture f;
    auto& engine = *f.engine;

    engine.setMutedWorker(true, "a1/api");
    engine.setMutedWorker(true, "a1/api");
    EXPECT_EQ(f.state->saveCount, 2u) << "a repeated mute still saves";
    engine.setMutedWorker(false, "a1/api");

    EXPECT_FALSE(engine.isMutedWorker("a1/api"));
    EXPECT_EQ(f.state->saveCount, 3u);
    expectMirrorsMatchStore(f);
}

// The setters do not check an id against the known accounts or Workers, so a mute can outlive the
// thing it was set for.
TEST(MutingTest, AnyTextCanBeMutedAndStaysMutedWhenNothingHasThatID) {
    EngineFixture f;
    f.engine->setMutedAccount(true, "no-such-account");
    f.engine->setMutedWorker(true, "");
    EXPECT_TRUE(f.engine->isMutedAccount("no-such-account"));
    EXPECT_TRUE(f.engine->isMutedWorker(""));
    expectMirrorsMatchStore(f);
}

TEST(NotificationSwitchTest, SwitchesThroughThePersistedStateAndTellsOnlyOnChange) {
    EngineFixture f;
    auto& engine = *f.engine;
    seed(engine)
        .applyPersistedSettings();  // as start does: the default state hides services the fresh engine shows
    // Created after the settings were applied. A setter applies all settings and not just its own,
    // so the first call would otherwise also tell of the hidden services and the count below would
    // not match.
    PropertyChangeCounter changes(engine);

    engine.setNotificationsEnabled(false);
    EXPECT_FALSE(engine.notificationsEnabled());
    EXPECT_FALSE(f.state->stored()->notificationsEnabled);
    EXPECT_EQ(changes.all(), (std::map<EngineProperty, int>{{EngineProperty::notificationsEnabled, 1}}));

    changes.reset();
    engine.setNotificationsEnabled(false);
    // The save happens on every call, while the observers are told only when the value differs.
    // The two are checked apart because the setter treats them differently.
    EXPECT_EQ(f.state->saveCount, 2u) << "the same value is saved again";
    EXPECT_THAT(changes.all(), IsEmpty());
    expectMirrorsMatchStore(f);
}

// Each setting is given a value unlike the one the fresh engine has, so each mirror has to change
// and be told exactly once.
TEST(ApplyPersistedSettingsTest, CopiesEverySettingAndTellsEachChangedPropertyOnce) {
    EngineFixture f;
    auto& engine = *f.engine;
    PropertyChangeCounter changes(engine);

    // A reference to the persisted state itself. Writing through it neither saves nor tells
    // observers, so the effects checked below come from the apply call.
    auto& p = seed(engine).persisted();
    p.mutedWorkers = {"a1/api"};
    p.mutedAccounts = {"a2"};
    p.notificationsEnabled = false;
    p.chosenPlans = {{"a1", WorkersPlan::paid}};
    p.paidUntil = {{"a1", Date::fromUTC(2026, 3, 1)}};
    p.hiddenServices = {UsageService::kv};
    p.hiddenUsages = {"d1.rowsRead"};
    p.mcpEnabled = true;
    p.raycastEnabled = true;
    p.mcpPort = 5000;
    p.currentAccountID = "a1";  // not a setting: stays with its own operations
    // Unseen failures are persisted too but are not a setting, so applying must leave the engine's
    // own set empty.
    p.unseenFailures = {"build-1"};

    seed(engine).applyPersistedSettings();

    EXPECT_EQ(seed(engine).mutedWorkerIDs(), p.mutedWorkers);
    EXPECT_EQ(seed(engine).mutedAccountIDs(), p.mutedAccounts);
    EXPECT_FALSE(engine.notificationsEnabled());
    EXPECT_EQ(seed(engine).chosenPlans(), p.chosenPlans);
    EXPECT_EQ(engine.paidUntil(), p.paidUntil);
    EXPECT_EQ(engine.hiddenServices(), p.hiddenServices);
    EXPECT_EQ(engine.hiddenUsages(), p.hiddenUsages);
    EXPECT_TRUE(engine.mcpEnabled());
    EXPECT_TRUE(engine.raycastEnabled());
    EXPECT_EQ(engine.mcpPort(), 5000);
    EXPECT_FALSE(engine.currentAccountID().has_value());
    EXPECT_THAT(seed(engine).unseenFailures(), IsEmpty());
    EXPECT_EQ(f.state->saveCount, 0u) << "applying is not saving";

    // The maps are compared whole, so telling a property that is not listed fails the test just as
    // a missing or repeated one does.
    const std::map<EngineProperty, int> expected{
        {EngineProperty::mutedWorkerIDs, 1},
        {EngineProperty::mutedAccountIDs, 1},
        {EngineProperty::hiddenServices, 1},
        {EngineProperty::hiddenUsages, 1},
        {EngineProperty::chosenPlans, 1},
        {EngineProperty::paidUntil, 1},
        {EngineProperty::notificationsEnabled, 1},
        {EngineProperty::mcpEnabled, 1},
        {EngineProperty::mcpPort, 1},
        {EngineProperty::raycastEnabled, 1},
    };
    EXPECT_EQ(changes.all(), expected);

    // The second call finds every mirror equal to its setting. Each one has to be compared before
    // it is assigned for this to stay silent.
    changes.reset();
    seed(engine).applyPersistedSettings();
    EXPECT_THAT(changes.all(), IsEmpty()) << "unchanged settings wake nobody";
}

// The widget data is written once when publishing starts, and that write is the baseline. Neither
// applying the settings nor unmuting a Worker that was not muted may add another.
TEST(ApplyPersistedSettingsTest, UnchangedSettingsDoNotRewriteTheWidgetData) {
    EngineFixture f;
    f.engine->startPublishingWidgetData();
    ASSERT_EQ(f.widgets->writes.size(), 1u);

    seed(f.engine).applyPersistedSettings();
    f.engine->setMutedWorker(false, "never-muted");
    EXPECT_EQ(f.widgets->writes.size(), 1u);
}

}  // namespace
}  // namespace tolvik::testing
