// A record Cloudflare's answer holds but that cannot be read is left out of
// its list, and that is all: neither it nor anything that the room it left
// let into a Worker's history is announced, listed or dropped. Each case runs
// real refreshes over answers in Cloudflare's shape, on passes that are not
// silent, and the refresh after the record reads again; each has a real
// change on another Worker in the same pass, which is still told.

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/workers/WorkersTestSupport.h"
#include "support/OddAnswers.h"

namespace tolvik::testing::workers {
namespace {

std::vector<std::string> titles(const std::vector<EngineNotification>& posted) {
    std::vector<std::string> result;
    for (const auto& notification : posted) result.push_back(notification.title);
    return result;
}

// `list` with the first record's `key` removed: the record no longer reads.
Json withoutMember(Json list, std::size_t index, const std::string& key) {
    list[index].erase(key);
    return list;
}

// Two Workers watched through two passes, so that the next one is not silent.
struct WatchedAccount {
    WorkersEngine f;
    CloudflareAccount cf{f, accountA, {}};
    // More than a day ago.
    const Date longAgo = f.clock->now() - 2 * 86400;

    void watch() {
        cf.publish();
        f.refresh(accountA);
        f.refresh(accountA);
        ASSERT_TRUE(f.notifications->posted().empty());
    }

    // A real failure on cron-jobs, announced in the pass under test.
    void failCron() {
        cf.script("cron-jobs")
            .builds.insert(cf.script("cron-jobs").builds.begin(),
                           stoppedBuild("c2", f.clock->now() - 300, "fail"));
    }

