/*
 * Drives the engine's poll of one Worker's Builds against a scripted transport and checks what it
 * stores, posts and leaves alone. A fixture publishes an account and refreshes it; a test then
 * scripts the Builds answer, hands the poll a copy of the stored Worker and reads back history,
 * baseline and notices. The answer is applied to the list as stored when it arrives, so some tests
 * hold the request or the notice open and change the list in between. Refusals differ from an
 * empty list: they leave a running Build in place until ten minutes have passed, while an empty
 * list drops it at once.
 */
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/Async/CompletionSource.h"
#include "TolvikCore/Cloudflare/NotificationSink.h"
#include "TolvikCore/Workers/ActivityStatusMap.h"
#include "core/workers/WorkersTestSupport.h"
#include "support/EngineSeed.h"

namespace tolvik::testing::workers {
namespace {

// accountA with api-gateway building b1 (and one older Deployment) and the
// untagged docs-site; refreshed once, so the poll's pass is not silent.
struct BuildingAccount {
    // The order of these members matters: t reads f's clock and cf is built on f, and C++
    // initialises members in the order they are declared.
    WorkersEngine f;
    Date t = f.clock->now() - 3600;
    CloudflareAccount cf{f, accountA, {}};

    BuildingAccount() {
        // b1 was created 600 s after d1, so the gateway's history reads b1, d1, newest first.
        // docs-site has no tag and no Builds; it is the bystander the poll must not touch.
        cf.scripts = {{"api-gateway", "tag-gateway", t, {{"d1", t}}, {runningBuild("b1", t + 600)}},
                      {"docs-site", std::nullopt, t, {{"d9", t + 60}}, {}}};
        cf.publish();
        f.refresh(accountA);
    }

    // Returns a fresh copy at each call, so a Worker taken before a poll does not show the poll's
    // result. The Worker must still be stored, since the lookup's result is dereferenced here.
    Worker gateway() const { return *f.storedWorker(accountA, "api-gateway"); }

    // Scripts the answer for the gateway's Builds URL alone and leaves cf.scripts as it was, so
    // the rest of the account keeps the answers published before. An empty vector would give a
    // successful answer with an empty list, which is not a refusal.
    void answerBuilds(std::vector<BuildSeed> builds) {
        Json list = Json::array();
        for (const auto& b : builds) list.push_back(buildJson(b));
        f.transport->respond("GET", buildsURL(accountA, "tag-gateway"), ScriptedTransport::envelope(list));
    }
};

TEST(BuildPoll, FinishedBuildReplacesTheRunningOneAndIsAnnounced) {
    BuildingAccount a;
    auto docsBefore = a.f.storedWorker(accountA, "docs-site");
    ASSERT_TRUE(a.gateway().hasBuildInProgress());
    // The 90 s given here come back as "took 1m 30s" in the notice's body below.
    a.answerBuilds({stoppedBuild("b1", a.t + 600, "success", 90)});
    // The fixture's refresh has made requests already, so the poll's own are counted from here.
    const auto requestsBefore = a.f.transport->requests().size();

    a.f.run(seed(a.f.engine).pollBuildingWorker(a.gateway()));

    // One request: the Builds. Deployments come only with the refresh.
    ASSERT_EQ(a.f.transport->requests().size(), requestsBefore + 1);
    EXPECT_EQ(a.f.transport->requests().back().url.string(), buildsURL(accountA, "tag-gateway"));

    Worker gateway = a.gateway();
    EXPECT_EQ(historyIDs(gateway), (std::vector<std::string>{"build-b1", "deployment-d1"}));
    EXPECT_EQ(gateway.history[0].build()->status, Build::Status::succeeded);
    EXPECT_FALSE(gateway.hasBuildInProgress()) << "no longer polled";
    // The poll asks for nothing but the Builds, so what the refresh stored about the script itself
    // has to survive the update.
    EXPECT_EQ(gateway.tag, "tag-gateway");
    EXPECT_EQ(gateway.modifiedOn, a.t);
    EXPECT_EQ(a.f.storedWorker(accountA, "docs-site"), docsBefore);

    // The fixture's first pass was silent, so b1's start was not told and its end is the sole
    // notice.
    auto posted = a.f.notifications->posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].title, "api-gateway build succeeded");
    EXPECT_EQ(posted[0].body, "Production \u00B7 main \u00B7 Update handler \u00B7 took 1m 30s");
}

