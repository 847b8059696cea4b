// A Workers refresh over answers with one odd thing in them: a commit message
// whose bytes are not UTF-8, a Build without its creation date. Each costs
// only itself, not the Builds and notices of every other Worker.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/workers/WorkersTestSupport.h"
#include "support/OddAnswers.h"

namespace tolvik::testing::workers {
namespace {

TEST(OddAnswer, ABadByteInOneCommitMessageCostsNoBuildNotice) {
    WorkersEngine f;
    // The modification time stays the same through all refreshes, so only the moved latest Builds
    // can make the engine read these Workers again.
    const Date t = f.clock->now() - 3600;
    CloudflareAccount cf{f, accountA, {}};
    cf.scripts = {{"api-gateway", "tag-gateway", t, {}, {}}, {"cron-jobs", "tag-cron", t, {}, {}}};
    cf.publish();
    // The first reading is silent and only records what exists. Without it the Builds added below
    // would be learned, not announced.
    f.refresh(accountA);
    ASSERT_TRUE(f.notifications->posted().empty());

    const Date created = f.clock->now();
    BuildSeed odd = runningBuild("b2", created);
    odd.commitMessage = "Fix @@ handling";
    const BuildSeed undated = stoppedBuild("b1", created - 600, "success");
    // Created one second after b2, which puts its notice second: the notices checked below come
    // oldest first.
    const BuildSeed other = runningBuild("c1", created + 1);
    cf.script("api-gateway").builds = {odd, undated};
    cf.script("cron-jobs").builds = {other};
    cf.publish();
    // These replace the answers publish() has just scripted, so they must come after it. Record 0
    // keeps its date and carries the bad byte; record 1 loses its date.
    Json gatewayBuilds = Json::array({buildJson(odd), buildJson(undated)});
    gatewayBuilds[1].erase("created_on");
    // JSON text cannot be written with a stray byte in it, so the message holds the marker @@
    // until the answer is text, and the marker is then swapped for 0xFF.
    f.transport->respond("GET", buildsURL(accountA, "tag-gateway"),
                         withBytes(ScriptedTransport::envelope(gatewayBuilds), "@@", "\xFF"));
    const Json latest = {{"builds", {{"tag-gateway", buildJson(odd)}, {"tag-cron", buildJson(other)}}}};
    f.transport->respond("GET", latestBuildsURL(accountA, cf.tags()),
                         withBytes(ScriptedTransport::envelope(latest), "@@", "\xFF"));

    ScopedLogCapture log;
    f.refresh(accountA);
    // The second pass reads the latest Builds again, which shows that neither the notices nor the
    // warnings repeat.
    f.refresh(accountA);

    const auto posted = f.notifications->posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].title, "api-gateway build started");
    EXPECT_EQ(posted[0].body, "Production \u00B7 main \u00B7 Fix \uFFFD handling");
    EXPECT_EQ(posted[1].title, "cron-jobs build started");

    const auto gateway = f.storedWorker(accountA, "api-gateway");
    ASSERT_TRUE(gateway);
    EXPECT_EQ(historyIDs(*gateway), std::vector<std::string>{"build-b2"}) << "the undated Build is left out";
    const auto cron = f.storedWorker(accountA, "cron-jobs");
    ASSERT_TRUE(cron);
    EXPECT_EQ(historyIDs(*cron), std::vector<std::string>{"build-c1"});

    // Once per endpoint and kind, however often the answers are read.
    const std::string builds = "answer to accounts/{account}/builds/workers/{tag}/builds held ";
    EXPECT_EQ(loggedCount(log, LogLevel::warning, builds + "text that is not UTF-8"), 1u);
    EXPECT_EQ(loggedCount(log, LogLevel::warning, builds + "1 record(s) that could not be read"), 1u);
    EXPECT_EQ(loggedCount(log, LogLevel::warning, "[1].createdOn: missing"), 1u);
    EXPECT_EQ(loggedCount(log, LogLevel::warning,
                          "answer to accounts/{account}/builds/builds/latest held text that is not UTF-8"),
              1u);
    // An empty text matches each warning. Four checks above add up to three lines because the
    // missing date is named within the line about the unreadable record.
    EXPECT_EQ(loggedCount(log, LogLevel::warning, ""), 3u) << "nothing else is a warning";
    EXPECT_GE(loggedCount(log, LogLevel::debug, "answer to accounts/{account}/builds/builds/latest held"), 1u)
        << "the second reading";
}

}  // namespace
}  // namespace tolvik::testing::workers
