// The engine object itself: construction, observation, the two look-ups.

#include <gtest/gtest.h>

#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"

namespace tolvik::testing {
namespace {

TEST(EngineObjectTest, ConstructionTouchesNoPort) {
    EngineFixture f;
    f.executor.runUntilIdle();
    EXPECT_TRUE(f.transport->requests().empty());
    EXPECT_EQ(f.credentials->loadCount, 0u);
    EXPECT_EQ(f.credentials->saveCount, 0u);
    EXPECT_EQ(f.state->loadCount, 0u);
    EXPECT_EQ(f.state->saveCount, 0u);
    EXPECT_TRUE(f.mcpTokens->saves.empty());
    EXPECT_TRUE(f.raycastTokens->saves.empty());
    EXPECT_TRUE(f.widgets->writes.empty());
    EXPECT_TRUE(f.notifications->posted().empty());
    EXPECT_TRUE(seed(f.engine).online());
    EXPECT_EQ(seed(f.engine).nextAccountsPoll(), Date::distantPast());
    EXPECT_TRUE(f.engine->hiddenServices().empty()) << "settings wait for start";
}

TEST(EngineObjectTest, EqualWritesTellNobodyAndInPlaceChangesAlwaysTell) {
    EngineFixture f;
    int accountChanges = 0;
    int mutedChanges = 0;
    int workerChanges = 0;
    auto accounts = f.engine->observe(EngineProperty::accounts, [&] { ++accountChanges; });
    auto muted = f.engine->observe(EngineProperty::mutedWorkerIDs, [&] { ++mutedChanges; });
    auto workers = f.engine->observe(EngineProperty::workersByAccount, [&] { ++workerChanges; });

    seed(f.engine).assign<EngineProperty::mutedWorkerIDs>(std::set<std::string>{"b", "a"});
    seed(f.engine).assign<EngineProperty::mutedWorkerIDs>(std::set<std::string>{"a", "b"});
    seedAccount(f, Account{"a1", "A", "u1", {}});
    seed(f.engine).assign<EngineProperty::accounts>(std::vector<Account>{{"a1", "A", "u1", {}}});
    seed(f.engine).mutate<EngineProperty::workersByAccount>([](auto& map) { map["a1"]; });
    seed(f.engine).mutate<EngineProperty::workersByAccount>([](auto& map) { map["a1"]; });

    EXPECT_EQ(mutedChanges, 1);
    EXPECT_EQ(accountChanges, 1);
    EXPECT_EQ(workerChanges, 2);
}

TEST(EngineObjectTest, LookUps) {
    EngineFixture f;
    seedUser(f, "u1");
    seedAccount(f, Account{"a1", "A", "u1", {}});
    EXPECT_EQ(f.engine->currentAccount(), std::nullopt);
    seedCurrentAccount(f, "a1");
    ASSERT_TRUE(f.engine->currentAccount());
    EXPECT_EQ(f.engine->currentAccount()->name, "A");
    seedCurrentAccount(f, "a-gone");
    EXPECT_EQ(f.engine->currentAccount(), std::nullopt);

    ASSERT_TRUE(f.engine->user("u1"));
    EXPECT_EQ(f.engine->user("u1")->email, "u1@example.com");
    EXPECT_EQ(f.engine->user("u2"), std::nullopt);
}

}  // namespace
}  // namespace tolvik::testing
