// Request budget per access token, rate-limit backoff per user, and the user
// that serves an account's requests.

#include <gtest/gtest.h>

#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/TaskFailure.h"

namespace tolvik::testing {
namespace {

// Records `count` requests made with `token` at the clock's current time.
void recordRequests(EngineFixture& f, const std::string& token, int count) {
    // The budget is counted per access token, so the bearer header decides whose share is used up.
    // Requests go straight into the log and nothing is sent.
    HTTPRequest request("GET", *Url::parse(EngineFixture::apiURL("user")),
                        {{"Authorization", "Bearer " + token}});
    // The whole batch carries one time stamp and therefore leaves the window at one moment.
    for (int i = 0; i < count; ++i) seed(f.engine).requestLog()->record(request, f.clock->now());
}

TEST(RequestBudgetTest, AllowsAtMost1200RequestsPerToken) {
    struct Case {
        int sent;
        int asked;
        bool granted;
    };
    // Granted while sent plus asked stays within 1200: 1199 + 1 just fits and 1199 + 2 does not.
    // Asking for nothing is granted even when the budget is used up.
    const Case cases[] = {
        {1199, 1, true},  {1199, 2, false}, {1200, 0, true},
        {1200, 1, false}, {0, 1200, true},  {0, 1201, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sent << " sent, " << c.asked << " asked");
        // A new fixture for each row, so that requests of earlier rows do not count.
        EngineFixture f;
        seedUser(f, "u1");
        recordRequests(f, "access-u1", c.sent);
        EXPECT_EQ(seed(f.engine).hasRequestBudget(c.asked, std::string("u1")), c.granted);
    }
}

TEST(RequestBudgetTest, CountsOnlyTheUsersCurrentTokenInsideTheWindow) {
    // At 200 s the log holds 600 + 600 requests for u1, which leaves no room. At 300 s the first
    // batch drops out and 600 remain, so 600 more fit and 601 do not. The 1200 requests of u2 must
    // not show up in either count.
    EngineFixture f;
    seedUser(f, "u1");
    seedUser(f, "u2");
    recordRequests(f, "access-u1", 600);
    f.executor.advance(200);
    recordRequests(f, "access-u1", 600);
    recordRequests(f, "access-u2", 1200);

    EXPECT_FALSE(seed(f.engine).hasRequestBudget(1, std::string("u1")));
    f.executor.advance(100);  // the first 600 are exactly 300 s old: outside
    EXPECT_TRUE(seed(f.engine).hasRequestBudget(600, std::string("u1")));
    EXPECT_FALSE(seed(f.engine).hasRequestBudget(601, std::string("u1")));

    // A renewed token starts from nothing, even after the old one was spent.
    seed(f.engine).storedUsers()[1].credential.accessToken = "renewed-u2";
    // Index 1 is u2, seeded second. Its 1200 requests are only 100 s old and still inside the
    // window, so the new token alone explains the grant.
    EXPECT_TRUE(seed(f.engine).hasRequestBudget(1200, std::string("u2")));
}

TEST(RequestBudgetTest, NoUserOrAnUnknownOneIsNotRestricted) {
    EngineFixture f;
    // 5000 is far above what one token may send, so a grant here means that no limit was applied.
    EXPECT_TRUE(seed(f.engine).hasRequestBudget(5000, std::nullopt));
    EXPECT_TRUE(seed(f.engine).hasRequestBudget(5000, std::string("nobody")));
}

TEST(RequestBudgetTest, ABackingOffUserHasNoBudgetAtAll) {
    EngineFixture f;
    seedUser(f, "u1");
    seedAccount(f, Account{"a1", "Account 1", "u1", {}});
    seed(f.engine).recordRateLimit("u1", std::nullopt);

    // Asking for zero requests passes even with a full log, so this refusal can only come from the
    // pause.
    EXPECT_FALSE(seed(f.engine).hasRequestBudget(0, std::string("u1")));
    EXPECT_EQ(f.engine->nextRequestDate("a1"), f.clock->now() + 30);
    f.executor.advance(30);  // an end equal to now is over
    EXPECT_TRUE(seed(f.engine).hasRequestBudget(0, std::string("u1")));
    EXPECT_FALSE(seed(f.engine).isBackingOff("u1"));
    EXPECT_EQ(f.engine->nextRequestDate("a1"), std::nullopt);
}

TEST(BackoffTest, DelaysDoubleFrom30To900AndRetryAfterIsTakenAsGiven) {
    EngineFixture f;
    seedUser(f, "u1");
    // Each step: the Retry-After of the 429 (nullopt: none) and the pause that follows.
    const std::vector<std::pair<std::optional<double>, double>> steps{
        {std::nullopt, 30},
        {std::nullopt, 60},
        {std::nullopt, 120},
        {std::nullopt, 240},
        {5, 5},
        {std::nullopt, 480},
        {std::nullopt, 900},
        {std::nullopt, 900},
        {3600, 3600},
        {std::nullopt, 900},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "step " << i);
        // Taken before the 429 is recorded, because the pause is measured from that moment.
        const Date now = f.clock->now();
        seed(f.engine).recordRateLimit("u1", steps[i].first);
        EXPECT_EQ(seed(f.engine).backoffUntil().at("u1"), now + steps[i].second);
        EXPECT_TRUE(seed(f.engine).isBackingOff("u1"));
        // Moves exactly to the end of the pause, which already counts as over, so each step begins
        // with a user who is free again.
        f.executor.advance(steps[i].second);
        EXPECT_FALSE(seed(f.engine).isBackingOff("u1"));
    }
}

TEST(BackoffTest, ANonPositiveRetryAfterHoldsNothingBack) {
    for (double retryAfter : {0.0, -5.0}) {
        EngineFixture f;
        seedUser(f, "u1");
        // The given value is used although it is no real delay; falling back to the usual 30 s
        // would make both checks below fail.
        seed(f.engine).recordRateLimit("u1", retryAfter);
        EXPECT_FALSE(seed(f.engine).isBackingOff("u1"));
        EXPECT_TRUE(seed(f.engine).hasRequestBudget(1, std::string("u1")));
    }
}

TEST(BackoffTest, ExtremeRetryAfterValuesGiveAPauseThatIsWrittenAndReadBack) {
    struct Case {
        const char* header;
        bool backingOff;
    };
    // The first value is too small for a double and must act as no pause. The other two are valid
    // doubles but lie far beyond any usual date, and the resulting end must still be a date that
    // can be formatted and parsed.
    for (const Case c : {Case{"1e-400", false}, Case{"1e15", true}, Case{"1e308", true}}) {
        SCOPED_TRACE(c.header);
        EngineFixture f;
        seedUser(f, "u1");
        seedAccount(f, {"a1", "Account 1", "u1", {}});
        // The value arrives as a response header here, so reading the header is tested together
        // with the pause.
        f.transport->respond("GET", accountsPageURL(1),
                             ScriptedTransport::json(429, {}, {{"Retry-After", c.header}}));

        auto error = failureOf<CloudflareError>(f.executor, seed(f.engine).refreshUserAccounts("u1"));
        EXPECT_EQ(error.kind(), CloudflareError::Kind::rateLimited);
        EXPECT_EQ(seed(f.engine).isBackingOff("u1"), c.backingOff);
        auto pauseEnd = f.engine->nextRequestDate("a1");
        ASSERT_EQ(pauseEnd.has_value(), c.backingOff);
        // Without a pause there is no end date to write.
        if (!pauseEnd) continue;
        std::string written;
        ASSERT_NO_THROW(written = pauseEnd->iso8601(true));
        EXPECT_TRUE(Date::parseISO8601(written).has_value()) << written;
        EXPECT_NO_THROW((void)pauseEnd->utc());
    }
}

TEST(BackoffTest, ASuccessfulCallRestartsTheDoublingAt30) {
    EngineFixture f;
    seedUser(f, "u1");
    scriptAccounts(f, {});
    seed(f.engine).recordRateLimit("u1", std::nullopt);
    seed(f.engine).recordRateLimit("u1", std::nullopt);
    // Lets the pause run out first, so that the user may send the request that succeeds.
    f.executor.advance(60);

    f.run(seed(f.engine).refreshUserAccounts("u1"));
    seed(f.engine).recordRateLimit("u1", std::nullopt);

    // Without the success in between, a third 429 would pause for 120 s.
    EXPECT_EQ(seed(f.engine).backoffUntil().at("u1"), f.clock->now() + 30);
}

TEST(RequestUserTest, TheOwnerElseTheFirstOtherUserThatNeedsNoReauthorization) {
    struct Case {
        const char* name;
        std::vector<std::string> marked;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"owner", {}, "u1"},
        {"owner marked", {"u1"}, "u2"},
        {"owner and first other marked", {"u1", "u2"}, "u3"},
        {"everybody marked", {"u1", "u2", "u3"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        for (const char* id : {"u1", "u2", "u3"}) seedUser(f, id);
        // The order of the other users matters: u2 is tried before u3.
        seedAccount(f, Account{"a1", "Account 1", "u1", {"u2", "u3"}});
        for (const auto& id : c.marked) seed(f.engine).userStatus()[id] = User::Status::needsReauthorization;
        EXPECT_EQ(seed(f.engine).requestUser("a1"), c.expected);
    }
    EngineFixture f;
    EXPECT_EQ(seed(f.engine).requestUser("unknown"), std::nullopt);
}

TEST(NextRequestDateTest, TheOldestRequestLeavesTheWindowOrThePauseEnds) {
    EngineFixture f;
    seedUser(f, "u1");
    seedUser(f, "u2");
    seedAccount(f, Account{"a1", "Account 1", "u1", {}});
    seedAccount(f, Account{"a2", "Account 2", "u1", {"u2"}});
    // Kept because the wait is measured from the oldest logged request, not from the latest.
    const Date start = f.clock->now();
    recordRequests(f, "access-u1", 1);
    f.executor.advance(10);
    recordRequests(f, "access-u1", 1198);

    // 1 + 1198 requests leave one free place, so there is nothing to wait for.
    EXPECT_EQ(f.engine->nextRequestDate("a1"), std::nullopt) << "1199 sent";
    recordRequests(f, "access-u1", 1);
    // The oldest request was sent at the start, 10 s before the others, so the first place becomes
    // free at start + 300 and not 300 s from now.
    EXPECT_EQ(f.engine->nextRequestDate("a1"), start + 300) << "1200 sent";

    // This pause ends well after the window would free a place, 290 s from now, and the later end
    // is the one reported.
    seed(f.engine).recordRateLimit("u1", 3600);
    EXPECT_EQ(f.engine->nextRequestDate("a2"), f.clock->now() + 3600) << "every account u1 serves waits";
    // The pause belongs to u1, so it stops mattering as soon as another user serves the account.
    // No date can therefore mean two things: a2 may send at once through u2, while a1 has nobody
    // left to send for it.
    seed(f.engine).userStatus()["u1"] = User::Status::needsReauthorization;
    EXPECT_EQ(f.engine->nextRequestDate("a2"), std::nullopt) << "served by u2 now";
    EXPECT_EQ(f.engine->nextRequestDate("a1"), std::nullopt) << "nobody serves a1";
}

}  // namespace
}  // namespace tolvik::testing