// The Builds URL is made from the tag, so without one there is nothing to ask for: the poll must
// end with no request made and the account's list equal to what it was.
TEST(BuildPoll, UntaggedWorkerIsNotPolled) {
    BuildingAccount a;
    auto before = *a.f.stored(accountA);
    const auto requestsBefore = a.f.transport->requests().size();

    a.f.run(seed(a.f.engine).pollBuildingWorker(*a.f.storedWorker(accountA, "docs-site")));

    EXPECT_EQ(a.f.transport->requests().size(), requestsBefore);
    EXPECT_EQ(*a.f.stored(accountA), before);
}

TEST(BuildPoll, AnswerIsAppliedToTheListAsItIsWhenItArrives) {
    // meanwhile edits the stored lists after the request went out and before its answer is in;
    // stored tells whether the answer still has a Worker to go to.
    struct Case {
        const char* name;
        std::function<void(std::map<std::string, std::vector<Worker>>&)> meanwhile;
        bool stored;
    };
    const std::vector<Case> cases{
        {"account removed", [](auto& byAccount) { byAccount.erase(accountA); }, false},
        {"Worker deleted",
         [](auto& byAccount) {
             std::erase_if(byAccount[accountA], [](const Worker& w) { return w.name == "api-gateway"; });
         },
         false},
        {"new Deployment stored by a refresh",
         [](auto& byAccount) {
             for (auto& worker : byAccount[accountA]) {
                 if (worker.name != "api-gateway") continue;
                 Deployment d;
                 d.id = "d2";
                 // 3000 s after the newest entry and put at the front, which keeps the history
                 // newest first.
                 d.createdOn = worker.history.front().date() + 3000;
                 worker.history.insert(worker.history.begin(), Activity(d));
             }
         },
         true},
    };
    for (const auto& c : cases) {
        BuildingAccount a;
        a.answerBuilds({stoppedBuild("b1", a.t + 600, "fail")});
        // The hold has to be in place before the poll starts. start, unlike run, hands back a poll
        // that may be unfinished, and isWaiting proves that it is stopped at the Builds request.
        auto held = a.f.transport->hold("GET", buildsURL(accountA, "tag-gateway"));
        auto poll = a.f.start(seed(a.f.engine).pollBuildingWorker(a.gateway()));
        ASSERT_TRUE(held->isWaiting()) << c.name;

        seed(a.f.engine).mutate<EngineProperty::workersByAccount>(c.meanwhile);
        // Both are taken after the edit and before the answer is let go, so a later difference is
        // the poll's doing.
        auto meanwhile = a.f.engine->workersByAccount();
        auto baseline = seed(a.f.engine).persisted().baseline;
        held->release();
        a.f.executor.runUntilIdle();
        ASSERT_TRUE(poll.isDone()) << c.name;

        // With the account or the Worker gone the answer is dropped whole: no entry is put back,
        // the baseline does not move and b1's failure is not told. gateway() cannot be used here,
        // as it needs the stored Worker.
        if (!c.stored) {
            EXPECT_EQ(a.f.engine->workersByAccount(), meanwhile) << c.name;
            EXPECT_EQ(seed(a.f.engine).persisted().baseline, baseline) << c.name;
            EXPECT_TRUE(a.f.notifications->posted().empty()) << c.name;
            continue;
        }
        EXPECT_EQ(historyIDs(a.gateway()),
                  (std::vector<std::string>{"deployment-d2", "build-b1", "deployment-d1"}))
            << c.name;
        // The edit put d2 into the list but not into the baseline, so the poll's pass finds it new
        // and tells it as well. The older activity goes first: b1, then d2.
        EXPECT_EQ(a.f.notifications->identifiers(), (std::vector<std::string>{"build-b1", "deployment-d2"}))
            << c.name;
    }
}

