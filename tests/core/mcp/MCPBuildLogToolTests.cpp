/*
 * Drives the get_build_log tool through a scripted HTTP transport, then checks the cursor codec on
 * its own. The tool tests seed two Workers, script or hold Cloudflare's answer for a log URL, make
 * the call and compare the text and structured value that come back. The answer has to be in place
 * before the call that reads it. The transport's list of requests is shared evidence: a refused
 * argument or a second read of a complete log must not lengthen it. Paging tests pass each
 * returned cursor into the next call.
 */
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/MCP/MCPBuildLogCursor.h"
#include "TolvikCore/Support/Crypto.h"
#include "core/buildlog/BuildLogTestSupport.h"
#include "core/mcp/MCPTestSupport.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"

namespace tolvik::testing {
namespace {

using Status = Build::Status;

// Account a1 of user u1, current, with the Worker "api" (Builds b2 running
// and b1 failed, a Deployment between them) and the Worker "site" (only a
// Deployment).
struct BuildLogToolFixture : MCPFixture {
    BuildLogToolFixture() {
        seedUser(*this, "u1");
        seedAccount(*this, Account{accountID, "Account 1", "u1", {}});
        seedCurrentAccount(*this, accountID);
        Worker api = makeWorker(accountID, "api", {});
        // Refusal messages list the Builds in this order, b2 before b1, and leave out the
        // Deployment between them.
        api.history = {Activity(makeBuild("b2", Status::building)),
                       Activity(Deployment{"d1", Date::fromUTC(2026, 1, 1), {}, std::nullopt, std::nullopt}),
                       Activity(makeBuild("b1", Status::failed))};
        Worker site = makeWorker(accountID, "site", {});
        site.history = {
            Activity(Deployment{"d0", Date::fromUTC(2026, 1, 1), {}, std::nullopt, std::nullopt})};
        seedWorkers(*this, accountID, {api, site});
    }

    // Works on a copy of the extra arguments and sets worker and build_id last, so entries of
    // those names in more are overwritten. Cases with another Worker or a missing or wrongly typed
    // build_id write their Json by hand.
    static Json args(const std::string& buildID, Json more = Json::object()) {
        more["worker"] = "api";
        more["build_id"] = buildID;
        return more;
    }

