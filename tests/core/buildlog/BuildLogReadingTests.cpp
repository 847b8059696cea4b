/*
 * Drives the engine's build log reads against a scripted transport and compares what the caller
 * gets, which requests went out and what the cache holds afterwards. A read without a cursor
 * continues from the cached entry and stores its result. A read from a given cursor or position
 * leaves the cache as it was. The later tests cover a single page's request and decoding, the
 * eviction order of the cache, and the lookup of a Build by its Worker.
 */
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/Workers/BuildLogFollower.h"
#include "core/buildlog/BuildLogTestSupport.h"
#include "support/EngineSeed.h"
#include "support/TaskFailure.h"

namespace tolvik::testing {
namespace {

using Status = Build::Status;

// Runs a read that must fail and returns its CloudflareError, so a test can compare it whole or by
// kind and status. With the default cursor the read goes through the cache, which lets the caller
// check what the failure left there.
CloudflareError readFailure(BuildLogFixture& f, Build build,
                            std::optional<std::string> cursor = std::nullopt) {
    return failureOf<CloudflareError>(
        f.executor, seed(f.engine).readBuildLog(std::move(build), accountID, std::move(cursor)));
}

TEST(BuildLogReading, FinishedLogIsReadWholeAndThenServedFromTheCache) {
    BuildLogFixture f;
    // The first page is truncated and hands out "c1"; the second is the log's end and has no
    // cursor. The read therefore finishes with "c1" as its last known cursor.
    f.transport->respond("GET", f.logURL("b1"), logPage(1, 3, true, "c1"));
    f.transport->respond("GET", f.logURL("b1", "c1"), logPage(4, 5, false));
    const Build build = makeBuild("b1", Status::succeeded);

    auto first = f.run(seed(f.engine).readBuildLog(build, accountID, std::nullopt));
    EXPECT_EQ(first.lines, logLines(1, 5));
    EXPECT_EQ(first.cursor, "c1");
    EXPECT_FALSE(first.hasMore);
    EXPECT_TRUE(first.isComplete);
    EXPECT_EQ(f.sentCursors(), (std::vector<std::string>{"", "c1"}));
    EXPECT_EQ(seed(f.engine).buildLogCache().at("b1"), (CachedBuildLog{logLines(1, 5), "c1", true, 2}));

    auto second = f.run(seed(f.engine).readBuildLog(build, accountID, std::nullopt));
    EXPECT_EQ(second.lines, first.lines);
    EXPECT_EQ(second.cursor, "c1");
    EXPECT_FALSE(second.hasMore);
    EXPECT_TRUE(second.isComplete);
    EXPECT_EQ(f.logRequestCount(), 2u) << "a complete log costs no request";
}

// An ended Build with no lines is reported complete, but its cache entry stays incomplete.
// Otherwise lines that arrive late would be hidden behind a cached empty log.
TEST(BuildLogReading, EmptyFinishedLogIsCompleteForTheCallerButNotInTheCache) {
    BuildLogFixture f;
    f.transport->respond("GET", f.logURL("b1"), emptyLogPage());
    const Build build = makeBuild("b1", Status::failed);

    auto read = f.run(seed(f.engine).readBuildLog(build, accountID, std::nullopt));
    EXPECT_TRUE(read.lines.empty());
    EXPECT_TRUE(read.isComplete);
    EXPECT_FALSE(read.hasMore);
    EXPECT_EQ(read.cursor, std::nullopt);
    EXPECT_FALSE(seed(f.engine).buildLogCache().at("b1").isComplete);

    // This answer replaces the empty one for the same URL. The second read has to send a request
    // to see it, and only after a line has arrived is the entry marked complete.
    f.transport->respond("GET", f.logURL("b1"), logPage(1, 1));
    auto late = f.run(seed(f.engine).readBuildLog(build, accountID, std::nullopt));
    EXPECT_EQ(late.lines, logLines(1, 1));
    EXPECT_EQ(f.logRequestCount(), 2u);
    EXPECT_TRUE(seed(f.engine).buildLogCache().at("b1").isComplete);
}

// One read stops after ten pages even if the last one was truncated. It then returns what it has
// with hasMore set, and the next read continues from the cached cursor.
TEST(BuildLogReading, TenTruncatedPagesEndTheCallAndTheNextOneContinues) {
    BuildLogFixture f;
    f.transport->respond("GET", f.logURL("b1"), logPage(1, 2, true, "c1"));
    for (int page = 1; page <= 10; ++page) {
        f.transport->respond("GET", f.logURL("b1", "c" + std::to_string(page)),
                             logPage(page * 2 + 1, page * 2 + 2, page < 10, "c" + std::to_string(page + 1)));
    }
    const Build build = makeBuild("b1", Status::succeeded);

    auto first = f.run(seed(f.engine).readBuildLog(build, accountID, std::nullopt));
    // The ten requests are the start and "c1" to "c9", which makes 20 lines and leaves "c10" as
    // the place to continue.
    EXPECT_EQ(f.logRequestCount(), 10u);
    EXPECT_EQ(first.lines, logLines(1, 20));
    EXPECT_EQ(first.cursor, "c10");
    EXPECT_TRUE(first.hasMore);
    EXPECT_FALSE(first.isComplete) << "a finished Build whose log was not read to its end";
    EXPECT_FALSE(seed(f.engine).buildLogCache().at("b1").isComplete);

    auto rest = f.run(seed(f.engine).readBuildLog(build, accountID, std::nullopt));
    EXPECT_EQ(f.sentCursors().back(), "c10");
    EXPECT_EQ(f.logRequestCount(), 11u);
    EXPECT_EQ(rest.lines, logLines(1, 22));
    // The last page carries a cursor too, so the end is recognised by the page not being
    // truncated, not by a missing cursor.
    EXPECT_EQ(rest.cursor, "c11");
    EXPECT_FALSE(rest.hasMore);
    EXPECT_TRUE(rest.isComplete);
}

// A page that brings no new cursor must not move the position: the read stays at "c1". Whether it
// asks again depends on the page being truncated.
TEST(BuildLogReading, PageWithoutCursorOrResultKeepsThePosition) {
    struct Case {
        const char* name;
        HTTPResponse second;                // the answer from c1
        std::optional<HTTPResponse> third;  // the next answer from c1, when asked again
        std::vector<BuildLogLine> lines;
        bool hasMore;
    };
    const std::vector<Case> cases{
        // Asked again from c1, Cloudflare repeats the two lines it gave from
        // there before the new ones.
        {"truncated page without cursor", logPage(3, 4, true), logPage(3, 6, false), logLines(1, 6), false},
        {"envelope without result", ScriptedTransport::envelope(Json(nullptr)), std::nullopt, logLines(1, 2),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuildLogFixture f;
        f.transport->respond("GET", f.logURL("b1"), logPage(1, 2, true, "c1"));
        // One-time answers for the same URL are used up in the order they are scripted, so the
        // first request from "c1" gets second and the next one gets third.
        f.transport->respondOnce("GET", f.logURL("b1", "c1"), c.second);
        if (c.third) f.transport->respondOnce("GET", f.logURL("b1", "c1"), *c.third);

        auto read =
            f.run(seed(f.engine).readBuildLog(makeBuild("b1", Status::succeeded), accountID, std::nullopt));
        EXPECT_EQ(read.lines, c.lines);
        EXPECT_EQ(read.cursor, "c1");
        EXPECT_EQ(read.hasMore, c.hasMore);
        const std::vector<std::string> expectedCursors =
            c.third ? std::vector<std::string>{"", "c1", "c1"} : std::vector<std::string>{"", "c1"};
        EXPECT_EQ(f.sentCursors(), expectedCursors);
    }
}

TEST(BuildLogReading, ReadWithCursorReturnsOnlyLaterLinesAndLeavesTheCacheAlone) {
    BuildLogFixture f;
    // The cached log is complete and its Build has ended, so a read without a cursor would be
    // answered from here. The cursor given below must bypass that.
    f.engine->storeBuildLog("b1", logLines(1, 5), "c1", true, 2);
    f.engine->storeBuildLog("b2", logLines(1, 1), std::nullopt, false, 1);
    const auto cacheBefore = seed(f.engine).buildLogCache();
    // The order is compared as well as the entries, because a read with its own cursor must not
    // make "b1" more recently used either.
    const auto orderBefore = seed(f.engine).buildLogCacheOrder();
    f.transport->respond("GET", f.logURL("b1", "c5"), logPage(6, 7, false));

    auto read = f.run(seed(f.engine).readBuildLog(makeBuild("b1", Status::succeeded), accountID, "c5"));
    EXPECT_EQ(read.lines, logLines(6, 7));
    // The page has no cursor of its own, so the one the caller passed in is returned as the place
    // to continue from.
    EXPECT_EQ(read.cursor, "c5");
    EXPECT_TRUE(read.isComplete);
    EXPECT_EQ(f.logRequestCount(), 1u) << "a given cursor is read even when the cache holds the complete log";
    EXPECT_EQ(seed(f.engine).buildLogCache(), cacheBefore);
    EXPECT_EQ(seed(f.engine).buildLogCacheOrder(), orderBefore);
}

// Cloudflare gives the last page of a log no cursor. While the Build runs, a
// read therefore has to ask again from the position it last had (the start,
// or the last cursor it received), and the answer begins with the lines it
// already took from there.
TEST(BuildLogReading, GrowingLogIsNeverRepeatedNorCut) {
    BuildLogFixture f;
    GrowingLog log(f, "b1", 3);
    Build build = makeBuild("b1", Status::building);
    struct Step {
        int newLines;
        Status status;
        std::vector<std::string> cursorsSent;
        std::optional<std::string> cursor;
        bool isComplete;
    };
    const std::vector<Step> steps{
        {2, Status::building, {""}, std::nullopt, false},              // one page, no cursor
        {2, Status::building, {"", "page-1"}, "page-1", false},        // from the start again
        {1, Status::building, {"page-1"}, "page-1", false},            // from the kept cursor
        {0, Status::building, {"page-1"}, "page-1", false},            // nothing new
        {4, Status::building, {"page-1", "page-2"}, "page-2", false},  // across a page boundary
        {0, Status::succeeded, {"page-2"}, "page-2", true},            // the end, seen by a poll
        {0, Status::succeeded, {}, "page-2", true},                    // from the cache
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("read " + std::to_string(i + 1));
        log.grow(step.newLines);
        // Completeness follows the status of the Build passed in. The sixth read finds no new
        // line, yet it marks the log complete because the Build has now succeeded.
        build.status = step.status;
        const std::size_t before = f.logRequestCount();

        auto read = f.run(seed(f.engine).readBuildLog(build, accountID, std::nullopt));
        EXPECT_EQ(read.lines, log.lines());
        EXPECT_EQ(read.cursor, step.cursor);
        EXPECT_EQ(read.isComplete, step.isComplete);
        const auto sent = f.sentCursors();
        // sentCursors() covers the requests of earlier reads too, so the first `before` entries
        // are skipped to leave those of this read.
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()),
                  step.cursorsSent);
        EXPECT_EQ(seed(f.engine).buildLogCache().at("b1").lines, log.lines());
    }
}

// A reader that keeps its own position (an agent paging with a cursor) goes
// on from where its last read ended, also from a page that had no cursor.
TEST(BuildLogReading, ReadFromAnEarlierPositionTakesOnlyLaterLines) {
    BuildLogFixture f;
    GrowingLog log(f, "b1", 3);
    const Build build = makeBuild("b1", Status::building);
    log.grow(2);
    // A default position means the start of the log with nothing taken. The caller keeps the
    // returned position() and passes it to the next read, since the cache does not remember it.
    auto first = f.run(f.engine->readBuildLogFrom(build, accountID, BuildLogPosition{}));
    EXPECT_EQ(first.lines, logLines(1, 2));
    EXPECT_EQ(first.position(), (BuildLogPosition{std::nullopt, 2}));

    log.grow(2);
    auto second = f.run(f.engine->readBuildLogFrom(build, accountID, first.position()));
    EXPECT_EQ(second.lines, logLines(3, 4));
    EXPECT_EQ(second.position(), (BuildLogPosition{"page-1", 1}));

    auto third = f.run(f.engine->readBuildLogFrom(build, accountID, second.position()));
    EXPECT_TRUE(third.lines.empty());
    EXPECT_EQ(third.position(), second.position());
    EXPECT_FALSE(seed(f.engine).buildLogCache().contains("b1"))
        << "a read from a position leaves the cache alone";
}

// Each of these conditions is known to the engine beforehand, so the read fails without a request
// and without creating a cache entry.
TEST(BuildLogReading, RefusedBeforeSendingWithoutBudgetOrUser) {
    struct Case {
        const char* name;
        void (*prepare)(BuildLogFixture&);
        CloudflareError expected;
    };
    const std::vector<Case> cases{
        {"request window full", [](BuildLogFixture& f) { f.spendRequestBudget(); },
         CloudflareError::rateLimited()},
        {"backing off after a rate limit",
         [](BuildLogFixture& f) { seed(f.engine).backoffUntil()["u1"] = f.clock->now() + 60; },
         CloudflareError::rateLimited()},
        {"nobody can reach the account",
         [](BuildLogFixture& f) { seed(f.engine).userStatus()["u1"] = User::Status::needsReauthorization; },
         CloudflareError::unauthorized()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuildLogFixture f;
        c.prepare(f);
        EXPECT_EQ(readFailure(f, makeBuild("b1", Status::building)), c.expected);
        EXPECT_EQ(f.logRequestCount(), 0u);
        EXPECT_EQ(seed(f.engine).buildLogCache().count("b1"), 0u);
    }
}

// A read stores its result only when all its pages succeeded. If a later page fails, the lines of
// the earlier ones are dropped and the cached position stays, so the next read fetches them again
// without a gap.
TEST(BuildLogReading, FailingLaterPageFailsTheReadAndStoresNothing) {
    struct Case {
        const char* name;
        void (*script)(BuildLogFixture&, const std::string& url);
        CloudflareError::Kind kind;
        int status;
    };
    const std::vector<Case> cases{
        {"404",
         [](BuildLogFixture& f, const std::string& url) {
             f.transport->respondOnce("GET", url, ScriptedTransport::errorEnvelope(404, {"Not found"}));
         },
         CloudflareError::Kind::api, 404},
        {"transport",
         [](BuildLogFixture& f, const std::string& url) {
             f.transport->failOnce("GET", url, std::runtime_error("connection reset"));
         },
         CloudflareError::Kind::transport, 0},
        {"429",
         [](BuildLogFixture& f, const std::string& url) {
             f.transport->respondOnce("GET", url,
                                      ScriptedTransport::json(429, Json::object(), {{"Retry-After", "30"}}));
         },
         CloudflareError::Kind::rateLimited, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuildLogFixture f;
        const CachedBuildLog stored{logLines(1, 2), "c1", false, 0};
        f.engine->storeBuildLog("b1", stored.lines, stored.cursor, stored.isComplete,
                                stored.linesAfterCursor);
        // Stored after "b1", this entry makes "b1" the least recently used. The order checked at
        // the end can then only come from the read having touched "b1".
        f.engine->storeBuildLog("b2", logLines(1, 1), std::nullopt, false, 1);
        f.transport->respond("GET", f.logURL("b1", "c1"), logPage(3, 4, true, "c2"));
        c.script(f, f.logURL("b1", "c2"));

        CloudflareError error = readFailure(f, makeBuild("b1", Status::succeeded));
        EXPECT_EQ(error.kind(), c.kind) << error.description();
        // An HTTP status is expected just for the api kind; the transport and rate limit cases
        // report 0.
        EXPECT_EQ(error.status(), c.status);
        EXPECT_EQ(f.logRequestCount(), 2u);
        EXPECT_EQ(seed(f.engine).buildLogCache().at("b1"), stored) << "the first page's lines are not kept";
        EXPECT_EQ(seed(f.engine).buildLogCacheOrder(), (std::vector<std::string>{"b2", "b1"}))
            << "the touch stays";
    }
}

TEST(BuildLogReading, RateLimitAnswerPausesTheUser) {
    BuildLogFixture f;
    f.transport->respondOnce("GET", f.logURL("b1"),
                             ScriptedTransport::json(429, Json::object(), {{"Retry-After", "30"}}));
    // The first error carries the 30 seconds of the Retry-After header. The second, below, has no
    // such value because the engine refuses the read itself while the user is backing off, so the
    // request count stays at 1.
    EXPECT_EQ(readFailure(f, makeBuild("b1", Status::building)), CloudflareError::rateLimited(30));
    EXPECT_TRUE(seed(f.engine).isBackingOff("u1"));
    EXPECT_EQ(readFailure(f, makeBuild("b1", Status::building)), CloudflareError::rateLimited());
    EXPECT_EQ(f.logRequestCount(), 1u);
}

TEST(BuildLogPage, RequestCarriesIdsAsSegmentsAndCursorAsQueryValue) {
    BuildLogFixture f;
    // The fallback answers whatever URL is built, so the request can be inspected afterwards
    // instead of being matched beforehand.
    f.transport->setFallback(emptyLogPage());
    f.run(f.engine->fetchBuildLogPage("b1/../../user?x=1", accountID, "p 1&cursor=evil#f"));
    ASSERT_EQ(f.logRequestCount(), 1u);
    const HTTPRequest sent = f.transport->requests().front();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.url.host(), "api.test");
    EXPECT_EQ(sent.url.path(), "/client/v4/accounts/a1/builds/builds/b1/../../user?x=1/logs");
    // path() shows the id with its slashes, but the URL as sent must have them escaped. Left as
    // they are, "/../" would lead to a different endpoint.
    EXPECT_EQ(sent.url.string().find("/../"), std::string::npos) << sent.url.string();
    // A single query item shows that the "&" and "=" inside the cursor did not start a second
    // parameter, and that "#" did not cut the value off.
    ASSERT_EQ(sent.url.queryItems().size(), 1u);
    EXPECT_EQ(sent.url.queryValue("cursor"), "p 1&cursor=evil#f");
    EXPECT_EQ(sent.headers.at("Authorization"), "Bearer access-u1");

    // A lone ".." could still climb out of the path; it is never sent.
    try {
        f.run(f.engine->fetchBuildLogPage("..", accountID, std::nullopt));
        ADD_FAILURE() << "sent";
    } catch (const CloudflareError& error) {
        EXPECT_TRUE(error.is(CloudflareError::Kind::transport));
    }
    EXPECT_EQ(f.logRequestCount(), 1u);
}

TEST(BuildLogPage, LinesAreConvertedAndAbsentValuesDefault) {
    BuildLogFixture f;
    // A line arrives as a pair of milliseconds and text. 1500 becomes 1.5 s and 250.5 becomes
    // 0.2505 s, so fractions are kept. Colour sequences are removed and "\r\n" becomes "\n", while
    // a tab stays.
    Json result = {
        {"lines", Json::array({Json::array({1500, "\x1b[32mok\x1b[0m\r\n"}), Json::array({250.5, "a\tb"})})},
        {"cursor", "next"}};
    f.transport->respondOnce("GET", f.logURL("b1"), ScriptedTransport::envelope(result));
    // An empty result object stands for a page whose fields are all absent. It must decode to no
    // lines, no cursor and not truncated, rather than fail.
    f.transport->respondOnce("GET", f.logURL("b1"), ScriptedTransport::envelope(Json::object()));

    auto page = f.run(f.engine->fetchBuildLogPage("b1", accountID, std::nullopt));
    EXPECT_EQ(page.lines,
              (std::vector<BuildLogLine>{{Date::fromUnix(1.5), "ok\n"}, {Date::fromUnix(0.2505), "a\tb"}}));
    EXPECT_EQ(page.cursor, "next");
    EXPECT_FALSE(page.truncated) << "absent counts as not truncated";

    auto empty = f.run(f.engine->fetchBuildLogPage("b1", accountID, std::nullopt));
    EXPECT_TRUE(empty.lines.empty());
    EXPECT_EQ(empty.cursor, std::nullopt);
    EXPECT_FALSE(empty.truncated);
}

// The cache keeps twenty logs, and both reading and storing one move it to the recent end of the
// order.
TEST(BuildLogCache, EvictsTheLeastRecentlyUsedBeyondTwenty) {
    BuildLogFixture f;
    for (int i = 0; i < 20; ++i)
        f.engine->storeBuildLog("b" + std::to_string(i), logLines(1, 1), "c", true, 0);
    // Protected: b0 by a read (served from the cache), b1 by a follower, b2 by a store.
    f.run(seed(f.engine).readBuildLog(makeBuild("b0", Status::succeeded), accountID, std::nullopt));
    // Creating the follower is enough to mark "b1" as used; it is never run here.
    BuildLogFollower follower(makeBuild("b1", Status::succeeded), makeWorker(accountID, "api", {}),
                              *f.engine);
    f.engine->storeBuildLog("b2", logLines(1, 2), "d", true, 0);
    ASSERT_EQ(f.logRequestCount(), 0u);

    f.transport->respond("GET", f.logURL("b20"), logPage(1, 1));
    f.run(seed(f.engine).readBuildLog(makeBuild("b20", Status::succeeded), accountID, std::nullopt));
    f.transport->respond("GET", f.logURL("b21"), logPage(1, 1));
    f.run(seed(f.engine).readBuildLog(makeBuild("b21", Status::succeeded), accountID, std::nullopt));

    // After the three uses the order is b3 to b19, then b0, b1, b2. Storing b20 evicts b3 and
    // storing b21 evicts b4, which leaves b5 to b19 and the five named below, twenty in all.
    std::vector<std::string> expectedOrder;
    for (int i = 5; i < 20; ++i) expectedOrder.push_back("b" + std::to_string(i));
    for (const char* id : {"b0", "b1", "b2", "b20", "b21"}) expectedOrder.push_back(id);
    EXPECT_EQ(seed(f.engine).buildLogCacheOrder(), expectedOrder) << "b3 and b4 were the least recently used";
    ASSERT_EQ(seed(f.engine).buildLogCache().size(), 20u);
    // The order and the entries are kept separately, so each id in the order must also have its
    // entry.
    for (const auto& id : expectedOrder) EXPECT_EQ(seed(f.engine).buildLogCache().count(id), 1u) << id;
    EXPECT_EQ(seed(f.engine).buildLogCache().at("b2").lines, logLines(1, 2))
        << "a store replaces the entry whole";
}

// A Worker is named by its account and name together, as in "a1/api". Both accounts have a Worker
// called "api", so a lookup by name alone, or by Build id alone, would give wrong matches here.
TEST(FindingABuild, OnlyInTheHistoryOfTheNamedWorker) {
    BuildLogFixture f;
    seedWorkers(
        f, accountID,
        {makeWorker(accountID, "api", {makeBuild("b1", Status::building), makeBuild("b2", Status::failed)}),
         makeWorker(accountID, "web", {makeBuild("b3", Status::succeeded)})});
    seedWorkers(f, otherAccountID, {makeWorker(otherAccountID, "api", {makeBuild("b4", Status::queued)})});
    struct Case {
        std::string buildID;
        std::string workerID;
        std::optional<std::string> expectedWorker;
    };
    const std::vector<Case> cases{
        {"b2", "a1/api", "api"},        {"b4", "a2/api", "api"},
        {"b3", "a1/api", std::nullopt},  // another Worker's Build
        {"b4", "a1/api", std::nullopt},  // the same name in another account
        {"b1", "a3/api", std::nullopt}, {"b9", "a1/web", std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = f.engine->build(c.buildID, c.workerID);
        // This stops the test on a mismatch, so that after the check below `found` can be
        // dereferenced.
        ASSERT_EQ(found.has_value(), c.expectedWorker.has_value()) << c.buildID << " of " << c.workerID;
        if (!found) continue;
        EXPECT_EQ(found->worker.id(), c.workerID);
        EXPECT_EQ(found->build.id, c.buildID);
    }
}

}  // namespace
}  // namespace tolvik::testing