// A sink whose posts wait until the test lets them through, so other work
// can run while a pass is posting.
class GatedNotificationSink final : public NotificationSink {
public:
    explicit GatedNotificationSink(Executor& executor) : executor_(executor) {}

    // Records the notice first and then waits, so a test can see it in posted while the pass is
    // still held. Each call makes a new gate: a test has to open the current one before the next
    // notice comes, or it loses its handle on the earlier wait.
    Task<void> post(EngineNotification notification) override {
        posted.push_back(std::move(notification));
        gate = CompletionSource<void>::create(executor_);
        auto opened = gate->wait();
        co_await opened;
    }

    std::vector<EngineNotification> posted;
    // Null until the first post.
    std::shared_ptr<CompletionSource<void>> gate;

private:
    Executor& executor_;
};

TEST(BuildPoll, ListStoredWhileTheNoticeIsPostedIsNotLost) {
    BuildingAccount a;
    auto sink = std::make_unique<GatedNotificationSink>(a.f.executor);
    // Ownership goes to the engine in the next line. The raw pointer lets the test reach the sink
    // and is good for as long as the engine keeps it.
    auto* gated = sink.get();
    seed(a.f.engine).notifications() = std::move(sink);
    a.answerBuilds({stoppedBuild("b1", a.t + 600, "success")});

    auto poll = a.f.start(seed(a.f.engine).pollBuildingWorker(a.gateway()));
    // The notice is recorded and the poll is not done: it is suspended inside post, and the edit
    // below falls into that gap.
    ASSERT_EQ(gated->posted.size(), 1u);
    ASSERT_FALSE(poll.isDone());

    // A refresh stores its list meanwhile: a new Worker, and a Deployment of
    // the polled one.
    seed(a.f.engine).mutate<EngineProperty::workersByAccount>([&](auto& byAccount) {
        auto& list = byAccount[accountA];
        list.push_back(Worker{"new-worker", accountA, std::nullopt, a.t, {}});
        for (auto& worker : list) {
            if (worker.name != "api-gateway") continue;
            Deployment d;
            d.id = "d2";
            d.createdOn = a.t + 3000;
            worker.history.insert(worker.history.begin(), Activity(d));
        }
    });
    // One opening has to be enough. A second notice from this pass would make a new gate and leave
    // the poll waiting, and isDone below would fail.
    gated->gate->setValue();
    a.f.executor.runUntilIdle();

    ASSERT_TRUE(poll.isDone());
    // A poll that wrote back a list copied before the notice would lose new-worker and d2. Both
    // have to be there, along with b1's new status.
    EXPECT_TRUE(a.f.storedWorker(accountA, "new-worker"));
    ASSERT_EQ(historyIDs(a.gateway()),
              (std::vector<std::string>{"deployment-d2", "build-b1", "deployment-d1"}));
    EXPECT_EQ(a.gateway().history[1].build()->status, Build::Status::succeeded);
}

TEST(BuildPoll, RefusalsAndFailuresChangeNothing) {
    struct Case {
        HTTPResponse answer;
        std::vector<std::string> history;
    };
    // A refused Builds list is no proof the Builds are gone.
    const std::vector<std::string> unchanged{"build-b1", "deployment-d1"};
    // The last case has status 200 and a body that is not JSON: a success status alone does not
    // make an answer usable.
    const std::vector<Case> cases{
        {ScriptedTransport::errorEnvelope(403, {"Authentication error"}), unchanged},
        {fixtureAnswer("refresh-builds-not-found.json", 404), unchanged},
        {ScriptedTransport::errorEnvelope(500, {"Internal error"}), unchanged},
        {ScriptedTransport::json(429, Json::object(), {{"Retry-After", "60"}}), unchanged},
        {ScriptedTransport::text(200, "not json"), unchanged},
    };
    for (const auto& c : cases) {
        BuildingAccount a;
        // Scripted after the fixture's refresh, so b1 is already stored as running when the
        // refusal comes.
        a.f.transport->respond("GET", buildsURL(accountA, "tag-gateway"), c.answer);

        a.f.run(seed(a.f.engine).pollBuildingWorker(a.gateway()));

        EXPECT_EQ(historyIDs(a.gateway()), c.history) << c.answer.status;
        EXPECT_TRUE(a.f.notifications->posted().empty()) << c.answer.status;
    }
}