    std::size_t requestCount() const { return transport->requests().size(); }
};

// Builds one page of a log answer, each line a pair of time in milliseconds and text. Times go up
// from 1000 in steps of 1000, so the second line is dated 1970-01-01T00:00:02Z. An omitted
// truncated or cursor leaves the member out of the JSON altogether, which is another input than
// false.
HTTPResponse pageOf(const std::vector<std::string>& texts, std::optional<bool> truncated = std::nullopt,
                    std::optional<std::string> cursor = std::nullopt) {
    Json lines = Json::array();
    for (std::size_t i = 0; i < texts.size(); ++i) lines.push_back(Json::array({(i + 1) * 1000, texts[i]}));
    Json result = {{"lines", lines}};
    if (truncated) result["truncated"] = *truncated;
    if (cursor) result["cursor"] = *cursor;
    return ScriptedTransport::envelope(result);
}

TEST(MCPGetBuildLog, ArgumentErrorsInOrderAndWithoutRequests) {
    struct Case {
        const char* name;
        Json arguments;
        std::string message;
    };
    // A missing build_id and a numeric one both read as the empty id, hence the empty quotes. d1
    // and d0 are in the histories but are Deployments, so they don't count as Builds. Levels are
    // matched by exact case, and of two bad arguments the Build is reported first.
    const std::vector<Case> cases{
        {"no build id", {{"worker", "api"}}, "api has no Build \"\"; its latest Builds: b2, b1."},
        {"build id not a string",
         {{"worker", "api"}, {"build_id", 1}},
         "api has no Build \"\"; its latest Builds: b2, b1."},
        {"Deployment id", BuildLogToolFixture::args("d1"),
         "api has no Build \"d1\"; its latest Builds: b2, b1."},
        {"Build error before level error", BuildLogToolFixture::args("b9", {{"level", "bad"}}),
         "api has no Build \"b9\"; its latest Builds: b2, b1."},
        {"only Deployments",
         {{"worker", "site"}, {"build_id", "d0"}},
         "site has no Build \"d0\"; it has no Builds Tolvik knows of."},
        {"level in another case", BuildLogToolFixture::args("b1", {{"level", "Error"}}),
         "There's no level \"Error\". Levels: error, warning."},
        {"Cloudflare's own cursor", BuildLogToolFixture::args("b1", {{"cursor", "c1"}}),
         "There's no cursor \"c1\": pass the cursor a previous call returned, or none to read from the "
         "start."},
        {"no Worker",
         {{"build_id", "b1"}},
         R"(Name the Worker with worker, e.g. {"worker": "api"}; list_workers lists them.)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuildLogToolFixture f;
        EXPECT_EQ(f.toolError("get_build_log", c.arguments), c.message);
        EXPECT_EQ(f.requestCount(), 0u);
    }
}

// The first page is truncated and names c1, so a single tool call goes on to the second URL and
// joins both pages: three lines, two requests. The Build has ended and the last page isn't
// truncated, so the text has no hint to call again.
TEST(MCPGetBuildLog, FinishedLogReadToItsEndHasNoMoreLine) {
    BuildLogToolFixture f;
    f.transport->respond("GET", BuildLogFixture::logURL("b1"),
                         pageOf({"step one", "[error] boom"}, true, "c1"));
    f.transport->respond("GET", BuildLogFixture::logURL("b1", "c1"), pageOf({"done"}, false));

    auto [text, value] = f.answer("get_build_log", BuildLogToolFixture::args("b1"));
    EXPECT_EQ(text, "Build b1 of api, failed:\nstep one\n[error] boom\ndone");
    EXPECT_EQ(value["account_id"], accountID);
    EXPECT_EQ(value["worker"], "api");
    EXPECT_EQ(value["build_id"], "b1");
    EXPECT_EQ(value["build_status"], "failed");
    EXPECT_EQ(value["lines"][1],
              (Json{{"date", "1970-01-01T00:00:02Z"}, {"text", "[error] boom"}, {"level", "error"}}));
    EXPECT_EQ(value["lines"][0]["level"], nullptr);
    EXPECT_EQ(value["has_more"], false);
    EXPECT_EQ(value["is_complete"], true);
    EXPECT_EQ(f.requestCount(), 2u);

    // The engine keeps the complete log: the same call again asks nobody.
    auto again = f.answer("get_build_log", BuildLogToolFixture::args("b1"));
    EXPECT_EQ(again.text, text);
    EXPECT_EQ(f.requestCount(), 2u);
}

// Keeps three signals apart. In these cases has_more follows the page's truncated flag,
// is_complete stays false while the Build runs or the page is truncated, and the closing hint goes
// with is_complete. A running Build read to its present end thus has has_more false and still the
// hint.
TEST(MCPGetBuildLog, MoreMayFollowWhileRunningOrTruncated) {
    struct Case {
        const char* name;
        std::string buildID;
        HTTPResponse page;
        bool hasMore;
        bool nullCursor;
    };
    // Only the empty log gives a null cursor: its position is still the start, for which
    // MCPBuildLogCursor::encode returns nothing. Two lines without a Cloudflare cursor do give
    // one, because the position counts lines too.
    const std::vector<Case> cases{
        {"running Build, empty log", "b2", pageOf({}), false, true},
        {"running Build, last page without cursor", "b2", pageOf({"a", "b"}), false, false},
        {"finished Build, truncated page without cursor", "b1", pageOf({"a"}, true), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuildLogToolFixture f;
        f.transport->respond("GET", BuildLogFixture::logURL(c.buildID), c.page);
        auto [text, value] = f.answer("get_build_log", BuildLogToolFixture::args(c.buildID));
        EXPECT_EQ(value["has_more"], c.hasMore);
        EXPECT_EQ(value["is_complete"], false);
        EXPECT_EQ(value["cursor"].is_null(), c.nullCursor);
        const std::string cursorText = c.nullCursor ? "null" : value["cursor"].get<std::string>();
        EXPECT_TRUE(text.ends_with("\n(more may follow: call again with cursor " + cursorText + ")")) << text;
    }
}

TEST(MCPGetBuildLog, LevelFilterKeepsOnlyThatLevelAndLeavesCursorAndFlags) {
    struct Case {
        std::optional<std::string> level;
        std::vector<std::string> kept;
    };
    const std::vector<std::string> log{"plain", "[warn] careful", "npm error broken", "warning: odd",
                                       "[error] x"};
    const std::vector<Case> cases{
        {std::nullopt, log},
        {"error", {"npm error broken", "[error] x"}},
        {"warning", {"[warn] careful", "warning: odd"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level.value_or("none"));
        BuildLogToolFixture f;
        f.transport->respond("GET", BuildLogFixture::logURL("b2"), pageOf(log));
        Json arguments = BuildLogToolFixture::args("b2");
        if (c.level) arguments["level"] = *c.level;
        auto [text, value] = f.answer("get_build_log", arguments);
        std::vector<std::string> texts;
        for (const auto& line : value["lines"]) texts.push_back(line["text"]);
        EXPECT_EQ(texts, c.kept);
        // The cursor counts the lines read, not the lines kept. All three cases expect position 5,
        // although the filtered calls return two lines; a cursor at 2 would make the next call
        // start again at the third line.
        EXPECT_EQ(value["cursor"],
                  MCPBuildLogCursor::encode("b2", BuildLogPosition{std::nullopt, log.size()}).value());
        EXPECT_EQ(value["is_complete"], false);
    }

    BuildLogToolFixture f;
    f.transport->respond("GET", BuildLogFixture::logURL("b2"), pageOf({"[error] only errors"}));
    auto [text, value] = f.answer("get_build_log", BuildLogToolFixture::args("b2", {{"level", "warning"}}));
    EXPECT_EQ(value["lines"], Json::array());
    EXPECT_EQ(text, "Build b2 of api, building:\n(more may follow: call again with cursor " +
                        value["cursor"].get<std::string>() + ")");
}

TEST(MCPGetBuildLog, ReadFailures) {
    struct Case {
        const char* name;
        std::optional<HTTPResponse> answer;  // none: no answer at all
        bool spendBudget;
        std::string message;  // "at" stands for the expected retry time
    };
    const std::string limited =
        "Cloudflare's rate limit for this User is reached, so the Build Log can't be read now.";
    const std::vector<Case> cases{
        {"no log", ScriptedTransport::errorEnvelope(404, {}), false,
         "Cloudflare has no Build Log for Build b1 (anymore)."},
        {"other status", ScriptedTransport::errorEnvelope(500, {}), false,
         "The Build Log couldn't be read: api(status: 500, messages: [])"},
        {"429 with Retry-After", ScriptedTransport::text(429, "", {{"Retry-After", "30"}}), false,
         limited + " Try again at 2026-01-01T00:00:30Z."},
        {"429 without Retry-After", ScriptedTransport::text(429, ""), false,
         limited + " Try again at backoff."},
        {"budget spent", std::nullopt, true, limited + " Try again at 2026-01-01T00:05:00Z."},
        {"no answer", std::nullopt, false, "The Build Log couldn't be read: transport(\"connection reset\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuildLogToolFixture f;
        ASSERT_EQ(f.clock->now(), Date::fromUTC(2026, 1, 1));
        // The spent budget case scripts a connection failure too. Getting the rate limit message
        // instead shows that the budget is checked before the transport's answer matters.
        if (c.answer)
            f.transport->respond("GET", BuildLogFixture::logURL("b1"), *c.answer);
        else
            f.transport->fail("GET", BuildLogFixture::logURL("b1"), std::runtime_error("connection reset"));
        if (c.spendBudget) {
            // The filler requests carry the access token of u1, the User behind the Account being
            // read. All 1200 are stamped with the current time, and the expected retry time is
            // five minutes after it.
            HTTPRequest sent("GET", *Url::parse(EngineFixture::apiURL("user")),
                             {{"Authorization", "Bearer " + seededAccessToken("u1")}});
            for (int i = 0; i < 1200; ++i) seed(f.engine).requestLog()->record(sent, f.clock->now());
        }
        std::string message = f.toolError("get_build_log", BuildLogToolFixture::args("b1"));
        std::string expected = c.message;
        // The length of the backoff is the engine's own choice, so that case holds the
        // seven-letter word "backoff" as a placeholder. The date can be asked for only after the
        // call, once the 429 has set it.
        if (auto at = expected.find("backoff"); at != std::string::npos) {
            auto next = f.engine->nextRequestDate(accountID);
            ASSERT_TRUE(next);
            expected.replace(at, 7, MCPEndpoint::dateText(*next));
        }
        EXPECT_EQ(message, expected);
    }
}

// The main thread serves other work while a read waits; here the user signs
// out meanwhile, so the 429 that comes back leaves no time to name.
TEST(MCPGetBuildLog, RateLimitWithoutAnyKnownRetryTime) {
    BuildLogToolFixture f;
    auto held = f.transport->hold("GET", BuildLogFixture::logURL("b1"));
    Json call = {{"jsonrpc", "2.0"},
                 {"id", 1},
                 {"method", "tools/call"},
                 {"params", {{"name", "get_build_log"}, {"arguments", BuildLogToolFixture::args("b1")}}}};
    // Returns while the call is suspended in the transport; the check of isWaiting confirms that
    // the read got that far before the users are removed.
    auto task = f.start(f.endpoint.handle(f.request(call.dump())));
    ASSERT_TRUE(held->isWaiting());
    EXPECT_EQ(f.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})").status, 200)
        << "served while the read waits";

    // The order is the point of the test: the User goes while the read is pending, and the 429
    // arrives only then. With the User still there, the message would name a backoff time, as in
    // ReadFailures.
    seed(f.engine).storedUsers().clear();
    held->release(ScriptedTransport::text(429, ""));
    f.executor.runUntilIdle();
    ASSERT_TRUE(task.isDone());
    const Json result = Json::parse(task.result().body)["result"];
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result["content"][0]["text"],
              "Cloudflare's rate limit for this User is reached, so the Build Log can't be read now. Try "
              "again in a "
              "few minutes.");
}

// A cursor that isn't a string counts as absent and the log is read from its start, whereas an
// unknown string is refused. The request must not carry the 5 either.
TEST(MCPGetBuildLog, CursorOfAnotherTypeIsIgnored) {
    BuildLogToolFixture f;
    f.transport->respond("GET", BuildLogFixture::logURL("b1"), pageOf({"one"}));
    auto [text, value] = f.answer("get_build_log", BuildLogToolFixture::args("b1", {{"cursor", 5}}));
    EXPECT_EQ(text, "Build b1 of api, failed:\none");
    EXPECT_EQ(f.transport->requests().back().url.queryValue("cursor"), std::nullopt);
}

// Pasted into a URL unencoded, this cursor would add a query parameter and start a fragment. The
// tool's own cursor carries it to the next call, where it must come out unchanged.
TEST(MCPGetBuildLog, CloudflareCursorReachesCloudflareOnlyAsAnEncodedQueryValue) {
    BuildLogToolFixture f;
    const std::string odd = "x&build=other/../y #";
    f.transport->respond("GET", BuildLogFixture::logURL("b1"), pageOf({"one"}, false, odd));
    auto first = f.answer("get_build_log", BuildLogToolFixture::args("b1"));
    ASSERT_TRUE(first.value["cursor"].is_string());

    // Written out by hand so that the test doesn't depend on the encoder it checks: & becomes %26,
    // = %3D, / %2F, the space %20 and # %23, while the dots stay.
    const std::string next = BuildLogFixture::logURL("b1") + "?cursor=x%26build%3Dother%2F..%2Fy%20%23";
    f.transport->respond("GET", next, pageOf({"two"}, false));
    auto second =
        f.answer("get_build_log", BuildLogToolFixture::args("b1", {{"cursor", first.value["cursor"]}}));
    EXPECT_EQ(f.transport->requests().back().url.string(), next);
    EXPECT_EQ(f.transport->requests().back().url.queryValue("cursor"), odd);
    EXPECT_EQ(second.text, "Build b1 of api, failed:\ntwo")
        << "the line the first call gave is not given again";
}

// An agent that reads a running Build's log by passing each returned cursor
// back gets every line once, also where Cloudflare's last page had no cursor.
TEST(MCPGetBuildLog, AgentPagingAGrowingLogGetsEveryLineExactlyOnce) {
    BuildLogToolFixture f;
    GrowingLog log(f, "b2", 3);
    // 40 new lines at once need more than the ten pages one call reads.
    const std::vector<int> growth{2, 0, 2, 1, 5, 0, 40, 4};
    std::vector<std::string> received;
    std::optional<std::string> cursor;
    bool complete = false;
    bool sawMore = false;
    // The first eight calls let the log grow before they read, 54 lines in all. From the ninth on
    // the Build is reported as succeeded, since is_complete stays false while it runs. The limit
    // of 20 ends the loop if completion never comes.
    for (std::size_t call = 0; call < 20 && !complete; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        if (call < growth.size())
            log.grow(growth[call]);
        else
            pollReports(f, "b2", Status::succeeded);
        Json arguments = BuildLogToolFixture::args("b2");
        if (cursor) arguments["cursor"] = *cursor;
        auto [text, value] = f.answer("get_build_log", arguments);
        for (const auto& line : value["lines"]) received.push_back(line["text"]);
        // A null cursor leaves the previous one in place; sending none would read from the start
        // and collect lines twice.
        if (value["cursor"].is_string()) cursor = value["cursor"].get<std::string>();
        complete = value["is_complete"].get<bool>();
        sawMore = sawMore || value["has_more"].get<bool>();
    }
    EXPECT_TRUE(complete);
    // Shows that at least one call stopped with more to read; otherwise the test could pass
    // without ever resuming a truncated read.
    EXPECT_TRUE(sawMore);
    std::vector<std::string> expected;
    for (const auto& line : log.lines()) expected.push_back(line.text);
    EXPECT_EQ(received, expected);
}

// A cursor is bound to its Build, so one from b2 gets the same refusal for b1 as an invented one.
// Accepted, its position of two lines would skip the start of b1's log.
TEST(MCPGetBuildLog, CursorOfAnotherBuildIsRefusedWithoutARequest) {
    BuildLogToolFixture f;
    f.transport->respond("GET", BuildLogFixture::logURL("b2"), pageOf({"one", "two"}));
    auto [text, value] = f.answer("get_build_log", BuildLogToolFixture::args("b2"));
    ASSERT_TRUE(value["cursor"].is_string());
    const std::string cursor = value["cursor"];
    const auto before = f.requestCount();

    EXPECT_EQ(f.toolError("get_build_log", BuildLogToolFixture::args("b1", {{"cursor", cursor}})),
              "There's no cursor \"" + cursor +
                  "\": pass the cursor a previous call returned, or none to read from the start.");
    EXPECT_EQ(f.requestCount(), before);
}

// The positions cover a Cloudflare cursor without counted lines, counted lines without a cursor,
// and both together with a quote and a backslash that need escaping in JSON. Decoding demands the
// exact Build id, so B1 fails where b1 works.
TEST(MCPBuildLogCursor, CarriesBuildAndPositionAndRefusesAnythingElse) {
    for (const BuildLogPosition& position :
         {BuildLogPosition{"c1", 0}, BuildLogPosition{std::nullopt, 3}, BuildLogPosition{"a\"b\\c", 12}}) {
        auto cursor = MCPBuildLogCursor::encode("b1", position);
        ASSERT_TRUE(cursor);
        EXPECT_EQ(MCPBuildLogCursor::decode(*cursor, "b1"), position);
        EXPECT_EQ(MCPBuildLogCursor::decode(*cursor, "b2"), std::nullopt);
        EXPECT_EQ(MCPBuildLogCursor::decode(*cursor, "B1"), std::nullopt);
        EXPECT_EQ(MCPBuildLogCursor::decode(*cursor, ""), std::nullopt);
    }
    EXPECT_EQ(MCPBuildLogCursor::encode("b1", BuildLogPosition{}), std::nullopt);

    const auto encoded = [](const std::string& json) { return base64URLEncode(json); };
    // The encoded texts vary an array of Build id, cursor and count: missing or extra elements,
    // wrong types, a negative or fractional count, an object, a cut-off end. The last two have a
    // zero byte after a complete array. Their explicit lengths, 15 and 14, are needed because a
    // string made from the bare literal would end before that byte.
    for (const std::string& text :
         {std::string(""), std::string("c1"), std::string("not base64!"), encoded("[\"b1\",\"c1\"]"),
          encoded("[\"b1\",\"c1\",-1]"), encoded("[\"b1\",\"c1\",1.5]"), encoded("[\"b1\",1,2]"),
          encoded("[null,\"c1\",1]"), encoded("[\"c1\",1]"), encoded("{\"b\":\"b1\",\"c\":\"c1\",\"n\":1}"),
          encoded("[\"b1\",\"c1\",1,2]"), encoded("[\"b1\",\"c1\",1"),
          encoded(std::string("[\"b1\",\"c1\",1]\0x", 15)), encoded(std::string("[\"b1\",null,2]\0", 14))}) {
        EXPECT_EQ(MCPBuildLogCursor::decode(text, "b1"), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace tolvik::testing
