/*
 * Runs Workers refreshes against scripted Cloudflare answers and checks what is stored, which
 * requests were sent and what was announced. A refresh reads the scripts list, asks for the latest
 * Builds of the tagged scripts in batches if a previous list exists, and then reads Deployments
 * and Builds only for Workers it cannot reuse. The merged histories replace the stored list, and a
 * comparison with the persisted baseline yields the notices. The first refresh of an account is
 * silent, so many tests run one before the refresh they are about. seed() gives access to engine
 * state such as the request log, the carried-over Workers and the mark for unavailable latest
 * Builds.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/Workers/MonitorEngineWorkers.h"
#include "core/workers/WorkersTestSupport.h"
#include "support/EngineSeed.h"

namespace tolvik::testing::workers {
namespace {

// Must equal the tag that the fixture's scripts answer gives api-gateway, because the URLs for its
// Builds are made from it.
const std::string gatewayTag = "5d1c0f7e2a4b4e8c9f3a6b7c8d9e0f12";

// accountA answers with the fixture files: api-gateway (tagged, two Builds,
// two Deployments of which the Build made one) and docs-site (untagged).
void scriptFixtureAccount(EngineFixture& f) {
    f.transport->respond("GET", scriptsURL(accountA), fixtureAnswer("refresh-scripts.json"));
    f.transport->respond("GET", deploymentsURL(accountA, "api-gateway"),
                         fixtureAnswer("refresh-deployments-api-gateway.json"));
    f.transport->respond("GET", buildsURL(accountA, gatewayTag),
                         fixtureAnswer("refresh-builds-api-gateway.json"));
    // docs-site gets no builds answer, since a script without a tag is not asked for its Builds.
    f.transport->respond("GET", deploymentsURL(accountA, "docs-site"),
                         fixtureAnswer("refresh-deployments-docs-site.json"));
    // A first refresh does not ask for this. It is scripted for the tests that refresh the same
    // account again.
    f.transport->respond("GET", latestBuildsURL(accountA, {gatewayTag}),
                         fixtureAnswer("refresh-latest-builds.json"));
}

std::size_t count(EngineFixture& f, const std::string& url) {
    // Counts add up over the whole test. Clearing an answer does not reset them, so an unchanged
    // count after a second refresh means that nothing was asked again.
    return f.transport->requestCount("GET", url);
}

// Leaves `left` requests of the token's window.
void leaveBudget(EngineFixture& f, const std::string& token, int left) {
    // This request is only recorded, not sent. The log counts by token, so the Authorization
    // header decides whose window it fills.
    HTTPRequest request("GET", *Url::parse(EngineFixture::apiURL("user")),
                        {{"Authorization", "Bearer " + token}});
    // Requests already in the window are counted in. With left = 5 and nothing sent, 1195 entries
    // are added. If fewer than left remain already, the loop adds none and the budget stays
    // smaller than asked for.
    const int sent = seed(f.engine).requestLog()->count(token, f.clock->now());
    for (int i = sent; i < 1200 - left; ++i) seed(f.engine).requestLog()->record(request, f.clock->now());
}

std::vector<std::string> storedNames(const WorkersEngine& f, const std::string& accountID) {
    std::vector<std::string> names;
    // Needs a stored list: the pointer is used without a check, so call this only after a refresh
    // that succeeded.
    for (const auto& worker : *f.stored(accountID)) names.push_back(worker.name);
    // Sorted, so the comparisons do not depend on the order in which the engine stores its
    // Workers.
    std::sort(names.begin(), names.end());
    return names;
}

// A refresh reads the scripts the budget holds once the list names them and
// carries the rest over; the next refresh reads those first. What the silent
// first pass left over is caught up silently; a new Worker left over by a
// watched pass is announced when it is read.
TEST(WorkersRefresh, ScriptsBeyondTheBudgetAreCarriedOverAndReadFirstNextTime) {
    WorkersEngine f;
    const Date t = f.clock->now() - 3600;
    CloudflareAccount cf{f, accountA, {}};
    // Each Worker is tagged and so costs two requests, one for its Deployments and one for its
    // Builds.
    for (const char* name : {"w0", "w1", "w2", "w3", "w4"})
        cf.scripts.push_back({name, std::string("tag-") + name, t, {{std::string("dep-") + name, t}}, {}});
    cf.publish();

    leaveBudget(f, "access-u1", 1 + 2 * 2);  // the list and two tagged Workers
    f.refresh(accountA);
    EXPECT_EQ(storedNames(f, accountA), (std::vector<std::string>{"w0", "w1"}));
    // The value tells whether the Worker was left over by the silent first pass. True means it
    // must be caught up without a notice.
    EXPECT_EQ(seed(f.engine).carriedOverWorkers().at(accountA),
              (std::map<std::string, bool>{{"w2", true}, {"w3", true}, {"w4", true}}));
    EXPECT_EQ(seed(f.engine).requestLog()->count("access-u1", f.clock->now()), 1200);

    // The window moves on; meanwhile a Worker is created.
    f.executor.advance(301);
    // w5 appears after the first reading, so it is news, unlike the three Workers still waiting
    // from that reading.
    cf.scripts.push_back({"w5", "tag-w5", t + 3000, {{"dep-w5", t + 3000}}, {}});
    cf.publish();
    // That is 8 requests. The batch is needed for w0 and w1, which already have a stored version
    // to compare. The three Worker reads go to w2, w3 and w4, ahead of w5.
    leaveBudget(f, "access-u1", 1 + 1 + 3 * 2);  // the list, one latest-builds batch, three Workers
    f.refresh(accountA);
    EXPECT_EQ(storedNames(f, accountA), (std::vector<std::string>{"w0", "w1", "w2", "w3", "w4"}));
    // False, because a watched pass left w5 over. This is what makes its notice appear once it is
    // read.
    EXPECT_EQ(seed(f.engine).carriedOverWorkers().at(accountA), (std::map<std::string, bool>{{"w5", false}}));
    EXPECT_TRUE(f.notifications->posted().empty()) << "the first reading's Workers are no news";

    f.executor.advance(301);
    // No budget is set here: the 301 s have emptied the window, so there is room for w5.
    f.refresh(accountA);
    EXPECT_EQ(storedNames(f, accountA), (std::vector<std::string>{"w0", "w1", "w2", "w3", "w4", "w5"}));
    EXPECT_FALSE(seed(f.engine).carriedOverWorkers().contains(accountA));
    // Exactly one notice after three refreshes. The Deployments of w2, w3 and w4 were read late
    // too, but remain silent.
    EXPECT_EQ(f.notifications->identifiers(), (std::vector<std::string>{"deployment-dep-w5"}));
}

// Without room for the latest-builds batches a normal refresh keeps its
// Workers as they are and reads them later; the endpoint is not marked
// unavailable for it.
TEST(WorkersRefresh, NoRoomForTheLatestBuildsKeepsTheWorkers) {
    WorkersEngine f;
    const Date t = f.clock->now() - 3600;
    CloudflareAccount cf{f, accountA, {{"api", "tag-api", t, {{"dep-1", t}}, {}}}};
    cf.publish();
    f.refresh(accountA);
    const auto before = *f.stored(accountA);

    f.executor.advance(301);
    // The modification time does not change, so only the latest-builds answer could reveal this
    // Build.
    cf.script("api").builds = {stoppedBuild("b1", t + 10, "success")};
    cf.publish();
    // The single request goes to the scripts list, which leaves nothing for the batch that
    // follows.
    leaveBudget(f, "access-u1", 1);
    f.refresh(accountA);
    // Compares the whole list, histories included: the new Build must not show up in part.
    EXPECT_EQ(*f.stored(accountA), before);
    // The mark stands for an endpoint that failed, and here it was not even asked.
    EXPECT_FALSE(seed(f.engine).latestBuildsUnavailable().contains(accountA));

    f.executor.advance(301);
    f.refresh(accountA);
    // The Build missed by the previous pass is found as soon as the window has room again, so the
    // skipped check was only postponed.
    EXPECT_EQ(historyIDs(*f.storedWorker(accountA, "api")).front(), "build-b1");
}

TEST(WorkersRefresh, FirstRefreshFetchesEveryScriptAndMergesItsHistory) {
    WorkersEngine f;
    scriptFixtureAccount(f);
    // Set beforehand to show that a first refresh, which skips the latest-builds step, does not
    // clear the mark either.
    seed(f.engine).latestBuildsUnavailable().insert(accountA);

    f.refresh(accountA);

    // Without a previous list there is nothing to compare latest Builds with.
    EXPECT_EQ(count(f, latestBuildsURL(accountA, {gatewayTag})), 0u);
    EXPECT_TRUE(seed(f.engine).latestBuildsUnavailable().count(accountA)) << "left as it was";
    for (const auto& request : f.transport->requests()) {
        EXPECT_EQ(request.headers.at("Authorization"), "Bearer access-u1");
    }

    ASSERT_NE(f.stored(accountA), nullptr);
    ASSERT_EQ(f.stored(accountA)->size(), 2u);
    auto gateway = f.storedWorker(accountA, "api-gateway");
    ASSERT_TRUE(gateway);
    EXPECT_EQ(gateway->tag, gatewayTag);
    // The fraction of a second is part of the comparison, so parsing must not cut the date to
    // whole seconds.
    EXPECT_EQ(gateway->modifiedOn, Date::parseISO8601("2025-12-31T09:14:27.402118Z"));
    // The wrangler deployment 3 s after the succeeded Build stopped is that Build's.
    EXPECT_EQ(historyIDs(*gateway),
              (std::vector<std::string>{"build-f47ac10b-58cc-4372-a567-0e02b2c3d479",
                                        "build-3b241101-e2bb-4255-8caf-4136c566a962",
                                        "deployment-0e2f4a6c-8b1d-4f3e-9a5c-7b9d1f3e5a7c"}));
    // build() gives a null pointer for an entry that is a Deployment, hence the check before it is
    // used.
    const Build* latest = gateway->history[0].build();
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(latest->status, Build::Status::succeeded);
    EXPECT_EQ(latest->startedOn, Date::parseISO8601("2025-12-31T09:13:09.27Z"));
    // The stored message keeps its line breaks.
    EXPECT_EQ(latest->commitMessage, "Cache upstream tokens\n\nKeeps the partner API under its rate limit.");
    EXPECT_EQ(gateway->history[1].build()->status, Build::Status::failed);
    const Deployment* manual = gateway->history[2].deployment();
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(manual->source, Deployment::Source::Kind::dashboard);
    EXPECT_EQ(manual->message, "Raise rate limit\nfor the partner API");
    EXPECT_EQ(manual->authorEmail, "ops@example.com");

    auto docs = f.storedWorker(accountA, "docs-site");
    ASSERT_TRUE(docs);
    EXPECT_FALSE(docs->tag);
    EXPECT_EQ(historyIDs(*docs),
              (std::vector<std::string>{"deployment-d2c4e6f8-1a3b-4c5d-8e7f-9a0b1c2d3e4f"}));
    EXPECT_FALSE(docs->history[0].deployment()->message);
    // An untagged script costs no builds request: 1 scripts + 2 deployments + 1 builds.
    EXPECT_EQ(f.transport->requests().size(), 4u);

    // The first pass only learns what exists.
    EXPECT_TRUE(f.notifications->posted().empty());
    // One baseline entry for each history entry: three of api-gateway and one of docs-site. The
    // Deployment claimed by the Build is not among them, as it would make five.
    EXPECT_EQ(seed(f.engine).persisted().baseline.at(accountA).size(), 4u);
}

// A push that changed none of api-gateway's watched paths: Cloudflare lists
// a Build stopped with the outcome "skipped", which never ran. It is shown as
// skipped and announced as nothing at all.
TEST(WorkersRefresh, BuildSkippedByTheWatchPathsIsReadAsSkippedAndNotAnnounced) {
    WorkersEngine f;
    scriptFixtureAccount(f);
    f.refresh(accountA);
    // Both answers have to change. The latest-builds answer makes the engine notice the new Build,
    // and this one supplies the history that is then read.
    f.transport->respond("GET", buildsURL(accountA, gatewayTag),
                         fixtureAnswer("refresh-builds-api-gateway-skipped.json"));
    f.transport->respond("GET", latestBuildsURL(accountA, {gatewayTag}),
                         fixtureAnswer("refresh-latest-builds-skipped.json"));
    f.executor.advance(15);
    f.refresh(accountA);

    auto gateway = f.storedWorker(accountA, "api-gateway");
    ASSERT_TRUE(gateway);
    // The rest of the test reads the front entry as a Build, so this has to stop the test if
    // another entry is there.
    ASSERT_EQ(historyIDs(*gateway).front(), "build-a3f1c9e2-7b4d-4e8a-9c1f-5d2b8e6a0c47");
    const Build& skipped = *gateway->history.front().build();
    EXPECT_EQ(skipped.status, Build::Status::skipped);
    EXPECT_EQ(skipped.startedOn, std::nullopt);
    EXPECT_EQ(skipped.duration(f.clock->now()), std::nullopt) << "it never ran";
    EXPECT_EQ(skipped.branch, "main");
    // A skipped Build counts as ended, although it has no start.
    EXPECT_FALSE(gateway->hasBuildInProgress());

    EXPECT_TRUE(f.notifications->posted().empty());
    EXPECT_EQ(seed(f.engine).attention(), AttentionArea::usage);
    EXPECT_TRUE(seed(f.engine).unseenFailures().empty());
    // The Build still enters the baseline with its status. It is known from now on, even though
    // nothing was announced.
    EXPECT_EQ(
        seed(f.engine).persisted().baseline.at(accountA).at("build-a3f1c9e2-7b4d-4e8a-9c1f-5d2b8e6a0c47"),
        "skipped");
}

TEST(WorkersRefresh, UnchangedScriptsAreReusedWithoutRequestsOfTheirOwn) {
    WorkersEngine f;
    scriptFixtureAccount(f);
    f.refresh(accountA);
    auto before = *f.stored(accountA);
    // Set between the two refreshes, so that its absence afterwards can only come from the second
    // one.
    seed(f.engine).latestBuildsUnavailable().insert(accountA);
    // With the per-script answers taken away, the Workers found after the second refresh can only
    // be the ones kept from the first.
    f.transport->clear("GET", deploymentsURL(accountA, "api-gateway"));
    f.transport->clear("GET", deploymentsURL(accountA, "docs-site"));
    f.transport->clear("GET", buildsURL(accountA, gatewayTag));

    f.refresh(accountA);

    EXPECT_EQ(count(f, latestBuildsURL(accountA, {gatewayTag})), 1u);
    EXPECT_FALSE(seed(f.engine).latestBuildsUnavailable().count(accountA)) << "the latest-builds step passed";
    ASSERT_EQ(f.stored(accountA)->size(), 2u);
    // The comparison covers the whole Worker, so a reused one must keep its history and not just
    // its name and tag.
    for (const auto& worker : before) EXPECT_EQ(seed(f.engine).worker(worker.id()), worker);
}

TEST(WorkersRefresh, ChangedScriptsAndMovedBuildsAreFetchedAgain) {
    WorkersEngine f;
    CloudflareAccount cf{f, accountA, {}};
    const Date t = f.clock->now() - 3600;
    // Each script covers one path of the decision: api-gateway's Build changes status, docs-site
    // has a Build it should not have, cron-jobs has no modification time and does not change, and
    // image-resizer is modified.
    cf.scripts = {
        {"api-gateway", "tag-gateway", t, {}, {runningBuild("b2", t)}},
        {"docs-site", std::nullopt, t, {{"d1", t - 60}}, {}},
        {"cron-jobs", "tag-cron", std::nullopt, {{"d2", t - 120}}, {stoppedBuild("b9", t - 900, "success")}},
        {"image-resizer", std::nullopt, t, {{"d3", t - 30}}, {}},
    };
    cf.publish();
    f.refresh(accountA);
    // docs-site's previous history holds a Build although the script is untagged.
    seed(f.engine).mutate<EngineProperty::workersByAccount>([](auto& byAccount) {
        for (auto& worker : byAccount[accountA]) {
            if (worker.name == "docs-site") {
                Build old;
                old.id = "b-old";
                // An id is enough here: the Build only has to be present in the history for the
                // reuse check to reject the untagged Worker.
                worker.history.insert(worker.history.begin(), Activity(old));
            }
        }
    });

    // The running Build is now succeeded; image-resizer was modified.
    cf.script("api-gateway").builds = {stoppedBuild("b2", t, "success")};
    cf.script("image-resizer").modifiedOn = t + 10;
    cf.publish();
    f.transport->clear("GET", deploymentsURL(accountA, "cron-jobs"));  // must not be asked again
    f.refresh(accountA);

    // One request from each of the two refreshes. A reused Worker would stay at 1.
    EXPECT_EQ(count(f, deploymentsURL(accountA, "api-gateway")), 2u);
    EXPECT_EQ(f.storedWorker(accountA, "api-gateway")->history[0].build()->status, Build::Status::succeeded);
    EXPECT_EQ(count(f, deploymentsURL(accountA, "docs-site")), 2u);
    // The fresh answers replace the old history completely, so b-old is gone.
    EXPECT_EQ(historyIDs(*f.storedWorker(accountA, "docs-site")),
              (std::vector<std::string>{"deployment-d1"}));
    EXPECT_EQ(count(f, deploymentsURL(accountA, "image-resizer")), 2u);
    // Both without modification time and with the same latest Build: kept.
    EXPECT_EQ(count(f, deploymentsURL(accountA, "cron-jobs")), 1u);
    EXPECT_EQ(count(f, buildsURL(accountA, "tag-cron")), 1u);
}

// canReuse compares the newest Build in the Worker's history with the latest Build given for its
// tag. The Worker is kept only if both have the same id and status, or if neither side has a
// Build. The modification time is not among its arguments.
TEST(WorkersRefresh, ReuseDecision) {
    const Date t = Date::fromUTC(2025, 12, 31, 9);
    auto build = [&](std::string id, Build::Status status) {
        Build b;
        b.id = std::move(id);
        b.status = status;
        b.createdOn = t;
        return b;
    };
    Deployment newer;
    newer.id = "d1";
    newer.createdOn = t + 60;
    // The Deployment stands first, so a check that looked only at the front of the history would
    // miss the Build.
    Worker withBuild{"api",
                     accountA,
                     "tag",
                     std::nullopt,
                     {Activity(newer), Activity(build("b1", Build::Status::building))}};
    Worker withoutBuild{"api", accountA, "tag", std::nullopt, {Activity(newer)}};
    using Latest = std::optional<std::map<std::string, Build>>;
    // Wraps even an empty map. An empty map says that the tag has no Build, while a missing one
    // says that nothing is known, and the two lead to different answers.
    auto latestOf = [](std::map<std::string, Build> builds) { return Latest(std::move(builds)); };
    struct Case {
        const char* name;
        // A reference to one of the two Workers above, which have to outlive the table.
        const Worker& worker;
        std::optional<std::string> tag;
        Latest latest;
        bool reuse;
    };
    // Without latest-builds data there is nothing to disprove the stored history, so the Worker is
    // kept. With data, a Build on one side only is a difference. Entries for other tags do not
    // count, as the case with b7 shows.
    const std::vector<Case> cases{
        {"no latest-builds data", withBuild, "tag", std::nullopt, true},
        {"same Build in the same status (behind a Deployment)", withBuild, "tag",
         latestOf({{"tag", build("b1", Build::Status::building)}}), true},
        {"same Build, now finished", withBuild, "tag",
         latestOf({{"tag", build("b1", Build::Status::succeeded)}}), false},
        {"a newer Build", withBuild, "tag", latestOf({{"tag", build("b2", Build::Status::queued)}}), false},
        {"tag has no latest Build, history has one", withBuild, "tag", latestOf({}), false},
        {"untagged script whose history has a Build", withBuild, std::nullopt,
         latestOf({{"tag", build("b1", Build::Status::building)}}), false},
        {"neither has a Build", withoutBuild, "tag",
         latestOf({{"other", build("b7", Build::Status::queued)}}), true},
        {"first Build of the tag", withoutBuild, "tag",
         latestOf({{"tag", build("b1", Build::Status::queued)}}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canReuse(c.worker, c.tag, c.latest), c.reuse) << c.name;
    }
}

// 41 tagged scripts: the latest Builds are asked for in batches of 20, 20 and 1
// tags, in the order of the scripts answer.
struct ManyScripts {
    // In the order of the scripts answer, which is also the order in which the batches take them:
    // tags[0] is tag1000 and belongs to worker-41.
    std::vector<std::string> tags;
    std::vector<std::string> batchURLs;

    // Scripts the whole account with empty histories, so a test only has to replace the answers it
    // is about.
    explicit ManyScripts(EngineFixture& f) {
        Json scripts = Json::array();
        for (int i = 0; i < 41; ++i) {
            // Names that sort differently from their answer order.
            std::string name = "worker-" + std::to_string(41 - i);
            tags.push_back("tag" + std::to_string(1000 + i));
            scripts.push_back({{"id", name}, {"tag", tags.back()}, {"modified_on", "2025-12-30T10:00:00Z"}});
            f.transport->respond("GET", deploymentsURL(accountA, name),
                                 ScriptedTransport::envelope({{"deployments", Json::array()}}));
            f.transport->respond("GET", buildsURL(accountA, tags.back()),
                                 ScriptedTransport::envelope(Json::array()));
        }
        f.transport->respond("GET", scriptsURL(accountA), ScriptedTransport::envelope(scripts));
        for (std::size_t start = 0; start < tags.size(); start += 20) {
            // The end is limited to the number of tags. The last round starts at 40, where 40 + 20
            // would run past the 41 entries, so it takes just tag1040.
            std::vector<std::string> batch(tags.begin() + start,
                                           tags.begin() + std::min(start + 20, tags.size()));
            batchURLs.push_back(latestBuildsURL(accountA, batch));
            // An empty object means no tag has a latest Build, which matches the empty histories
            // and lets each Worker be reused.
            f.transport->respond("GET", batchURLs.back(),
                                 ScriptedTransport::envelope({{"builds", Json::object()}}));
        }
    }
};

TEST(WorkersRefresh, LatestBuildsAreAskedForInBatchesOneAfterAnother) {
    WorkersEngine f;
    ManyScripts many(f);
    ASSERT_EQ(many.batchURLs.size(), 3u);
    // 1000 + 40 is the last tag, alone in the third batch.
    EXPECT_NE(many.batchURLs[2].find("external_script_ids=tag1040"), std::string::npos);
    f.refresh(accountA);  // learns the scripts
    // Held only after the first refresh. The engine is then stopped in the middle of the step,
    // where a second batch sent at the same time would show.
    auto first = f.transport->hold("GET", many.batchURLs[0]);

    auto refresh = f.start(seed(f.engine).refreshWorkers(accountA, false));
    EXPECT_TRUE(first->isWaiting());
    EXPECT_EQ(count(f, many.batchURLs[1]), 0u) << "the second batch waits for the first";
    first->release();
    f.executor.runUntilIdle();

    EXPECT_TRUE(refresh.isDone());
    // The first refresh asks for no batches, so each count comes from the second refresh alone.
    for (const auto& url : many.batchURLs) EXPECT_EQ(count(f, url), 1u) << url;
    // Nothing changed: every Worker was reused.
    EXPECT_EQ(count(f, deploymentsURL(accountA, "worker-1")), 1u);
    EXPECT_EQ(f.stored(accountA)->size(), 41u);
}

TEST(WorkersRefresh, FailedBatchMarksTheAccountAndKeepsUnchangedWorkersWhateverTheirBuilds) {
    WorkersEngine f;
    ManyScripts many(f);
    // Index 3 gives 41 - 3 = 38. The tag is in the first batch, which succeeds before the second
    // one fails.
    const std::string movedTag = many.tags[3];  // worker-38
    // Only the builds answer has this Build. The first batch still says that the tag has none,
    // which would force a new read if that partial result were used.
    f.transport->respond(
        "GET", buildsURL(accountA, movedTag),
        ScriptedTransport::envelope(Json::array({buildJson(queuedBuild("b-new", f.clock->now()))})));
    f.refresh(accountA);
    ASSERT_EQ(f.storedWorker(accountA, "worker-38")->history.size(), 1u);

    // The Build moves on; the second batch fails.
    f.transport->respond(
        "GET", buildsURL(accountA, movedTag),
        ScriptedTransport::envelope(Json::array({buildJson(runningBuild("b-new", f.clock->now()))})));
    // A failure in the middle: the first batch has already answered and the third has not been
    // asked.
    f.transport->respond("GET", many.batchURLs[1], ScriptedTransport::errorEnvelope(500, {"Internal error"}));
    f.refresh(accountA);

    EXPECT_EQ(count(f, many.batchURLs[2]), 0u) << "a failed batch ends the step";
    EXPECT_TRUE(seed(f.engine).latestBuildsUnavailable().count(accountA));
    // The status is out of date on purpose. Without a complete latest-builds result the Worker is
    // judged by its unchanged modification time and kept.
    EXPECT_EQ(f.storedWorker(accountA, "worker-38")->history[0].build()->status, Build::Status::queued);
    EXPECT_EQ(count(f, buildsURL(accountA, movedTag)), 1u);

    // A full refresh brings the Builds up to date but does not clear the mark.
    f.refresh(accountA, true);
    EXPECT_EQ(f.storedWorker(accountA, "worker-38")->history[0].build()->status, Build::Status::building);
    EXPECT_TRUE(seed(f.engine).latestBuildsUnavailable().count(accountA));
}

TEST(WorkersRefresh, LatestBuildsAreKeyedByTheScriptTheTriggerNames) {
    WorkersEngine f;
    const Date t = f.clock->now() - 600;
    std::vector<std::string> tags;
    // One more than fits into a batch: t0 to t19 go into the first request and t20 into the
    // second.
    for (int i = 0; i < 21; ++i) tags.push_back("t" + std::to_string(i));
    Json first = Json::object();
    first["t0"] = buildJson(queuedBuild("b-first", t));
    auto moved = queuedBuild("b-moved", t);
    // The answer lists this Build under t1, but its own script id says t20. The result must follow
    // the script id.
    moved.externalScriptID = "t20";
    first["t1"] = buildJson(moved);
    f.transport->respond("GET",
                         latestBuildsURL(accountA, std::vector<std::string>(tags.begin(), tags.begin() + 20)),
                         ScriptedTransport::envelope({{"builds", first}}));
    f.transport->respond(
        "GET", latestBuildsURL(accountA, {"t20"}),
        ScriptedTransport::envelope({{"builds", {{"t20", buildJson(runningBuild("b-later", t))}}}}));

    // Called directly, without a refresh, because the keys of the result cannot be seen in the
    // stored Workers.
    auto latest = f.run(seed(f.engine).fetchLatestBuilds(accountA, tags, "access-u1"));

    // Only t0 and t20. There is no entry for t1, although the answer had one under that key.
    EXPECT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest.at("t0").id, "b-first");
    // The later batch's answer for the same key replaces the earlier one.
    EXPECT_EQ(latest.at("t20").id, "b-later");
    // No tags means no batch, and the result is an empty map instead of an error.
    EXPECT_TRUE(f.run(seed(f.engine).fetchLatestBuilds(accountA, {}, "access-u1")).empty());
}

TEST(WorkersRefresh, BuildsNotFoundKeepTheDeploymentsButOtherErrorsStoreNothing) {
    struct Case {
        int status;
        bool stored;
    };
    // The body is the same in all three cases, so only the HTTP status decides whether the Worker
    // is kept without Builds or the refresh fails.
    for (const auto& c : std::vector<Case>{{403, true}, {404, true}, {500, false}}) {
        // A new engine for each status, so that a list stored by one case cannot pass for the
        // result of the next.
        WorkersEngine f;
        scriptFixtureAccount(f);
        f.transport->respond("GET", buildsURL(accountA, gatewayTag),
                             fixtureAnswer("refresh-builds-not-found.json", c.status));

        f.refresh(accountA);

        if (!c.stored) {
            // A null pointer means that no list was ever loaded. docs-site could be read without
            // trouble, yet it is not stored on its own.
            EXPECT_EQ(f.stored(accountA), nullptr) << c.status;
            EXPECT_FALSE(seed(f.engine).persisted().baseline.count(accountA)) << "no change detection";
            continue;
        }
        auto gateway = f.storedWorker(accountA, "api-gateway");
        ASSERT_TRUE(gateway) << c.status;
        // Without Builds nothing claims a Deployment, so the one that the succeeded Build would
        // otherwise absorb is listed as well.
        EXPECT_EQ(historyIDs(*gateway),
                  (std::vector<std::string>{"deployment-7b1d4c2e-9f3a-4e6b-8c1d-2a3b4c5d6e7f",
                                            "deployment-0e2f4a6c-8b1d-4f3e-9a5c-7b9d1f3e5a7c"}))
            << c.status;
    }
}

TEST(WorkersRefresh, FailedRefreshKeepsThePreviousList) {
    WorkersEngine f;
    scriptFixtureAccount(f);
    f.refresh(accountA);
    auto before = *f.stored(accountA);
    // Copied before the failures. A baseline changed by a failed pass could hide or repeat notices
    // in the next one.
    auto baseline = seed(f.engine).persisted().baseline;

    // One answer is an error by its status, the other has status 200 but a body that is not JSON.
    // Both must count as a failed refresh.
    for (auto failure : {ScriptedTransport::errorEnvelope(500, {"Internal error"}),
                         ScriptedTransport::text(200, "<html>maintenance</html>")}) {
        // Only the next request gets the failure, after which the fixture's answer applies again.
        f.transport->respondOnce("GET", scriptsURL(accountA), failure);
        f.refresh(accountA);
        EXPECT_EQ(*f.stored(accountA), before);
        EXPECT_EQ(seed(f.engine).persisted().baseline, baseline);
    }
    // An account nobody can reach fails inside the authorized call.
    f.refresh("0000000000000000000000000000dead");
    // The failure must not leave an empty list behind, as that would look like an account without
    // scripts.
    EXPECT_EQ(f.stored("0000000000000000000000000000dead"), nullptr);
}

TEST(WorkersRefresh, ARefreshThatEndsAfterItsAccountLeftTheListWritesNothingBack) {
    for (bool userRemoved : {true, false}) {
        SCOPED_TRACE(userRemoved ? "its user was removed" : "its user no longer reaches it");
        WorkersEngine f;
        scriptFixtureAccount(f);
        // Removing a user sends a request to the revocation endpoint, so it needs an answer in the
        // round that removes u1.
        f.transport->respond("POST", revocationEndpointURL(f), ScriptedTransport::text(200, ""));
        // From here on the accounts answer names only accountB, so refreshAccounts() drops
        // accountA while its user stays.
        scriptAccounts(f, {{accountB, "Staging"}});
        // Held before the refresh starts, so that the account can leave the list while the scripts
        // request is under way.
        auto scripts = f.transport->hold("GET", scriptsURL(accountA));
        auto refresh = f.start(seed(f.engine).refreshWorkers(accountA, true));
        ASSERT_TRUE(scripts->isWaiting());

        if (userRemoved) {
            f.run(seed(f.engine).removeUser("u1"));
        } else {
            f.run(seed(f.engine).refreshAccounts());
        }
        // Makes sure the account is really gone before the answer is let through; otherwise the
        // checks below would prove nothing.
        for (const auto& account : f.engine->accounts()) ASSERT_NE(account.id, accountA);
        // The answer itself is a good one. Only the missing account may keep the refresh from
        // storing it.
        scripts->release();
        f.executor.runUntilIdle();

        ASSERT_TRUE(refresh.isDone());
        EXPECT_EQ(f.stored(accountA), nullptr);
        EXPECT_TRUE(f.notifications->posted().empty());
        EXPECT_FALSE(seed(f.engine).rememberedListAnswers().contains(accountA)) << "nor its answers kept";
    }
}

TEST(WorkersRefresh, FailingScriptCancelsTheOthersAndWaitsForThemAll) {
    WorkersEngine f;
    scriptFixtureAccount(f);
    f.transport->respond("GET", deploymentsURL(accountA, "api-gateway"),
                         ScriptedTransport::errorEnvelope(500, {"Internal error"}));
    // Keeps the second script's request open while the first one has already failed.
    auto docs = f.transport->hold("GET", deploymentsURL(accountA, "docs-site"));

    auto refresh = f.start(seed(f.engine).refreshWorkers(accountA, true));

    EXPECT_TRUE(docs->isWaiting());
    // The refresh has failed at this point but must not end while a child is running, since the
    // child still works on behalf of it.
    EXPECT_FALSE(refresh.isDone()) << "a request still in flight is awaited";
    docs->release();
    f.executor.runUntilIdle();
    EXPECT_TRUE(refresh.isDone());
    // The released answer for docs-site is valid, but the failure of api-gateway still discards
    // the whole pass.
    EXPECT_EQ(f.stored(accountA), nullptr);
}

TEST(WorkersRefresh, CancelledChildSendsNoFurtherRequest) {
    WorkersEngine f;
    scriptFixtureAccount(f);
    // api-gateway's deployments are held; docs-site fails meanwhile.
    auto gateway = f.transport->hold("GET", deploymentsURL(accountA, "api-gateway"));
    // The failure reaches the refresh while api-gateway waits for its Deployments, which cancels
    // that child before it has come to its Builds.
    f.transport->respond("GET", deploymentsURL(accountA, "docs-site"),
                         ScriptedTransport::errorEnvelope(500, {"Internal error"}));

    auto refresh = f.start(seed(f.engine).refreshWorkers(accountA, true));
    // The child continues with a good answer here and has to notice the cancellation before it
    // sends its next request.
    gateway->release();
    f.executor.runUntilIdle();

    EXPECT_TRUE(refresh.isDone());
    // The Builds are asked for after the Deployments, so a count of zero shows that the child
    // stopped between the two.
    EXPECT_EQ(count(f, buildsURL(accountA, gatewayTag)), 0u);
    EXPECT_EQ(f.stored(accountA), nullptr);
}

TEST(WorkersRefresh, AccountWithoutScriptsHasLoadedAnEmptyList) {
    WorkersEngine f;
    seedCurrentAccount(f, accountB);
    f.transport->respond("GET", scriptsURL(accountB), ScriptedTransport::envelope(Json::array()));
    // Not loaded yet and loaded but empty are different states; the first has no stored list at
    // all.
    EXPECT_FALSE(f.engine->hasLoadedCurrentWorkers());

    f.refresh(accountB);

    // The pointer must be set and the list behind it empty, which is how the engine tells the two
    // states apart.
    ASSERT_NE(f.stored(accountB), nullptr);
    EXPECT_TRUE(f.stored(accountB)->empty());
    EXPECT_TRUE(f.engine->hasLoadedCurrentWorkers());

    // With the empty list as previous list and no tagged script, the
    // latest-builds step passes without a request.
    seed(f.engine).latestBuildsUnavailable().insert(accountB);
    f.refresh(accountB);
    EXPECT_FALSE(seed(f.engine).latestBuildsUnavailable().count(accountB));
    // One scripts request for each of the two refreshes, and nothing else.
    EXPECT_EQ(f.transport->requests().size(), 2u);
}

TEST(WorkersRefresh, NoTaggedScriptClearsTheMarkWithoutARequest) {
    WorkersEngine f;
    // Here the previous list is not empty, but its only Worker has no tag, so there are no batches
    // to ask for.
    CloudflareAccount cf{f, accountA, {{"docs-site", std::nullopt, std::nullopt, {}, {}}}};
    cf.publish();
    f.refresh(accountA);
    // Set after the first refresh. The second one has a previous list and so runs the
    // latest-builds step, which clears the mark.
    seed(f.engine).latestBuildsUnavailable().insert(accountA);
    f.refresh(accountA);
    EXPECT_FALSE(seed(f.engine).latestBuildsUnavailable().count(accountA));
}

TEST(WorkersRefresh, DisplayOrderAndLookUps) {
    WorkersEngine f;
    const Date t = Date::fromUTC(2025, 12, 31, 9);
    // Without an offset the Worker gets an empty history and so has no date to be sorted by.
    auto deployed = [&](std::string name, std::optional<double> at) {
        Worker worker{std::move(name), accountA, std::nullopt, std::nullopt, {}};
        if (at) {
            Deployment d;
            d.id = worker.name + "-d";
            d.createdOn = t + *at;
            worker.history.push_back(Activity(d));
        }
        return worker;
    };
    // Written straight into the state, in mixed order, so the test covers the sorting on read
    // without any request.
    seed(f.engine).mutate<EngineProperty::workersByAccount>([&](auto& byAccount) {
        byAccount[accountA] = {deployed("zeta", std::nullopt), deployed("worker10", 0),
                               deployed("beta", std::nullopt), deployed("newest", 60),
                               deployed("worker9", 0),         deployed("Alpha", std::nullopt)};
    });

    std::vector<std::string> names;
    for (const auto& worker : f.engine->workers(accountA)) names.push_back(worker.name);
    // The newest activity comes first, here at 60 s. The two at 0 s are ordered by name with the
    // number read as a number, so worker9 precedes worker10. Workers without history follow,
    // ordered by name.
    EXPECT_EQ(names, (std::vector<std::string>{"newest", "worker9", "worker10", "Alpha", "beta", "zeta"}));

    // An account with no stored list gives an empty result, so callers need no check for it.
    EXPECT_TRUE(f.engine->workers(accountB).empty());
    EXPECT_TRUE(f.engine->currentWorkers().empty()) << "no current account";
    seedCurrentAccount(f, accountA);
    EXPECT_EQ(f.engine->currentWorkers().front().name, "newest");
    // A Worker's id is the account id, a slash and the name. The same name under another account,
    // or the name alone, finds nothing.
    EXPECT_EQ(seed(f.engine).worker(std::string(accountA) + "/worker9")->name, "worker9");
    EXPECT_FALSE(seed(f.engine).worker(std::string(accountB) + "/worker9"));
    EXPECT_FALSE(seed(f.engine).worker("worker9"));
}

}  // namespace
}  // namespace tolvik::testing::workers