// A poll that no longer sees b1 leaves its word in the baseline while the
// stored Worker drops it. The refresh after, though its answers are the ones
// it already holds, must find the two apart and settle the baseline: a quiet
// refresh that matched them before may not take them as still matched.
TEST(BuildPoll, QuietRefreshAfterAPollComparesTheWorkersWithTheBaselineAgain) {
    struct Case {
        const char* name;
        bool newerBuild;  // the Builds list from the poll on: b2 running, or nothing
        std::vector<std::string> history;
    };
    const std::vector<Case> cases{
        {"b1 gone from the list", false, {"deployment-d1"}},
        {"b2 in b1's place", true, {"build-b2", "deployment-d1"}},
    };
    for (const auto& c : cases) {
        BuildingAccount a;
        a.f.refresh(accountA);  // quiet: the stored Workers match their baseline
        // Once published, this is a successful answer without b1. Unlike a refusal it counts as
        // word that b1 is gone, so the poll drops it from the history.
        a.cf.script("api-gateway").builds.clear();
        if (c.newerBuild) a.cf.script("api-gateway").builds.push_back(runningBuild("b2", a.t + 900));
        a.cf.publish();

        a.f.run(seed(a.f.engine).pollBuildingWorker(a.gateway()));
        ASSERT_EQ(historyIDs(a.gateway()), c.history) << c.name;
        // Read from the state store: the saved baseline still knows b1 while the stored Worker no
        // longer has it. This is the mismatch the refresh has to find.
        ASSERT_TRUE(a.f.state->stored()->baseline.at(accountA).contains("build-b1")) << c.name;

        const auto requestsBefore = a.f.transport->requests().size();
        a.f.refresh(accountA);
        // Looks at the requests made since the poll. The script's modification time has not moved,
        // so the refresh must settle the baseline without asking for the Deployments again.
        for (auto r = requestsBefore; r < a.f.transport->requests().size(); ++r) {
            EXPECT_NE(a.f.transport->requests()[r].url.string(), deploymentsURL(accountA, "api-gateway"))
                << c.name << ": the refresh was to read nothing again";
        }
        EXPECT_EQ(historyIDs(a.gateway()), c.history) << c.name;
        EXPECT_EQ(a.f.state->stored()->baseline.at(accountA), activityStatusMap(*a.f.stored(accountA)))
            << c.name;
    }
}

