// The request log behind the budget, and the engine's hook that feeds it.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TolvikCore/Engine/RequestLog.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"

namespace tolvik::testing {
namespace {

// Also the time at which the fixture's clock starts, which the last test relies on when it expects
// a stamp of t0 + 5.
const Date t0 = Date::fromUTC(2026, 1, 1);

// Method and address are the same for all requests, so only the headers can make a difference to
// the log.
HTTPRequest requestWith(HTTPHeaders headers) {
    return HTTPRequest("GET", *Url::parse("https://api.test/client/v4/user"), std::move(headers));
}

// The key is the header's value with each "Bearer " taken out. The header name is matched by exact
// letter case, and a request without a key is left out of the log.
TEST(RequestLogTest, KeysRequestsByTheirExactAuthorizationHeader) {
    struct Case {
        const char* name;
        HTTPHeaders headers;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"bearer token", {{"Authorization", "Bearer abc"}}, "abc"},
        {"every \"Bearer \" is removed", {{"Authorization", "Bearer Bearer abc"}}, "abc"},
        {"no header", {}, std::nullopt},
        {"other letter case", {{"authorization", "Bearer abc"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestLog log(300);
        log.record(requestWith(c.headers), t0);
        EXPECT_EQ(RequestLog::tokenKey(requestWith(c.headers)), c.key);
        EXPECT_EQ(log.count("abc", t0), c.key ? 1 : 0);
    }
}

// A request counts while it is less than 300 s old. At t0 + 300 the first one drops out and two
// remain; at t0 + 350 the last one, from t0 + 50, is exactly 300 s old and the window is empty.
TEST(RequestLogTest, TheWindowExcludesItsStart) {
    RequestLog log(300);
    const auto request = requestWith({{"Authorization", "Bearer abc"}});
    log.record(request, t0);
    log.record(request, t0 + 0.1);
    log.record(request, t0 + 50);

    EXPECT_EQ(log.count("abc", t0 + 299.9), 3);
    EXPECT_EQ(log.oldest("abc", t0 + 300), t0 + 0.1) << "exactly 300 s old is outside";
    EXPECT_EQ(log.count("abc", t0 + 300), 2);
    EXPECT_EQ(log.count("abc", t0 + 350), 0);
    EXPECT_EQ(log.oldest("abc", t0 + 350), std::nullopt);
    EXPECT_EQ(log.count("other", t0), 0);
}

// Dates may arrive out of order, so the oldest has to be found by comparing them and not by taking
// the first entry.
TEST(RequestLogTest, OldestIsTheEarliestDateNotTheFirstRecorded) {
    RequestLog log(300);
    const auto request = requestWith({{"Authorization", "Bearer abc"}});
    log.record(request, t0 + 20);
    log.record(request, t0 + 10);
    EXPECT_EQ(log.oldest("abc", t0 + 30), t0 + 10);
}

// Eight threads record 500 requests each, so a lost update shows as a count below 4000. The count
// is read only after all threads have been joined.
TEST(RequestLogTest, RecordsFromSeveralThreadsAtOnce) {
    RequestLog log(300);
    const auto request = requestWith({{"Authorization", "Bearer abc"}});
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 500; ++j) log.record(request, t0);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(log.count("abc", t0), 4000);
}

TEST(RequestLogTest, TheEngineRecordsClientRequestsButNotTokenRequests) {
    EngineFixture f;
    // The token expired a second ago, which makes the engine renew it before it can ask for the
    // accounts.
    seedUser(f, "u1", {.expiresAt = f.clock->now() - 1});
    scriptTokenAnswer(f, tokenAnswer("renewed", "refresh-2", 3600));
    scriptAccounts(f, {{"a1", "Account 1"}});
    f.executor.advance(5);

    f.run(seed(f.engine).refreshUserAccounts("u1"));

    // Only the accounts request is counted, under the renewed token it was sent with.
    EXPECT_EQ(seed(f.engine).requestLog()->count("renewed", f.clock->now()), 1);
    EXPECT_EQ(seed(f.engine).requestLog()->oldest("renewed", f.clock->now()), t0 + 5)
        << "stamped with the engine's clock";
    // Neither the old access token nor the refresh token has an entry, so the renewal itself does
    // not use up any of the budget.
    EXPECT_EQ(seed(f.engine).requestLog()->count("refresh-u1", f.clock->now()), 0);
    EXPECT_EQ(seed(f.engine).requestLog()->count("access-u1", f.clock->now()), 0);
}

}  // namespace
}  // namespace tolvik::testing
