// Build and deployment notices against answers shaped as Cloudflare sends
// them, through the 15-second Workers refreshes and 10-second Build polls of
// the scheduler, in virtual time: each event is announced once and with the
// right words, and what is already known never comes back as news.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/behaviour/BehaviourTestSupport.h"
#include "core/workers/WorkersTestSupport.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"

namespace tolvik::testing::behaviour {
namespace {

using workers::accountA;
using workers::buildJson;
using workers::buildsURL;
using workers::CloudflareAccount;
using workers::deploymentsURL;
using workers::runningBuild;
using workers::stoppedBuild;
using workers::WorkersEngine;

const std::string gatewayTag = "4a9e1c7f2b5d4e8a9c3f6b1d7e2a5c8f";
// Where the virtual clock starts.
const Date t0 = Date::fromUTC(2026, 1, 1);

// Production (accountA) with the tagged api-gateway and the untagged
// docs-site, one Deployment each from yesterday, watched from `t` on. The
// first refresh has happened (a silent pass: it only learns what exists).
struct Watched {
    WorkersEngine f;
    const Date t = f.clock->now();
    CloudflareAccount cf{f, accountA, {}};

    explicit Watched(std::vector<workers::BuildSeed> builds = {}) {
        cf.scripts = {{"api-gateway", gatewayTag, t - 86400, {{"d1", t - 86400}}, std::move(builds)},
                      {"docs-site", std::nullopt, t - 86400, {{"d9", t - 86000}}, {}}};
        cf.publish();
        f.refresh(accountA);
    }

    CloudflareAccount::Script& gateway() { return cf.script("api-gateway"); }
    Worker storedGateway() const { return *f.storedWorker(accountA, "api-gateway"); }