// Builds disconnected from the Worker while b1 runs, just after a Wrangler
// deployment that b1 may have made: after ten minutes of refusals b1 is no
// longer taken as running, and the deployment it held is listed and told.
TEST(BuildPoll, BuildsListRefusedForTenMinutesEndsTheRunningBuild) {
    BuildingAccount a;
    const Date now = a.f.clock->now();
    // d2 is 10 s old while b1 still runs, so b1 may have made it. The modification time moves
    // along with it, so that the refresh fetches the Deployments.
    a.cf.script("api-gateway")
        .deployments.insert(a.cf.script("api-gateway").deployments.begin(), {"d2", now - 10});
    a.cf.script("api-gateway").modifiedOn = now - 10;
    a.cf.publish();
    a.f.refresh(accountA);
    ASSERT_EQ(historyIDs(a.gateway()), (std::vector<std::string>{"build-b1", "deployment-d1"}));
    // d2 waits here, outside the history, for as long as b1 counts as running.
    ASSERT_EQ(a.gateway().heldDeployments.size(), 1u);

    a.f.transport->respond("GET", buildsURL(accountA, "tag-gateway"),
                           fixtureAnswer("refresh-builds-not-found.json", 404));
    // The first refusal starts the ten minutes. The second comes at 599 s and changes nothing; the
    // third comes at exactly 600 s and ends b1, so the limit itself counts as reached.
    a.f.run(seed(a.f.engine).pollBuildingWorker(a.gateway()));
    a.f.executor.advance(599);
    a.f.run(seed(a.f.engine).pollBuildingWorker(a.gateway()));
    EXPECT_TRUE(a.gateway().hasBuildInProgress()) << "599 s of refusals";
    EXPECT_TRUE(a.f.notifications->posted().empty());

    a.f.executor.advance(1);
    a.f.run(seed(a.f.engine).pollBuildingWorker(a.gateway()));
    EXPECT_FALSE(a.gateway().hasBuildInProgress());
    EXPECT_EQ(historyIDs(a.gateway()), (std::vector<std::string>{"deployment-d2", "deployment-d1"}));
    EXPECT_EQ(a.f.notifications->identifiers(), std::vector<std::string>{"deployment-d2"});
    // Because the entry stays at "building", b1's real end is still a change when the Builds can
    // be read again.
    EXPECT_EQ(seed(a.f.engine).persisted().baseline.at(accountA).at("build-b1"), "building")
        << "b1 stays known as it was last seen";

    // Builds are connected again: b1 ended long ago. Its end is told once;
    // nothing else comes back as news.
    a.cf.script("api-gateway").builds = {stoppedBuild("b1", a.t + 600, "success")};
    a.cf.publish();
    a.f.refresh(accountA);
    // The second refresh gets the same answers and shows that the end is not told twice.
    a.f.refresh(accountA);
    EXPECT_EQ(historyIDs(a.gateway()),
              (std::vector<std::string>{"deployment-d2", "build-b1", "deployment-d1"}));
    EXPECT_EQ(a.f.notifications->identifiers(), (std::vector<std::string>{"deployment-d2", "build-b1"}));
}

TEST(BuildPoll, OwnerRefusedTheSecondUserPolls) {
    WorkersEngine f;
    seedUser(f, "u2");
    const std::string shared = "5b8e2c7a1f4d4b9e8c3a6f1d2e7b4a9c";
    // u1 owns the account and u2 is a further user of it, so the poll has a second token to turn
    // to.
    seedAccount(f, Account{shared, "Shared", "u1", {"u2"}});
    const Date t = f.clock->now() - 3600;
    CloudflareAccount cf{f, shared, {{"api-gateway", "tag-gateway", t, {}, {runningBuild("b1", t)}}}};
    cf.publish();
    f.refresh(shared);

    // u1 is refused, also with a renewed token; u2's token works.
    scriptTokenAnswer(f, tokenAnswer("access-u1-renewed", "refresh-u1-renewed", 3600));
    // The one-time answers are used up in order before the standing one below: the first 401 meets
    // u1's token, the second the renewed one, and the next request gets the list.
    f.transport->respondOnce("GET", buildsURL(shared, "tag-gateway"),
                             ScriptedTransport::json(401, Json::object()));
    f.transport->respondOnce("GET", buildsURL(shared, "tag-gateway"),
                             ScriptedTransport::json(401, Json::object()));
    f.transport->respond(
        "GET", buildsURL(shared, "tag-gateway"),
        ScriptedTransport::envelope(Json::array({buildJson(stoppedBuild("b1", t, "success"))})));

    f.run(seed(f.engine).pollBuildingWorker(*f.storedWorker(shared, "api-gateway")));

    auto requests = f.transport->requests("GET", buildsURL(shared, "tag-gateway"));
    // The count takes in the refresh above, so the poll itself made three requests and index 3 is
    // its last.
    ASSERT_EQ(requests.size(), 4u);  // refresh, u1, u1 renewed, u2
    EXPECT_EQ(requests[3].headers.at("Authorization"), "Bearer access-u2");
    EXPECT_EQ(f.storedWorker(shared, "api-gateway")->history[0].build()->status, Build::Status::succeeded);
}

}  // namespace
}  // namespace tolvik::testing::workers
