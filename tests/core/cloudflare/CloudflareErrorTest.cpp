#include <gtest/gtest.h>

#include <limits>

#include "CloudflareTestSupport.h"

namespace tolvik {
namespace {

TEST(CloudflareErrorTest, EqualityIsPerCaseAndPayload) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        CloudflareError a;
        CloudflareError b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {CloudflareError::rateLimited(), CloudflareError::rateLimited(), true},
        {CloudflareError::rateLimited(30), CloudflareError::rateLimited(30), true},
        {CloudflareError::rateLimited(30), CloudflareError::rateLimited(), false},
        {CloudflareError::rateLimited(30), CloudflareError::rateLimited(31), false},
        {CloudflareError::rateLimited(nan), CloudflareError::rateLimited(nan), false},
        {CloudflareError::api(403, {"a", "b"}), CloudflareError::api(403, {"a", "b"}), true},
        {CloudflareError::api(403, {"a", "b"}), CloudflareError::api(403, {"b", "a"}), false},
        {CloudflareError::api(403, {"a"}), CloudflareError::api(403, {"a", "b"}), false},
        {CloudflareError::api(403, {"a"}), CloudflareError::api(404, {"a"}), false},
        {CloudflareError::decoding("x"), CloudflareError::decoding("x"), true},
        {CloudflareError::decoding("x"), CloudflareError::transport("x"), false},
        {CloudflareError::transport("x"), CloudflareError::transport("y"), false},
        {CloudflareError::unauthorized(), CloudflareError::unauthorized(), true},
        {CloudflareError::unauthorized(), CloudflareError::analyticsRateLimited(), false},
        {CloudflareError::analyticsRateLimited(), CloudflareError::analyticsRateLimited(), true},
        {CloudflareError::rateLimited(), CloudflareError::analyticsRateLimited(), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal)
            << "case " << i << ": " << cases[i].a.description() << " vs " << cases[i].b.description();
    }
}

TEST(CloudflareErrorTest, DescriptionNamesTheCaseWithItsValues) {
    struct Case {
        CloudflareError error;
        const char* description;
    };
    const std::vector<Case> cases = {
        {CloudflareError::rateLimited(30), "rateLimited(retryAfter: 30)"},
        {CloudflareError::rateLimited(2.5), "rateLimited(retryAfter: 2.5)"},
        {CloudflareError::rateLimited(), "rateLimited(retryAfter: nil)"},
        {CloudflareError::api(403, {"Authentication error", "say \"hi\""}),
         R"(api(status: 403, messages: ["Authentication error", "say \"hi\""]))"},
        {CloudflareError::api(502), "api(status: 502, messages: [])"},
        {CloudflareError::decoding("line 1\nline 2"), R"(decoding("line 1\nline 2"))"},
        {CloudflareError::transport("offline"), R"(transport("offline"))"},
        {CloudflareError::unauthorized(), "unauthorized"},
        {CloudflareError::analyticsRateLimited(), "analyticsRateLimited"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.description(), c.description);
        EXPECT_STREQ(c.error.what(), c.description);
    }
}

TEST(CloudflareErrorTest, PayloadAccessorsReadTheirCase) {
    auto api = CloudflareError::api(404, {"not found"});
    EXPECT_TRUE(api.is(CloudflareError::Kind::api));
    EXPECT_EQ(api.status(), 404);
    EXPECT_EQ(api.messages(), std::vector<std::string>{"not found"});
    EXPECT_EQ(CloudflareError::rateLimited(12).retryAfter(), 12.0);
    EXPECT_EQ(CloudflareError::transport("offline").detail(), "offline");
    EXPECT_EQ(CloudflareError::unauthorized().kind(), CloudflareError::Kind::unauthorized);
}

}  // namespace
}  // namespace tolvik
