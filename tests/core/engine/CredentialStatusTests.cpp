// Credential status of the signed-in users and the re-authorization notice.

#include <gtest/gtest.h>

#include "TolvikCore/Support/Log.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"

namespace tolvik::testing {
namespace {

User::Status statusOf(EngineFixture& f, const std::string& id) {
    auto user = f.engine->user(id);
    EXPECT_TRUE(user) << id;
    return user ? user->status : User::Status::active;
}

TEST(ReauthorizationNoticeTest, IsPostedOncePerExpiry) {
    EngineFixture f;
    seedUser(f, "u1", {.email = "one@example.com"});

    f.run(seed(f.engine).markNeedsReauthorization("u1"));
    f.run(seed(f.engine).markNeedsReauthorization("u1"));

    const auto posted = f.notifications->posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], EngineNotification("credential-u1", "credentials", "Sign-in expired",
                                            "Re-authorize one@example.com to keep monitoring its Accounts.",
                                            NotificationTarget::user("u1")));
    EXPECT_EQ(statusOf(f, "u1"), User::Status::needsReauthorization);
    EXPECT_EQ(f.state->stored()->reauthorizationNotified, std::set<std::string>{"u1"});

    // Active in between: the next expiry is announced again.
    seed(f.engine).markActive("u1");
    f.run(seed(f.engine).markNeedsReauthorization("u1"));
    EXPECT_EQ(f.notifications->posted().size(), 2u);
}

TEST(ReauthorizationNoticeTest, IsRecordedButNotPostedWhileNotificationsAreOff) {
    EngineFixture f;
    seedUser(f, "u1");
    seed(f.engine).persisted().notificationsEnabled = false;

    f.run(seed(f.engine).markNeedsReauthorization("u1"));
    EXPECT_TRUE(f.notifications->posted().empty());
    EXPECT_TRUE(seed(f.engine).persisted().reauthorizationNotified.contains("u1"));

    // Switched on later, still failing (also after a restart, which forgets
    // the status but keeps the flag): no notice for this expiry.
    seed(f.engine).persisted().notificationsEnabled = true;
    seed(f.engine).userStatus().clear();
    f.run(seed(f.engine).markNeedsReauthorization("u1"));
    EXPECT_TRUE(f.notifications->posted().empty());
    EXPECT_EQ(statusOf(f, "u1"), User::Status::needsReauthorization);
}

TEST(ReauthorizationNoticeTest, NamesAUserWithoutEmailByItsId) {
    EngineFixture f;
    seedUser(f, "u1", {.noEmail = true});
    f.run(seed(f.engine).markNeedsReauthorization("u1"));
    ASSERT_EQ(f.notifications->posted().size(), 1u);
    EXPECT_EQ(f.notifications->posted()[0].body, "Re-authorize u1 to keep monitoring its Accounts.");
}

TEST(ReauthorizationNoticeTest, AnUnknownUserChangesNothing) {
    EngineFixture f;
    seedUser(f, "u1");
    ScopedLogCapture log;
    f.run(seed(f.engine).markNeedsReauthorization("gone"));
    EXPECT_TRUE(f.notifications->posted().empty());
    EXPECT_TRUE(seed(f.engine).userStatus().empty());
    EXPECT_EQ(f.state->saveCount, 0u);
    EXPECT_TRUE(log.entries().empty());
}

TEST(ReauthorizationNoticeTest, IsLoggedWithTheUserId) {
    EngineFixture f;
    seedUser(f, "u1");
    ScopedLogCapture log;
    f.run(seed(f.engine).markNeedsReauthorization("u1"));
    EXPECT_TRUE(log.contains("User u1 needs to re-authorize"));
}

TEST(MarkActiveTest, ChangesOnlyWhatItMust) {
    struct Case {
        const char* name;
        std::optional<User::Status> recorded;
        bool notified;
        bool rebuilds;
        std::size_t saves;
    };
    const Case cases[] = {
        {"already active", User::Status::active, false, false, 0},
        {"no recorded status", std::nullopt, false, true, 0},
        {"needed re-authorization and was notified", User::Status::needsReauthorization, true, true, 1},
        {"needed re-authorization, not notified", User::Status::needsReauthorization, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        seedUser(f, "u1");
        if (c.recorded) seed(f.engine).userStatus()["u1"] = *c.recorded;
        if (c.notified) seed(f.engine).persisted().reauthorizationNotified.insert("u1");
        // A stale user list shows whether the list was rebuilt.
        seed(f.engine).assign<EngineProperty::users>(std::vector<User>{});

        seed(f.engine).markActive("u1");

        EXPECT_EQ(seed(f.engine).userStatus().at("u1"), User::Status::active);
        EXPECT_FALSE(seed(f.engine).persisted().reauthorizationNotified.contains("u1"));
        EXPECT_EQ(f.state->saveCount, c.saves);
        EXPECT_EQ(f.engine->users().size(), c.rebuilds ? 1u : 0u);
        if (c.rebuilds) {
            EXPECT_EQ(statusOf(f, "u1"), User::Status::active);
        }
    }
}

TEST(MarkActiveTest, IgnoresAUserThatIsNoLongerStored) {
    EngineFixture f;
    seed(f.engine).markActive("gone");
    EXPECT_TRUE(seed(f.engine).userStatus().empty());
    EXPECT_TRUE(f.engine->users().empty());
}

TEST(UsersNeedingReauthorizationTest, FollowsTheStoredOrder) {
    EngineFixture f;
    for (const char* id : {"u1", "u2", "u3"}) seedUser(f, id);
    f.run(seed(f.engine).markNeedsReauthorization("u3"));
    f.run(seed(f.engine).markNeedsReauthorization("u1"));

    std::vector<std::string> ids;
    for (const auto& user : f.engine->usersNeedingReauthorization()) ids.push_back(user.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"u1", "u3"}));
    std::vector<std::string> all;
    for (const auto& user : f.engine->users()) all.push_back(user.id);
    EXPECT_EQ(all, (std::vector<std::string>{"u1", "u2", "u3"}));
}

}  // namespace
}  // namespace tolvik::testing
