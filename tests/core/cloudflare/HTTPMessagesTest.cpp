/*
 * Pins down how HTTPRequest and HTTPResponse behave as values, in equality, hashing and header
 * lookup, and briefly checks SystemClock. A request keeps its headers in a map by exact spelling,
 * while headerValue and findHeaders match names in any case. Two spellings of one name are
 * therefore two entries when stored but the same name when looked up.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "TolvikCore/Cloudflare/HTTPRequest.h"
#include "TolvikCore/Cloudflare/HTTPResponse.h"
#include "TolvikCore/Engine/SystemClock.h"

namespace tolvik {
namespace {

Url url(const char* text) {
    return *Url::parse(text);
}

TEST(HTTPRequestTest, AbsentAndEmptyBodiesDifferInEqualityAndHash) {
    HTTPRequest absent("POST", url("https://api.test/x"), {{"Accept", "application/json"}});
    HTTPRequest empty = absent;
    // An empty body is present but has no bytes, which is not the same as no body.
    empty.body = Bytes();

    EXPECT_NE(absent, empty);
    // Unequal values may share a hash in general; this check demands that the presence of a body
    // goes into it.
    EXPECT_NE(std::hash<HTTPRequest>{}(absent), std::hash<HTTPRequest>{}(empty));
    EXPECT_FALSE(absent.body.has_value());
}

TEST(HTTPRequestTest, EveryFieldTakesPartInEquality) {
    const HTTPRequest base("GET", url("https://api.test/x?a=1"), {{"Accept", "application/json"}},
                           Bytes("b"));
    EXPECT_EQ(base, HTTPRequest(base));
    EXPECT_EQ(std::hash<HTTPRequest>{}(base), std::hash<HTTPRequest>{}(HTTPRequest(base)));

    // Each change touches a single field. The first alters only the case of the method, so methods
    // are compared exactly.
    std::vector<std::function<void(HTTPRequest&)>> changes = {
        [](HTTPRequest& r) { r.method = "get"; },
        [](HTTPRequest& r) { r.url = url("https://api.test/x?a=2"); },
        [](HTTPRequest& r) { r.headers["Accept"] = "text/html"; },
        [](HTTPRequest& r) { r.headers["X-Extra"] = "1"; },
        [](HTTPRequest& r) { r.body = Bytes("c"); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Starts from a fresh copy, so an earlier change cannot hide one that equality overlooks.
        HTTPRequest changed = base;
        changes[i](changed);
        EXPECT_NE(base, changed) << "change " << i;
    }
}

TEST(HTTPRequestTest, HeaderNamesDifferingInCaseAreSeparateEntries) {
    HTTPRequest request("GET", url("https://api.test/x"));
    request.headers["Accept"] = "application/json";
    request.headers["accept"] = "text/plain";
    EXPECT_EQ(request.headers.size(), 2u);
    EXPECT_EQ(request.headers.at("Accept"), "application/json");
    EXPECT_EQ(request.headers.at("accept"), "text/plain");
}

TEST(HTTPResponseTest, HeaderLookupIgnoresCase) {
    HTTPResponse response(429, {{"RETRY-after", "30"}, {"Content-Type", "text/plain"}}, "");
    EXPECT_EQ(response.headerValue("Retry-After"), "30");
    EXPECT_EQ(response.headerValue("retry-after"), "30");
    EXPECT_EQ(response.headerValue("content-type"), "text/plain");
    // Names must match in full; a prefix finds nothing.
    EXPECT_EQ(response.headerValue("Retry"), std::nullopt);
}

// Fields in arrival order answer a name they hold once, in any case; a name
// they hold in two spellings answers nothing (the map of a request orders the
// spellings otherwise, so neither could be said to come first).
TEST(HTTPRequestTest, FieldLookupNeedsOneFieldPerName) {
    const std::vector<HTTPHeaderField> fields{{"host", "a"}, {"Accept", "b"}, {"X-Other", "c"}};
    const auto found = findHeaders<3>(fields, {"Host", "accept", "Origin"});
    // The outer optional tells whether the lookup was unambiguous, and the inner ones hold the
    // values in the order the names were asked for. A missing "Origin" leaves only its own slot
    // empty.
    ASSERT_TRUE(found);
    EXPECT_EQ(*(*found)[0], "a");
    EXPECT_EQ(*(*found)[1], "b");
    EXPECT_EQ((*found)[2], std::nullopt);

    const std::vector<HTTPHeaderField> twice{{"Host", "a"}, {"Accept", "b"}, {"HOST", "c"}};
    EXPECT_FALSE(findHeaders<1>(twice, {"host"}));
    // One ambiguous name refuses the whole lookup, even though "accept" occurs once.
    EXPECT_FALSE(findHeaders<2>(twice, {"accept", "host"}));
    EXPECT_TRUE(findHeaders<1>(twice, {"accept"})) << "only the names looked for count";
}

TEST(SystemClockTest, ReadsTheWallClock) {
    Date before = Date::now();
    // Read between two direct readings, so no tolerance is needed; equality is allowed because the
    // clock may not tick in between.
    Date read = SystemClock().now();
    Date after = Date::now();
    EXPECT_LE(before, read);
    EXPECT_LE(read, after);
}

}  // namespace
}  // namespace tolvik