    // The scheduler's rhythm: time passes, then the poll runs.
    void refreshAfter(double seconds, bool full = false) {
        f.executor.advance(seconds);
        f.refresh(accountA, full);
    }
    void pollAfter(double seconds) {
        f.executor.advance(seconds);
        f.run(seed(f.engine).pollBuildingWorker(storedGateway()));
    }
};

// The application started again on what `before` saved: the same user and
// accounts, the persisted state loaded by the engine's start.
std::unique_ptr<WorkersEngine> relaunched(const EngineFixture& before) {
    auto after = std::make_unique<WorkersEngine>();
    after->state->document = before.state->document;
    scriptAccounts(*after, {{accountA, "Production"}, {workers::accountB, "Staging"}});
    after->run(after->engine->start());
    return after;
}

Json buildsAnswer(const std::vector<workers::BuildSeed>& builds) {
    Json list = Json::array();
    for (const auto& build : builds) list.push_back(buildJson(build));
    return list;
}

// Workers Builds deploys near the end of its run; Cloudflare lists that
// deployment a few seconds before the Build reports its stop. A refresh in
// that gap sees a new deployment beside a Build still running.
TEST(WorkersNotices, BuildsOwnDeploymentSeenBeforeItsEndIsNotAnnouncedApart) {
    Watched w;
    w.gateway().builds = {runningBuild("b2", w.t + 10)};  // running from t + 15
    w.cf.publish();
    w.refreshAfter(15);

    // The deploy step at t + 70 changes the script; the Build still runs.
    w.gateway().deployments.insert(w.gateway().deployments.begin(), {"d2", w.t + 70});
    w.gateway().modifiedOn = w.t + 70;
    w.cf.publish();
    w.refreshAfter(60);
    EXPECT_EQ(notices(w.f),
              (std::vector<std::string>{"api-gateway build started — Production · main · Update handler"}));

    w.gateway().builds = {stoppedBuild("b2", w.t + 10, "success", 59)};  // stopped at t + 74
    w.cf.publish();
    w.pollAfter(10);

    // A deployment of the same Worker made by hand is still news.
    w.gateway().deployments.insert(w.gateway().deployments.begin(), {"d3", w.t + 200, "dash"});
    w.gateway().modifiedOn = w.t + 200;
    w.cf.publish();
    w.refreshAfter(135);

    EXPECT_EQ(notices(w.f), (std::vector<std::string>{
                                "api-gateway build started — Production · main · Update handler",
                                "api-gateway build succeeded — Production · main · Update handler · took 59s",
                                "api-gateway deployed — Production · via Dashboard",
                            }));
    EXPECT_EQ(workers::historyIDs(w.storedGateway()),
              (std::vector<std::string>{"deployment-d3", "build-b2", "deployment-d1"}));
}

// A 403 (Cloudflare's authentication error 10000) or a 404 on one Worker's
// Builds list for a while, in full refreshes and Build polls, then the list
// answers again and the running Build ends.
TEST(WorkersNotices, RefusedBuildsListKeepsWhatIsKnownAndAnnouncesOnlyTheRealEnd) {
    for (const auto& refusal :
         {authenticationError(), ScriptedTransport::errorEnvelope(404, {"Not Found"})}) {
        SCOPED_TRACE(refusal.status);
        Watched w(
            {stoppedBuild("b2", t0 - 2 * 86400, "fail"), stoppedBuild("b1", t0 - 3 * 86400, "success")});
        w.gateway().builds.insert(w.gateway().builds.begin(), runningBuild("b3", w.t + 5));
        w.cf.publish();
        w.refreshAfter(15);
        ASSERT_EQ(notices(w.f).size(), 1u) << "b3 started";
        const auto known = workers::historyIDs(w.storedGateway());

        w.f.transport->respond("GET", buildsURL(accountA, gatewayTag), refusal);
        w.pollAfter(10);
        w.refreshAfter(285, true);
        EXPECT_EQ(workers::historyIDs(w.storedGateway()), known) << "nothing known is erased";
        EXPECT_TRUE(w.storedGateway().hasBuildInProgress()) << "and b3 is still polled";

        w.cf.publish();  // the list answers again
        w.refreshAfter(300, true);
        w.gateway().builds.front() = stoppedBuild("b3", w.t + 5, "success", 600);  // stopped at t + 610
        w.cf.publish();
        w.pollAfter(10);
        w.refreshAfter(15, true);

        EXPECT_EQ(notices(w.f),
                  (std::vector<std::string>{
                      "api-gateway build started — Production · main · Update handler",
                      "api-gateway build succeeded — Production · main · Update handler · took 10m",
                  }));
    }
}

// The same refusal on the first refresh after a relaunch, when the engine
// knows the Worker's Builds only from its saved baseline.
TEST(WorkersNotices, RefusedBuildsListAfterARelaunchAnnouncesNothingOld) {
    Watched before(
        {stoppedBuild("b2", t0 - 2 * 86400, "cancel"), stoppedBuild("b1", t0 - 3 * 86400, "success")});

    auto after = relaunched(before.f);
    CloudflareAccount cf{*after, accountA, before.cf.scripts};
    cf.publish();
    after->transport->respond("GET", buildsURL(accountA, gatewayTag), authenticationError());
    after->refresh(accountA, true);  // the first pass after launch: silent
    cf.publish();
    after->executor.advance(300);
    after->refresh(accountA, true);

    EXPECT_EQ(notices(*after), std::vector<std::string>{});
    EXPECT_EQ(workers::historyIDs(*after->storedWorker(accountA, "api-gateway")),
              (std::vector<std::string>{"deployment-d1", "build-b2", "build-b1"}));
}

// A Build poll sent before the Build ended answers after a refresh that
// already showed the end, and the other way round.
TEST(WorkersNotices, LateAnswerNeverReplacesNewerBuildState) {
    const std::vector<std::string> expected{
        "api-gateway build started — Production · main · Update handler",
        "api-gateway build succeeded — Production · main · Update handler · took 59s",
    };
    {
        SCOPED_TRACE("slow Build poll");
        Watched w;
        w.gateway().builds = {runningBuild("b2", w.t + 10)};
        w.cf.publish();
        w.refreshAfter(15);
        const Json running = buildsAnswer(w.gateway().builds);

        w.f.executor.advance(55);
        auto held = w.f.transport->hold("GET", buildsURL(accountA, gatewayTag));
        auto poll = w.f.start(seed(w.f.engine).pollBuildingWorker(w.storedGateway()));
        ASSERT_TRUE(held->isWaiting());

        // The Build stops at t + 74 and a refresh at t + 80 shows it.
        w.gateway().builds = {stoppedBuild("b2", w.t + 10, "success", 59)};
        w.gateway().modifiedOn = w.t + 74;
        w.cf.publish();
        w.refreshAfter(10);
        held->release(ScriptedTransport::envelope(running));
        w.f.executor.runUntilIdle();
        ASSERT_TRUE(poll.isDone());

        EXPECT_EQ(w.storedGateway().history.front().build()->status, Build::Status::succeeded);
        w.refreshAfter(15);
        EXPECT_EQ(notices(w.f), expected);
    }
    {
        SCOPED_TRACE("slow Workers refresh");
        Watched w;
        w.gateway().builds = {runningBuild("b2", w.t + 10)};
        w.cf.publish();
        w.refreshAfter(15);
        const Json running = buildsAnswer(w.gateway().builds);

        // The refresh reads the changed script while the Build still runs...
        w.gateway().modifiedOn = w.t + 70;
        w.cf.publish();
        w.f.executor.advance(57);
        auto held = w.f.transport->hold("GET", buildsURL(accountA, gatewayTag));
        auto refresh = w.f.start(seed(w.f.engine).refreshWorkers(accountA, false));
        ASSERT_TRUE(held->isWaiting());

        // ...and its Builds answer arrives after a poll saw the end.
        w.gateway().builds = {stoppedBuild("b2", w.t + 10, "success", 59)};
        w.cf.publish();
        w.pollAfter(5);
        held->release(ScriptedTransport::envelope(running));
        w.f.executor.runUntilIdle();
        ASSERT_TRUE(refresh.isDone());

        EXPECT_EQ(w.storedGateway().history.front().build()->status, Build::Status::succeeded);
        w.pollAfter(10);
        w.refreshAfter(15);
        EXPECT_EQ(notices(w.f), expected);
    }
}

// The user mutes a Worker whose Build start was announced; the Build ends
// while it is muted; later the user unmutes it, and the engine goes offline
// and back, or is relaunched.
TEST(WorkersNotices, EndSilencedByMutingIsNotAnnouncedLater) {
    for (const bool relaunch : {false, true}) {
        SCOPED_TRACE(relaunch ? "relaunch" : "back online");
        Watched w;
        w.gateway().builds = {runningBuild("b2", w.t + 10)};
        w.cf.publish();
        w.refreshAfter(15);
        const std::string gatewayID = w.storedGateway().id();

        w.f.engine->setMutedWorker(true, gatewayID);
        w.gateway().builds = {stoppedBuild("b2", w.t + 10, "success", 59)};
        w.cf.publish();
        w.pollAfter(60);
        w.f.engine->setMutedWorker(false, gatewayID);

        std::unique_ptr<WorkersEngine> later;
        EngineFixture* watching = &w.f;
        if (relaunch) {
            later = relaunched(w.f);
            CloudflareAccount cf{*later, accountA, w.cf.scripts};
            cf.publish();
            later->refresh(accountA);
            watching = later.get();
        } else {
            w.f.engine->setOnline(false);
            w.f.engine->setOnline(true);
            w.refreshAfter(15);
        }

        EXPECT_EQ(
            notices(w.f),
            (std::vector<std::string>{"api-gateway build started — Production · main · Update handler"}));
        if (later) {
            EXPECT_EQ(notices(*later), std::vector<std::string>{});
        }
        EXPECT_TRUE(seed(watching->engine).persisted().notifiedBuildStarts.empty());
    }
}

// Cloudflare marks a rollback only in the deployment's annotations; its
// source names the tool that asked for it ("dash" here).
TEST(WorkersNotices, RollbackIsAnnouncedAndShownAsARollback) {
    WorkersEngine f;
    const Json answer = fixtureJson("behaviour/deployments-rollback.json");
    Json earlier = answer;
    earlier["result"]["deployments"].erase(0);
    CloudflareAccount cf{f, accountA, {{"api-gateway", std::nullopt, t0 - 7200, {}, {}}}};
    cf.publish();
    f.transport->respond("GET", deploymentsURL(accountA, "api-gateway"),
                         ScriptedTransport::json(200, earlier));
    f.refresh(accountA);

    // Rolled back from the dashboard at t0 + 600.
    cf.script("api-gateway").modifiedOn = t0 + 600;
    cf.publish();
    f.transport->respond("GET", deploymentsURL(accountA, "api-gateway"),
                         ScriptedTransport::json(200, answer));
    f.executor.advance(615);
    f.refresh(accountA);

    EXPECT_EQ(notices(f),
              (std::vector<std::string>{
                  "api-gateway deployed — Production · via Rollback · Back to the version before the "
                  "checkout bug",
              }));
    const std::optional<Worker> stored = f.storedWorker(accountA, "api-gateway");
    ASSERT_TRUE(stored);
    const Deployment* latest = stored->history.front().deployment();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->source, Deployment::Source::Kind::rollback);
    EXPECT_EQ(latest->source.name(), "Rollback");
}

}  // namespace
}  // namespace tolvik::testing::behaviour