    std::vector<std::string> gatewayHistory() const {
        const auto gateway = f.storedWorker(accountA, "api-gateway");
        return gateway ? historyIDs(*gateway) : std::vector<std::string>{};
    }
};

// 10 Builds, each of which made a Deployment: the window holds the Builds.
void seedBuildsThatDeployed(WatchedAccount& a) {
    CloudflareAccount::Script gateway{"api-gateway", "tag-gateway", a.longAgo, {}, {}};
    for (int i = 1; i <= 10; ++i) {
        const Date at = a.longAgo - 3600.0 * i;
        const BuildSeed build = stoppedBuild("b" + std::to_string(i), at, "success");
        gateway.builds.push_back(build);
        gateway.deployments.emplace_back("d" + std::to_string(i), *build.stoppedOn + 5);
    }
    a.cf.scripts = {gateway,
                    {"cron-jobs", "tag-cron", a.longAgo, {}, {stoppedBuild("c1", a.longAgo, "success")}}};
}

TEST(LeftOutRecord, ANewBuildWithoutItsCreationDateLetsNoOldDeploymentIn) {
    WatchedAccount a;
    seedBuildsThatDeployed(a);
    ASSERT_NO_FATAL_FAILURE(a.watch());
    std::vector<std::string> before = a.gatewayHistory();
    ASSERT_EQ(before.size(), 10u);

    // Its newest page: the new Build, which cannot be read, and b1..b9. The
    // Deployment of b10 is no longer claimed by a listed Build.
    auto& gateway = a.cf.script("api-gateway");
    gateway.builds.insert(gateway.builds.begin(), runningBuild("b0", a.f.clock->now() - 60));
    gateway.builds.pop_back();
    a.failCron();
    a.cf.publish();
    Json builds = Json::array();
    for (const auto& build : gateway.builds) builds.push_back(buildJson(build));
    a.f.transport->respond("GET", buildsURL(accountA, "tag-gateway"),
                           ScriptedTransport::envelope(withoutMember(builds, 0, "created_on")));
    Json latest = {{"tag-gateway", withoutMember(Json::array({builds[0]}), 0, "created_on")[0]},
                   {"tag-cron", buildJson(a.cf.script("cron-jobs").builds.front())}};
    a.f.transport->respond("GET", latestBuildsURL(accountA, a.cf.tags()),
                           ScriptedTransport::envelope({{"builds", latest}}));

    a.f.refresh(accountA);

    EXPECT_EQ(titles(a.f.notifications->posted()), std::vector<std::string>{"cron-jobs build failed"});
    EXPECT_EQ(seed(a.f.engine).unseenFailures(), std::set<std::string>{"build-c2"});
    before.pop_back();
    EXPECT_EQ(a.gatewayHistory(), before) << "b10 fell off the page; d10 stays out";

    // The new Build reads again: it is news, and only it.
    a.cf.publish();
    a.f.refresh(accountA);
    EXPECT_EQ(titles(a.f.notifications->posted()),
              (std::vector<std::string>{"cron-jobs build failed", "api-gateway build started"}));
    before.insert(before.begin(), "build-b0");
    EXPECT_EQ(a.gatewayHistory(), before);
}

TEST(LeftOutRecord, ANewDeploymentWithoutItsCreationDateLetsNoOldBuildFailureIn) {
    WatchedAccount a;
    CloudflareAccount::Script gateway{"api-gateway", "tag-gateway", a.longAgo, {}, {}};
    for (int i = 1; i <= 10; ++i)
        gateway.deployments.emplace_back("d" + std::to_string(i), a.longAgo - 600.0 * i, "dashboard");
    // The day before, below the window of ten Deployments.
    gateway.builds = {stoppedBuild("f1", a.longAgo - 86400, "fail")};
    a.cf.scripts = {gateway,
                    {"cron-jobs", "tag-cron", a.longAgo, {}, {stoppedBuild("c1", a.longAgo, "success")}}};
    ASSERT_NO_FATAL_FAILURE(a.watch());
    std::vector<std::string> before = a.gatewayHistory();
    ASSERT_EQ(before.size(), 10u);

    auto& script = a.cf.script("api-gateway");
    script.modifiedOn = a.f.clock->now() - 30;
    script.deployments.insert(script.deployments.begin(),
                              DeploymentSeed("d0", a.f.clock->now() - 60, "dashboard"));
    script.deployments.pop_back();
    a.failCron();
    a.cf.publish();
    Json deployments = Json::array();
    for (const auto& deployment : script.deployments) deployments.push_back(deploymentJson(deployment));
    a.f.transport->respond(
        "GET", deploymentsURL(accountA, "api-gateway"),
        ScriptedTransport::envelope({{"deployments", withoutMember(deployments, 0, "created_on")}}));

    a.f.refresh(accountA);

    EXPECT_EQ(titles(a.f.notifications->posted()), std::vector<std::string>{"cron-jobs build failed"});
    EXPECT_EQ(seed(a.f.engine).unseenFailures(), std::set<std::string>{"build-c2"});
    before.pop_back();
    EXPECT_EQ(a.gatewayHistory(), before) << "d10 fell off the page; f1 stays out";

    // Read again by the next refresh, though its script and Builds did not change.
    a.cf.publish();
    a.f.refresh(accountA);
    EXPECT_EQ(titles(a.f.notifications->posted()),
              (std::vector<std::string>{"cron-jobs build failed", "api-gateway deployed"}));
    EXPECT_EQ(seed(a.f.engine).unseenFailures(), std::set<std::string>{"build-c2"});
}

// The oldest Deployment cannot be read, its id neither: the list still
// counts as whole, so the Build below its oldest readable record leaves the
// window; when it reads again, what comes back from below is no news.
TEST(LeftOutRecord, WhatComesBackFromBelowTheWindowIsNoNews) {
    WatchedAccount a;
    CloudflareAccount::Script gateway{"api-gateway", "tag-gateway", a.longAgo, {}, {}};
    for (int i = 1; i <= 4; ++i)
        gateway.deployments.emplace_back("d" + std::to_string(i), a.longAgo - 3600.0 * i, "dashboard");
    gateway.builds = {stoppedBuild("b1", a.longAgo - 5400, "success"),
                      stoppedBuild("b2", a.longAgo - 12600, "fail")};
    a.cf.scripts = {gateway,
                    {"cron-jobs", "tag-cron", a.longAgo, {}, {stoppedBuild("c1", a.longAgo, "success")}}};
    ASSERT_NO_FATAL_FAILURE(a.watch());
    const std::vector<std::string> whole{"deployment-d1", "build-b1", "deployment-d2",
                                         "deployment-d3", "build-b2", "deployment-d4"};
    ASSERT_EQ(a.gatewayHistory(), whole);

    a.cf.script("api-gateway").modifiedOn = a.f.clock->now() - 30;
    a.failCron();
    a.cf.publish();
    Json deployments = Json::array();
    for (const auto& deployment : a.cf.script("api-gateway").deployments)
        deployments.push_back(deploymentJson(deployment));
    deployments[3]["id"] = 4;
    a.f.transport->respond("GET", deploymentsURL(accountA, "api-gateway"),
                           ScriptedTransport::envelope({{"deployments", deployments}}));

    a.f.refresh(accountA);
    EXPECT_EQ(titles(a.f.notifications->posted()), std::vector<std::string>{"cron-jobs build failed"});
    EXPECT_EQ(a.gatewayHistory(), std::vector<std::string>(whole.begin(), whole.begin() + 4));

    a.cf.publish();
    a.f.refresh(accountA);
    EXPECT_EQ(titles(a.f.notifications->posted()), std::vector<std::string>{"cron-jobs build failed"});
    EXPECT_EQ(a.gatewayHistory(), whole);
    EXPECT_EQ(seed(a.f.engine).unseenFailures(), std::set<std::string>{"build-c2"});
}

TEST(LeftOutRecord, AScriptUnreadableForOnePassKeepsItsWorker) {
    struct Case {
        const char* name;
        const char* key;
        Json value;
    };
    const Case cases[] = {
        {"a modified_on of another shape", "modified_on", 1765000000},
        // Without a name to find it by, every Worker the list no longer names stays.
        {"an id of another shape", "id", Json::array({"api-gateway"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WatchedAccount a;
        CloudflareAccount::Script gateway{"api-gateway", "tag-gateway", a.longAgo, {}, {}};
        gateway.deployments = {DeploymentSeed("d1", a.longAgo - 60, "dashboard")};
        gateway.builds = {stoppedBuild("b1", a.longAgo - 7200, "success"),
                          stoppedBuild("b2", a.longAgo - 9000, "fail")};
        a.cf.scripts = {gateway,
                        {"cron-jobs", "tag-cron", a.longAgo, {}, {stoppedBuild("c1", a.longAgo, "success")}}};
        ASSERT_NO_FATAL_FAILURE(a.watch());
        const auto before = a.gatewayHistory();
        ASSERT_EQ(before.size(), 3u);

        a.failCron();
        a.cf.publish();
        Json scripts = Json::array();
        for (const auto& script : a.cf.scripts) {
            Json record = {
                {"id", script.name}, {"tag", *script.tag}, {"modified_on", wireDate(*script.modifiedOn)}};
            scripts.push_back(record);
        }
        scripts[0][c.key] = c.value;
        a.f.transport->respond("GET", scriptsURL(accountA), ScriptedTransport::envelope(scripts));
        const Json latest = {{"tag-cron", buildJson(a.cf.script("cron-jobs").builds.front())}};
        a.f.transport->respond("GET", latestBuildsURL(accountA, {"tag-cron"}),
                               ScriptedTransport::envelope({{"builds", latest}}));

        a.f.refresh(accountA);
        EXPECT_EQ(titles(a.f.notifications->posted()), std::vector<std::string>{"cron-jobs build failed"});
        EXPECT_EQ(a.gatewayHistory(), before);
        EXPECT_EQ(seed(a.f.engine).unseenFailures(), std::set<std::string>{"build-c2"});

        a.cf.publish();
        a.f.refresh(accountA);
        a.f.refresh(accountA, true);
        EXPECT_EQ(a.f.notifications->posted().size(), 1u);
        EXPECT_EQ(a.gatewayHistory(), before);
        EXPECT_EQ(seed(a.f.engine).unseenFailures(), std::set<std::string>{"build-c2"});
    }
}

// api-gateway with a Deployment and three ended Builds, the middle one
// failed, and cron-jobs; all more than a day old.
void seedGatewayWithAnOldFailure(WatchedAccount& a) {
    CloudflareAccount::Script gateway{"api-gateway", "tag-gateway", a.longAgo, {}, {}};
    gateway.deployments = {DeploymentSeed("d1", a.longAgo - 60, "dashboard")};
    gateway.builds = {stoppedBuild("b1", a.longAgo - 7200, "success"),
                      stoppedBuild("b2", a.longAgo - 9000, "fail"),
                      stoppedBuild("b3", a.longAgo - 9900, "success")};
    a.cf.scripts = {gateway,
                    {"cron-jobs", "tag-cron", a.longAgo, {}, {stoppedBuild("c1", a.longAgo, "success")}}};
}

// Tolvik started again with what it stored: `a`, a new engine, holds the
// state `before` left and watches the same Workers.
void relaunch(WatchedAccount& a, const WatchedAccount& before) {
    a.cf.scripts = before.cf.scripts;
    seed(a.f.engine).persisted() = seed(before.f.engine).persisted();
}

// cron-jobs fails for real and every gateway record reads again: the pass
// announces that failure alone, and the gateway shows the history it had
// before the launch.
void expectOnlyCronsFailureIsNews(WatchedAccount& a, const WatchedAccount& before) {
    a.failCron();
    a.cf.publish();
    a.f.refresh(accountA);
    EXPECT_EQ(titles(a.f.notifications->posted()), std::vector<std::string>{"cron-jobs build failed"});
    EXPECT_EQ(a.gatewayHistory(), before.gatewayHistory());
    EXPECT_EQ(seed(a.f.engine).unseenFailures(), std::set<std::string>{"build-c2"});
}

// api-gateway's Builds, the one with `uuid` without its creation date.
void answerGatewayBuildsWithout(WatchedAccount& a, const std::string& uuid) {
    const auto& builds = a.cf.script("api-gateway").builds;
    Json list = Json::array();
    for (const auto& build : builds) list.push_back(buildJson(build));
    const auto unreadable = std::find_if(builds.begin(), builds.end(),
                                         [&](const BuildSeed& build) { return build.uuid == uuid; });
    a.f.transport->respond("GET", buildsURL(accountA, "tag-gateway"),
                           ScriptedTransport::envelope(withoutMember(
                               list, static_cast<std::size_t>(unreadable - builds.begin()), "created_on")));
}

// After a launch no list of this run holds what a record that cannot be read
// stood for, but the stored baseline holds its activities: when it reads
// again, they are what was known before the launch, not news.
TEST(LeftOutRecord, ARecordUnreadableAtTheFirstPassAfterALaunchBringsNoOldNewsWhenItReads) {
    struct Case {
        const char* name;
        std::function<void(WatchedAccount&)> spoil;  // the answer of the first pass
    };
    const auto spoilScript = [](const char* key, Json value) {
        return [key, value](WatchedAccount& a) {
            Json scripts = Json::array();
            for (const auto& script : a.cf.scripts)
                scripts.push_back({{"id", script.name},
                                   {"tag", *script.tag},
                                   {"modified_on", wireDate(*script.modifiedOn)}});
            scripts[0][key] = value;
            a.f.transport->respond("GET", scriptsURL(accountA), ScriptedTransport::envelope(scripts));
        };
    };
    const Case cases[] = {
        {"a script's modified_on of another shape", spoilScript("modified_on", 1765000000)},
        {"a script's id of another shape", spoilScript("id", Json::array({"api-gateway"}))},
        {"a failed Build without its creation date",
         [](WatchedAccount& a) { answerGatewayBuildsWithout(a, "b2"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WatchedAccount before;
        seedGatewayWithAnOldFailure(before);
        ASSERT_NO_FATAL_FAILURE(before.watch());

        // Tolvik starts again with what it stored.
        WatchedAccount a;
        relaunch(a, before);
        a.cf.publish();
        c.spoil(a);
        a.f.refresh(accountA);
        ASSERT_TRUE(a.f.notifications->posted().empty());

        expectOnlyCronsFailureIsNews(a, before);
    }
}

// A Worker whose Builds left one out is read again by the next refresh; one
// that finds no budget for it keeps the Worker unread, and the baseline's
// word for the left-out Build all the same.
TEST(LeftOutRecord, ABuildUnreadableAfterALaunchKeepsItsWordThroughAPassWithoutBudget) {
    WatchedAccount before;
    seedGatewayWithAnOldFailure(before);
    ASSERT_NO_FATAL_FAILURE(before.watch());

    // Tolvik starts again with what it stored.
    WatchedAccount a;
    relaunch(a, before);
    a.cf.publish();
    answerGatewayBuildsWithout(a, "b2");
    a.f.refresh(accountA);

    // Room for the list and the latest Builds, none for a Worker.
    const std::string token = seededAccessToken("u1");
    const int sent = seed(a.f.engine).requestLog()->count(token, a.f.clock->now());
    const HTTPRequest request("GET", *Url::parse(EngineFixture::apiURL("user")),
                              {{"Authorization", "Bearer " + token}});
    for (int i = sent; i < 1200 - 2; ++i) seed(a.f.engine).requestLog()->record(request, a.f.clock->now());
    a.f.refresh(accountA);
    ASSERT_TRUE(a.f.notifications->posted().empty());

    a.f.executor.advance(301);
    expectOnlyCronsFailureIsNews(a, before);
}

// The same through a Build poll, which reads one Worker's Builds between
// refreshes: what its page leaves out keeps its word too.
TEST(LeftOutRecord, ABuildUnreadableInAPollAfterALaunchBringsNoOldNewsWhenItReads) {
    WatchedAccount before;
    seedGatewayWithAnOldFailure(before);
    // The account's only Worker: the poll judges all there is.
    before.cf.scripts.pop_back();
    ASSERT_NO_FATAL_FAILURE(before.watch());

    // Tolvik starts again with what it stored; a Build runs meanwhile.
    WatchedAccount a;
    relaunch(a, before);
    auto& builds = a.cf.script("api-gateway").builds;
    builds.insert(builds.begin(), runningBuild("b0", a.f.clock->now() - 60));
    a.cf.publish();
    answerGatewayBuildsWithout(a, "b2");
    a.f.refresh(accountA);
    a.f.run(seed(a.f.engine).pollBuildingWorker(*a.f.storedWorker(accountA, "api-gateway")));
    answerGatewayBuildsWithout(a, "b2");
    a.f.run(seed(a.f.engine).pollBuildingWorker(*a.f.storedWorker(accountA, "api-gateway")));
    ASSERT_TRUE(a.f.notifications->posted().empty());

    // The running Build fails, and b2 reads again.
    builds.front() = stoppedBuild("b0", a.f.clock->now() - 60, "fail");
    a.cf.publish();
    a.f.run(seed(a.f.engine).pollBuildingWorker(*a.f.storedWorker(accountA, "api-gateway")));
    EXPECT_EQ(titles(a.f.notifications->posted()), std::vector<std::string>{"api-gateway build failed"});
    EXPECT_EQ(seed(a.f.engine).unseenFailures(), std::set<std::string>{"build-b0"});
}

// The latest-builds record of a tag that cannot be read says nothing of the
// tag's Builds: its Worker is read, not kept as one without Builds.
TEST(LeftOutRecord, AnUnreadableLatestBuildIsNotNoBuild) {
    WatchedAccount a;
    a.cf.scripts = {{"api-gateway", "tag-gateway", a.longAgo, {DeploymentSeed("d1", a.longAgo)}, {}},
                    {"cron-jobs", "tag-cron", a.longAgo, {}, {stoppedBuild("c1", a.longAgo, "success")}}};
    ASSERT_NO_FATAL_FAILURE(a.watch());

    a.cf.script("api-gateway").builds = {runningBuild("b1", a.f.clock->now() - 20)};
    a.failCron();
    a.cf.publish();
    Json latest = {{"tag-gateway", buildJson(a.cf.script("api-gateway").builds[0])},
                   {"tag-cron", buildJson(a.cf.script("cron-jobs").builds[0])}};
    latest["tag-gateway"]["trigger"] = "push";
    a.f.transport->respond("GET", latestBuildsURL(accountA, a.cf.tags()),
                           ScriptedTransport::envelope({{"builds", latest}}));

    a.f.refresh(accountA);

    auto told = titles(a.f.notifications->posted());
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<std::string>{"api-gateway build started", "cron-jobs build failed"}));
}

// A name whose bytes are not UTF-8 reads with U+FFFD in it: no script of
// that name exists, so none is asked for, and the others are shown.
TEST(LeftOutRecord, AScriptNameThatHadToBeRepairedIsNeverAskedFor) {
    WatchedAccount a;
    a.cf.scripts = {{"api-gateway", "tag-gateway", a.longAgo, {DeploymentSeed("d1", a.longAgo)}, {}},
                    {"cron-@@digest", "tag-digest", a.longAgo, {}, {}},
                    {"cron-jobs", "tag-cron", a.longAgo, {}, {stoppedBuild("c1", a.longAgo, "success")}}};
    // Cloudflare answers 404 for a script it does not have.
    a.f.transport->setFallback(ScriptedTransport::errorEnvelope(404, {"This Worker does not exist"}));
    const auto publish = [&] {
        a.cf.publish();
        Json scripts = Json::array();
        for (const auto& script : a.cf.scripts)
            scripts.push_back(
                {{"id", script.name}, {"tag", *script.tag}, {"modified_on", wireDate(a.longAgo)}});
        a.f.transport->respond("GET", scriptsURL(accountA),
                               withBytes(ScriptedTransport::envelope(scripts), "@@", "\xFF\xFE"));
        const Json latest = {{"tag-cron", buildJson(a.cf.script("cron-jobs").builds.front())}};
        a.f.transport->respond("GET", latestBuildsURL(accountA, {"tag-gateway", "tag-cron"}),
                               ScriptedTransport::envelope({{"builds", latest}}));
    };
    publish();
    ScopedLogCapture log;

    a.f.refresh(accountA);
    a.f.refresh(accountA);
    a.failCron();
    publish();
    a.f.refresh(accountA);

    EXPECT_EQ(titles(a.f.notifications->posted()), std::vector<std::string>{"cron-jobs build failed"});
    ASSERT_NE(a.f.stored(accountA), nullptr);
    std::vector<std::string> names;
    for (const auto& worker : *a.f.stored(accountA)) names.push_back(worker.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"api-gateway", "cron-jobs"}));
    for (const auto& request : a.f.transport->requests()) {
        const std::string url = request.url.string();
        EXPECT_EQ(url.find("digest"), std::string::npos) << url;
    }
    EXPECT_EQ(loggedCount(log, LogLevel::warning, "[1].id: held text that is not UTF-8"), 1u);
    EXPECT_EQ(loggedCount(log, LogLevel::warning, "Couldn't refresh"), 0u);
}

// A refresh that fails pass after pass says so once, with its reason, and
// again once it failed anew after working.
TEST(LeftOutRecord, AFailingRefreshIsLoggedOncePerSpell) {
    WatchedAccount a;
    a.cf.scripts = {{"api-gateway", std::nullopt, a.longAgo, {DeploymentSeed("d1", a.longAgo)}, {}}};
    a.cf.publish();
    a.f.transport->respond("GET", deploymentsURL(accountA, "api-gateway"),
                           ScriptedTransport::errorEnvelope(500, {"Internal error"}));
    ScopedLogCapture log;

    for (int i = 0; i < 3; ++i) a.f.refresh(accountA, true);
    EXPECT_EQ(loggedCount(log, LogLevel::warning, ""), 1u);
    EXPECT_EQ(loggedCount(log, LogLevel::warning,
                          std::string("Couldn't refresh the Workers of account ") + accountA + ": "),
              1u);
    EXPECT_EQ(loggedCount(log, LogLevel::warning, "500"), 1u) << "the reason is given";
    EXPECT_EQ(a.f.stored(accountA), nullptr);

    a.cf.publish();
    a.f.refresh(accountA, true);
    ASSERT_NE(a.f.stored(accountA), nullptr);
    a.f.transport->respond("GET", deploymentsURL(accountA, "api-gateway"),
                           ScriptedTransport::errorEnvelope(500, {"Internal error"}));
    a.f.refresh(accountA, true);
    a.f.refresh(accountA, true);
    EXPECT_EQ(loggedCount(log, LogLevel::warning, "Couldn't refresh the Workers"), 2u);
}

}  // namespace
}  // namespace tolvik::testing::workers
