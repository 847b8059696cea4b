/*
 * Checks how a refresh turns differences between stored Workers and the remembered baseline into
 * notices, start marks, unseen failures and attention. Tests edit a scripted account, publish it
 * and refresh; such a pass compares statuses with the baseline, posts or withdraws notices and
 * saves what changed. An account's first pass, a pass while offline and the first one back online
 * are silent except for the end of a Build whose start was announced, known by its mark in
 * notifiedBuildStarts. Marks therefore outlive offline times, relaunches and other accounts'
 * passes, and go when the Build ends, is skipped or vanishes.
 */
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/Cloudflare/NotificationSink.h"
#include "TolvikCore/Workers/ActivityStatusMap.h"
#include "core/workers/WorkersTestSupport.h"
#include "support/EngineSeed.h"
#include "support/InMemoryStateStore.h"
#include "support/PropertyChangeCounter.h"

namespace tolvik::testing::workers {
namespace {

using Marks = std::set<std::string>;

// accountA with api-gateway and cron-jobs (both tagged), already seen once,
// so the next pass is not silent.
struct WatchedAccount {
    // Declared in the order they depend on each other: t needs f's clock, and cf needs f.
    WorkersEngine f;
    Date t = f.clock->now() - 3600;
    CloudflareAccount cf{f, accountA, {}};

    WatchedAccount() {
        cf.scripts = {{"api-gateway", "tag-gateway", t, {}, {}}, {"cron-jobs", "tag-cron", t, {}, {}}};
        cf.publish();
        f.refresh(accountA);
        // Uses up the silent first pass. The tests count notices from zero, so a notice posted
        // here would upset their numbers.
        EXPECT_TRUE(f.notifications->posted().empty());
    }

    // One round of change detection. Edits to cf.scripts reach the engine's next refresh through
    // publish, so a test changes the scripts first and then calls this; calling it again without
    // an edit repeats the same answers.
    void pass() {
        cf.publish();
        f.refresh(accountA);
    }

    // Titles in the order posted, from the fixture's own sink. A test that gives the engine
    // another sink has to read its notices there.
    std::vector<std::string> titles() const {
        std::vector<std::string> result;
        for (const auto& n : f.notifications->posted()) result.push_back(n.title);
        return result;
    }
};

// The quiet pass's check of the stored Workers against the baseline agrees
// with building their map and comparing it, whatever differs.
TEST(ChangeDetection, StatusMapMatchIsTheMapsEquality) {
    // These three build the least a status map needs: ids, a Build's status and the history that
    // holds them. The other fields keep their defaults.
    auto build = [](std::string id, Build::Status status) {
        Build b;
        b.id = std::move(id);
        b.status = status;
        return Activity(std::move(b));
    };
    auto deployment = [](std::string id) {
        Deployment d;
        d.id = std::move(id);
        return Activity(std::move(d));
    };
    auto worker = [](std::string name, std::vector<Activity> history) {
        Worker w;
        w.name = std::move(name);
        w.history = std::move(history);
        return w;
    };
    // Four activities in all, three in a and one in b, while c adds none. The map has one entry
    // for each, under a key made of the kind and the id, such as "build-b1".
    const std::vector<Worker> workers = {
        worker("a",
               {build("b1", Build::Status::building), deployment("d1"), build("b2", Build::Status::failed)}),
        worker("b", {deployment("d2")}),
        worker("c", {}),
    };
    const ActivityStatusMap same = activityStatusMap(workers);
    ASSERT_EQ(same.size(), 4u);
    // Changes a copy, so the cases do not affect one another or the map they start from.
    auto edited = [&](auto change) {
        ActivityStatusMap map = same;
        change(map);
        return map;
    };
    struct Case {
        const char* name;
        std::vector<Worker> workers;
        ActivityStatusMap map;
    };
    // The repeated ids are the hard cases for a check that counts and looks up. With d1 listed
    // twice against a baseline of d1 and d2, both sides count two and both lookups succeed, yet
    // the real map has one entry and differs.
    const std::vector<Case> cases = {
        {"the same", workers, same},
        {"a status changed", workers, edited([](auto& m) { m["build-b1"] = "succeeded"; })},
        {"an entry missing", workers, edited([](auto& m) { m.erase("deployment-d2"); })},
        {"an entry more", workers, edited([](auto& m) { m["build-b9"] = "queued"; })},
        {"one entry for another", workers, edited([](auto& m) {
             // One out and one in keeps the size at four, so comparing sizes does not reveal this
             // change.
             m.erase("build-b2");
             m["build-b3"] = "failed";
         })},
        {"a Build where a Deployment was", workers, edited([](auto& m) {
             // The same bare id under the other kind's prefix: d1 as a Build must not pass for d1
             // as a Deployment.
             m.erase("deployment-d1");
             m["build-d1"] = "deployed";
         })},
        {"a key of no activity", workers, edited([](auto& m) {
             // A bare id without its prefix keeps the size and the status, but matches no
             // activity's key.
             m.erase("deployment-d2");
             m["d2"] = "deployed";
         })},
        {"an id repeated in place of another",
         {worker("a", {deployment("d1"), deployment("d1")})},
         ActivityStatusMap{{"deployment-d1", "deployed"}, {"deployment-d2", "deployed"}}},
        {"an id repeated",
         {worker("a", {deployment("d1")}), worker("b", {deployment("d1")})},
         ActivityStatusMap{{"deployment-d1", "deployed"}}},
        {"nothing on either side", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A repeated id never matches, though its map may equal the baseline.
        bool repeats = false;
        // insert reports false for an id already in the set. The set spans the Workers of a case,
        // so d1 in a and again in b is a repeat too.
        std::set<std::string> ids;
        for (const auto& w : c.workers)
            for (const auto& activity : w.history) repeats = !ids.insert(activity.id()).second || repeats;
        // The expected value is worked out from the map itself. For "an id repeated" the map
        // equals the baseline, one entry each, and the answer still has to be false.
        EXPECT_EQ(matchesStatusMap(c.workers, c.map), !repeats && activityStatusMap(c.workers) == c.map);
    }
    // States the plain match outright, without relying on the computed expectation above.
    EXPECT_TRUE(matchesStatusMap(workers, same));
}

TEST(ChangeDetection, QueuedBuildingSucceededGivesExactlyTwoNotices) {
    WatchedAccount w;
    const Date created = w.f.clock->now();
    // A reference into the scripted account, so assigning to it edits what the next pass
    // publishes. It holds only while cf.scripts keeps its elements in place.
    auto& builds = w.cf.script("api-gateway").builds;

    builds = {queuedBuild("b1", created)};
    w.pass();
    EXPECT_EQ(seed(w.f.engine).persisted().notifiedBuildStarts, Marks{"build-b1"});
    w.f.executor.advance(10);
    // Going from queued to building is a change of status but not news: the start was told when
    // the Build was queued, so this pass adds no notice.
    builds = {runningBuild("b1", created)};
    w.pass();
    w.f.executor.advance(80);
    // The 75 s come back as "took 1m 15s" in the end notice. The second pass gets the same answers
    // and must not tell the end again.
    builds = {stoppedBuild("b1", created, "success", 75)};
    w.pass();
    w.pass();

    auto posted = w.f.notifications->posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].identifier, "build-b1");
    EXPECT_EQ(posted[0].title, "api-gateway build started");
    EXPECT_EQ(posted[0].body, "Production \u00B7 main \u00B7 Update handler");
    EXPECT_EQ(posted[0].action,
              NotificationAction::viewBuildLog("b1", std::string(accountA) + "/api-gateway"));
    // Same identifier: the end notice replaces the start notice.
    EXPECT_EQ(posted[1].identifier, "build-b1");
    EXPECT_EQ(posted[1].title, "api-gateway build succeeded");
    EXPECT_EQ(posted[1].body, "Production \u00B7 main \u00B7 Update handler \u00B7 took 1m 15s");
    EXPECT_EQ(posted[1].target, NotificationTarget::activity(accountA, "api-gateway", "build-b1"));

    // The end uses up the start mark. Left in place, it would let a later silent pass take the
    // Build for one whose end is still owed.
    EXPECT_TRUE(seed(w.f.engine).persisted().notifiedBuildStarts.empty());
    // Attention is checked in the engine and in the state it persists, as the two are held
    // separately.
    EXPECT_EQ(seed(w.f.engine).attention(), AttentionArea::deployments);
    EXPECT_EQ(seed(w.f.engine).persisted().attention, AttentionArea::deployments);
    EXPECT_TRUE(seed(w.f.engine).unseenFailures().empty()) << "it succeeded";
}

TEST(ChangeDetection, FirstPassAfterComingBackOnlineEndsOnlyAnnouncedBuilds) {
    WatchedAccount w;
    w.cf.script("api-gateway").builds = {queuedBuild("b1", w.t + 600)};
    w.pass();
    ASSERT_EQ(w.titles(), std::vector<std::string>{"api-gateway build started"});

    // While offline: b1 fails, cron-jobs gets a Build that already failed and
    // a Deployment.
    seed(w.f.engine).online() = false;
    w.cf.script("api-gateway").builds = {stoppedBuild("b1", w.t + 600, "fail", 40)};
    w.cf.script("cron-jobs").builds = {stoppedBuild("b2", w.t + 700, "fail")};
    w.cf.script("cron-jobs").deployments = {{"d1", w.t + 1200}};
    w.f.comeBackOnline();
    w.pass();

    // b1 is told because its start mark was still there. b2 and d1 are just as new to the engine
    // but have no mark, so they pass without a notice, and b2's failure is not flagged either.
    EXPECT_EQ(w.titles(),
              (std::vector<std::string>{"api-gateway build started", "api-gateway build failed"}));
    EXPECT_EQ(seed(w.f.engine).unseenFailures(), Marks{"build-b1"});
    EXPECT_TRUE(seed(w.f.engine).persisted().notifiedBuildStarts.empty());

    // The silent pass took the rest into the baseline.
    w.pass();
    // Still two: with b2 and d1 in the baseline, this pass, no longer a silent one, finds nothing
    // new.
    EXPECT_EQ(w.f.notifications->posted().size(), 2u);
}

TEST(ChangeDetection, PassWhileOfflineIsSilentAndFlagsNoFailure) {
    WatchedAccount w;
    w.cf.script("api-gateway").builds = {runningBuild("b1", w.t + 600)};
    w.pass();
    seed(w.f.engine).online() = false;
    // The engine is still offline during this pass. b1 carries a start mark and its outcome
    // "terminated" counts as a failure; b2 is new and has no mark.
    w.cf.script("api-gateway").builds = {stoppedBuild("b1", w.t + 600, "terminated")};
    w.cf.script("cron-jobs").builds = {queuedBuild("b2", w.t + 900)};
    w.pass();

    EXPECT_EQ(w.titles(),
              (std::vector<std::string>{"api-gateway build started", "api-gateway build failed"}));
    // The failure is told and draws attention but is not flagged as unseen. That differs from the
    // first pass after coming back online, which does flag the failure of an announced Build.
    EXPECT_TRUE(seed(w.f.engine).unseenFailures().empty());
    EXPECT_TRUE(seed(w.f.engine).persisted().unseenFailures.empty());
    EXPECT_EQ(seed(w.f.engine).attention(), AttentionArea::deployments);
    EXPECT_TRUE(seed(w.f.engine).persisted().notifiedBuildStarts.empty()) << "b2's start was not announced";
}

TEST(ChangeDetection, FirstPassAfterLaunchReplacesTheOldBaselineQuietly) {
    // Built by hand, because WatchedAccount would already have used up the first pass, which is
    // the one under test.
    WorkersEngine f;
    const Date t = f.clock->now() - 3600;
    // Remembered from the previous run.
    seed(f.engine).persisted().baseline[accountA] = {{"build-b1", "building"}, {"build-b2", "queued"}};
    // b1 has a mark and b2 has none. Both changed since the previous run, b1 from building and b2
    // from queued, but the mark decides, so only b1's end is told.
    seed(f.engine).persisted().notifiedBuildStarts = {"build-b1", "deployment-kept"};
    CloudflareAccount cf{f, accountA, {}};
    cf.scripts = {{"api-gateway", "tag-gateway", t, {{"d1", t + 30}}, {}},
                  {"cron-jobs", "tag-cron", t, {}, {stoppedBuild("b2", t, "success")}}};
    cf.script("api-gateway").builds = {stoppedBuild("b1", t, "")};
    cf.publish();

    f.refresh(accountA);

    auto posted = f.notifications->posted();
    ASSERT_EQ(posted.size(), 1u);
    // The title follows the real status (stopped without outcome: cancelled).
    EXPECT_EQ(posted[0].title, "api-gateway build cancelled");
    // The old entries take their new statuses and d1 joins them, though neither b2 nor d1 was
    // announced. Later passes start from this map.
    EXPECT_EQ(seed(f.engine).persisted().baseline.at(accountA),
              (ActivityStatusMap{
                  {"build-b1", "cancelled"}, {"build-b2", "succeeded"}, {"deployment-d1", "deployed"}}));
    // Marks that are no Build's stay.
    EXPECT_EQ(seed(f.engine).persisted().notifiedBuildStarts, Marks{"deployment-kept"});
}

TEST(ChangeDetection, NewDeploymentIsAnnouncedOnceAndBuildMadeDeploymentsNotAtAll) {
    WatchedAccount w;
    // A new Deployment changes the script's modification time, which is
    // what makes a normal refresh fetch it.
    w.cf.script("cron-jobs").deployments = {{"d1", w.t + 100, "dash", "Raise the limit"}};
    w.cf.script("cron-jobs").modifiedOn = w.t + 100;
    w.pass();
    // A push: the Build succeeds and deploys 20 s after it stopped.
    w.cf.script("api-gateway").builds = {stoppedBuild("b1", w.t + 200, "success", 60)};
    // The Build was created at t+200 and stopped at t+265, so this Deployment falls at t+285. It
    // is taken as the Build's own work, and the end notice of b1 stands for both.
    w.cf.script("api-gateway").deployments = {{"d2", w.t + 200 + 5 + 60 + 20}};
    w.pass();
    // Repeats the same answers: neither d1 nor b1 may be told a second time.
    w.pass();

    auto posted = w.f.notifications->posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].identifier, "deployment-d1");
    EXPECT_EQ(posted[0].title, "cron-jobs deployed");
    EXPECT_EQ(posted[0].body, "Production \u00B7 via Dashboard \u00B7 Raise the limit");
    EXPECT_EQ(posted[0].threadIdentifier, std::string(accountA) + "/cron-jobs");
    EXPECT_EQ(posted[1].identifier, "build-b1");
    EXPECT_EQ(posted[1].title, "api-gateway build succeeded");
    EXPECT_EQ(seed(w.f.engine).attention(), AttentionArea::deployments);
}

TEST(ChangeDetection, NoticesFollowTheWorkersInOrderOldestActivityFirst) {
    WatchedAccount w;
    // Two new Builds of one Worker, newest first as Cloudflare lists them.
    w.cf.script("api-gateway").builds = {queuedBuild("b-new", w.t + 900),
                                         stoppedBuild("b-old", w.t + 100, "fail")};
    w.pass();
    // The reverse of the listing: the failure of b-old from t+100 is told before the start of
    // b-new from t+900, which leaves the newest notice last.
    EXPECT_EQ(w.f.notifications->identifiers(), (std::vector<std::string>{"build-b-old", "build-b-new"}));
}

TEST(ChangeDetection, MutedWorkersGetNoBookkeepingWhileSwitchedOffNotificationsStillDoIt) {
    struct Case {
        const char* name;
        std::function<void(MonitorEngine&)> setUp;
        std::size_t posted;
        // Stands for attention, unseen failures and start marks together. Muting stops them along
        // with the notices; switching notifications off stops the notices alone.
        bool bookkeeping;
    };
    const std::vector<Case> cases{
        {"plain", [](MonitorEngine&) {}, 2, true},
        {"Worker muted",
         [](MonitorEngine& e) { e.setMutedWorker(true, std::string(accountA) + "/api-gateway"); }, 0, false},
        {"account muted", [](MonitorEngine& e) { e.setMutedAccount(true, accountA); }, 0, false},
        {"notifications off", [](MonitorEngine& e) { e.setNotificationsEnabled(false); }, 0, true},
    };
    for (const auto& c : cases) {
        WatchedAccount w;
        c.setUp(*w.f.engine);
        // One end and one start in the same pass, hence two notices in the plain case. b1 is there
        // for the failure flag and b2 for the start mark.
        w.cf.script("api-gateway").builds = {queuedBuild("b2", w.t + 900),
                                             stoppedBuild("b1", w.t + 100, "fail")};
        w.pass();

        EXPECT_EQ(w.f.notifications->posted().size(), c.posted) << c.name;
        EXPECT_EQ(seed(w.f.engine).attention(),
                  c.bookkeeping ? AttentionArea::deployments : AttentionArea::usage)
            << c.name;
        EXPECT_EQ(seed(w.f.engine).unseenFailures(), c.bookkeeping ? Marks{"build-b1"} : Marks{}) << c.name;
        EXPECT_EQ(seed(w.f.engine).persisted().notifiedBuildStarts,
                  c.bookkeeping ? Marks{"build-b2"} : Marks{})
            << c.name;
        // The baseline moves on regardless: unmuting later announces nothing old.
        EXPECT_EQ(seed(w.f.engine).persisted().baseline.at(accountA).count("build-b1"), 1u) << c.name;
        // A muted pass counts as a poll all the same: the account's epoch is up to date in these
        // cases too.
        EXPECT_EQ(seed(w.f.engine).polledEpoch().at(accountA), seed(w.f.engine).onlineEpoch()) << c.name;
    }
}

// A Build announced as started, whose Worker (or account) is muted before it
// ends: no end notice, and the start notice is taken back rather than left
// telling of a running Build. A Build that started while muted has nothing to
// take back.
TEST(ChangeDetection, MutingBeforeTheEndTakesTheStartNoticeBack) {
    struct Case {
        const char* name;
        std::function<void(MonitorEngine&)> mute;
    };
    const std::vector<Case> cases{
        {"Worker muted",
         [](MonitorEngine& e) { e.setMutedWorker(true, std::string(accountA) + "/api-gateway"); }},
        {"account muted", [](MonitorEngine& e) { e.setMutedAccount(true, accountA); }},
    };
    for (const auto& c : cases) {
        // A new account for each case, since muting stays on the engine it was set on.
        WatchedAccount w;
        const Date created = w.f.clock->now();
        auto& builds = w.cf.script("api-gateway").builds;
        builds = {runningBuild("b1", created)};
        w.pass();
        ASSERT_EQ(w.f.notifications->identifiers(), std::vector<std::string>{"build-b1"}) << c.name;

        // Muted after the start notice is out, so a notice now exists that nothing would replace
        // when b1 ends.
        c.mute(*w.f.engine);
        w.f.executor.advance(60);
        // b2 was created 55 s after b1, within the muted time, so its start is not told and leaves
        // no mark. The same pass sees b1's end and takes its notice back.
        builds = {runningBuild("b2", created + 55), stoppedBuild("b1", created, "success", 50)};
        w.pass();
        w.f.executor.advance(60);
        builds = {stoppedBuild("b2", created + 55, "fail", 30), stoppedBuild("b1", created, "success", 50)};
        w.pass();

        EXPECT_EQ(w.f.notifications->identifiers(), std::vector<std::string>{"build-b1"}) << c.name;
        // b1 once and b2 not at all: the last pass sees b1 ended again, but its mark is gone, so
        // it is not withdrawn a second time.
        EXPECT_EQ(w.f.notifications->withdrawn(), std::vector<std::string>{"build-b1"}) << c.name;
        EXPECT_TRUE(seed(w.f.engine).persisted().notifiedBuildStarts.empty()) << c.name;
    }
}

// One push to a repository of two Workers: api-gateway's paths changed, so
// its Build runs and succeeds; cron-jobs' did not, so Cloudflare skips its
// Build after it was queued. The skip is no news: its start notice is taken
// back, nothing is posted in its place, and nothing counts it as a failure.
TEST(ChangeDetection, ASkippedBuildTakesItsStartBackAndIsNoNews) {
    WatchedAccount w;
    const Date pushed = w.f.clock->now();
    w.cf.script("api-gateway").builds = {queuedBuild("b1", pushed)};
    w.cf.script("cron-jobs").builds = {queuedBuild("c1", pushed)};
    w.pass();
    ASSERT_EQ(w.titles(), (std::vector<std::string>{"api-gateway build started", "cron-jobs build started"}));

    w.f.executor.advance(90);
    w.cf.script("api-gateway").builds = {stoppedBuild("b1", pushed, "success", 75)};
    w.cf.script("cron-jobs").builds = {skippedBuild("c1", pushed)};
    w.pass();
    // The repeated pass shows that the success is told once and the withdrawal happens once.
    w.pass();

    EXPECT_EQ(w.titles(), (std::vector<std::string>{"api-gateway build started", "cron-jobs build started",
                                                    "api-gateway build succeeded"}));
    EXPECT_EQ(w.f.notifications->withdrawn(), std::vector<std::string>{"build-c1"});
    // The Build stays in the history and in the baseline as skipped. Withdrawing concerns the
    // notice alone.
    EXPECT_EQ(seed(w.f.engine).worker(std::string(accountA) + "/cron-jobs")->history.front().build()->status,
              Build::Status::skipped);
    EXPECT_EQ(seed(w.f.engine).persisted().baseline.at(accountA).at("build-c1"), "skipped");
    EXPECT_TRUE(seed(w.f.engine).persisted().notifiedBuildStarts.empty());
    EXPECT_TRUE(seed(w.f.engine).unseenFailures().empty());
    EXPECT_FALSE(w.f.engine->menuBarStatus().hasUnseenFailure);
}

// The other ways a skipped Build reaches a pass: first seen already skipped
// (nothing to say, nothing to take back, no attention drawn); skipped while
// the engine was offline, or while its Worker was muted, after its start was
// told (the start is taken back all the same).
TEST(ChangeDetection, ASkippedBuildIsNeverAnnounced) {
    struct Case {
        const char* name;
        // Whether an earlier pass sees c1 queued. If so, a start notice and a mark exist by the
        // time of the skip; if not, the skip is the first the engine hears of c1.
        bool startSeen;
        std::function<void(WorkersEngine&)> beforeTheSkip;
    };
    const std::vector<Case> cases{
        {"first seen skipped", false, [](WorkersEngine&) {}},
        {"skipped while offline", true,
         [](WorkersEngine& f) {
             // Off and on again at once: the next pass is then the first after coming back online,
             // and it is the start mark that tells it to withdraw the notice.
             seed(f.engine).online() = false;
             f.comeBackOnline();
         }},
        {"skipped while muted", true,
         [](WorkersEngine& f) { f.engine->setMutedWorker(true, std::string(accountA) + "/cron-jobs"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WatchedAccount w;
        const Date pushed = w.f.clock->now();
        auto& builds = w.cf.script("cron-jobs").builds;
        if (c.startSeen) {
            builds = {queuedBuild("c1", pushed)};
            w.pass();
            ASSERT_EQ(w.titles(), std::vector<std::string>{"cron-jobs build started"});
        }
        c.beforeTheSkip(w.f);
        w.f.executor.advance(30);
        builds = {skippedBuild("c1", pushed)};
        w.pass();
        w.pass();

        EXPECT_EQ(w.titles(), c.startSeen ? std::vector<std::string>{"cron-jobs build started"}
                                          : std::vector<std::string>{});
        EXPECT_EQ(w.f.notifications->withdrawn(),
                  c.startSeen ? std::vector<std::string>{"build-c1"} : std::vector<std::string>{});
        EXPECT_TRUE(seed(w.f.engine).persisted().notifiedBuildStarts.empty());
        // A start alone draws no attention: usage stands even in the cases that posted one.
        EXPECT_EQ(seed(w.f.engine).attention(), AttentionArea::usage);
        EXPECT_TRUE(seed(w.f.engine).unseenFailures().empty());
    }
}

// Looks at what is stored at the moment each notice is posted.
class StoreInspectingSink final : public NotificationSink {
public:
    explicit StoreInspectingSink(const InMemoryStateStore& store) : store_(store) {}
    // Copies the stored state and completes without suspending, so the pass runs straight on. The
    // notice itself is not kept; the number of copies tells how many were posted.
    Task<void> post(EngineNotification) override {
        storedAtPost.push_back(store_.stored());
        co_return;
    }
    // An element is empty if nothing had been saved when its notice came.
    std::vector<std::optional<PersistedState>> storedAtPost;

private:
    // Held by reference, so the store has to outlive the sink.
    const InMemoryStateStore& store_;
};

TEST(ChangeDetection, StateIsSavedBeforeAnEndIsToldAndAfterEveryPass) {
    WatchedAccount w;
    // Put in place after the fixture's pass, so the copies begin with the notices of this test.
    auto sink = std::make_unique<StoreInspectingSink>(*w.f.state);
    auto* inspecting = sink.get();
    seed(w.f.engine).notifications() = std::move(sink);

    w.cf.script("api-gateway").builds = {stoppedBuild("b1", w.t + 100, "fail")};
    w.pass();
    ASSERT_EQ(inspecting->storedAtPost.size(), 1u);
    ASSERT_TRUE(inspecting->storedAtPost[0]);
    // Attention and the baseline reach storage before the user can react.
    EXPECT_EQ(inspecting->storedAtPost[0]->attention, AttentionArea::deployments);
    EXPECT_EQ(inspecting->storedAtPost[0]->baseline.at(accountA).at("build-b1"), "failed");
    // After the pass the stored state equals the engine's own, so nothing the pass changed is left
    // in memory alone.
    EXPECT_EQ(w.f.state->stored(), seed(w.f.engine).persisted());
    EXPECT_EQ(w.f.state->stored()->unseenFailures, Marks{"build-b1"});

    // A start saves nothing by itself; the pass's final save carries its mark.
    w.cf.script("cron-jobs").builds = {queuedBuild("b2", w.t + 900)};
    w.pass();
    EXPECT_EQ(w.f.state->stored()->notifiedBuildStarts, Marks{"build-b2"});
    EXPECT_EQ(w.f.state->stored(), seed(w.f.engine).persisted());
}

TEST(ChangeDetection, ObserversHearOfChangedListsAndOfAttentionOnlyWhenItChanges) {
    WatchedAccount w;
    // Created after the fixture's pass, so that pass's changes are not in the counts.
    PropertyChangeCounter counter(*w.f.engine);
    w.cf.script("api-gateway").builds = {stoppedBuild("b1", w.t + 100, "fail")};
    w.pass();
    w.cf.script("cron-jobs").builds = {stoppedBuild("b2", w.t + 200, "fail")};
    w.pass();
    // Taken between the second and the third pass. The third gets the same answers, so the number
    // of saves must stay where it is.
    const auto saves = w.f.state->saveCount;
    w.pass();

    EXPECT_EQ(counter.count(EngineProperty::workersByAccount), 2) << "the last pass found nothing new";
    EXPECT_EQ(w.f.state->saveCount, saves) << "nor anything to save";
    // The first failure moves attention from usage to deployments. The second finds it there
    // already, so observers hear nothing, while the set of unseen failures grows both times.
    EXPECT_EQ(counter.count(EngineProperty::attention), 1);
    EXPECT_EQ(counter.count(EngineProperty::unseenFailures), 2);
    EXPECT_EQ(seed(w.f.engine).unseenFailures(), (Marks{"build-b1", "build-b2"}));
}

// Start marks of one account's Builds survive the passes of the user's other
// accounts, so the end of an announced Build is still told after a time
// offline.
TEST(ChangeDetection, AccountsPolledAlternatelyKeepEachOthersStartMarks) {
    WatchedAccount w;
    auto& f = w.f;
    // Runs on the same engine as accountA. Its first refresh below is silent, so s1's start can be
    // announced later.
    CloudflareAccount staging{f, accountB, {{"staging-api", "tag-staging", w.t, {}, {}}}};
    staging.publish();
    f.refresh(accountB);

    w.cf.script("api-gateway").builds = {queuedBuild("b1", w.t + 600)};
    w.pass();
    staging.script("staging-api").builds = {queuedBuild("s1", w.t + 620)};
    staging.publish();
    f.refresh(accountB);
    EXPECT_EQ(seed(f.engine).persisted().notifiedBuildStarts, (Marks{"build-b1", "build-s1"}));

    // Offline for a while; both Builds finish meanwhile.
    seed(f.engine).online() = false;
    w.cf.script("api-gateway").builds = {stoppedBuild("b1", w.t + 600, "success")};
    staging.script("staging-api").builds = {stoppedBuild("s1", w.t + 620, "fail")};
    staging.publish();
    f.comeBackOnline();
    // accountB goes first this time, so its pass runs while b1's mark is still waiting for
    // accountA's. If that pass cleared marks it does not own, b1's end would go untold.
    f.refresh(accountB);
    w.pass();

    EXPECT_EQ(w.titles(),
              (std::vector<std::string>{"api-gateway build started", "staging-api build started",
                                        "staging-api build failed", "api-gateway build succeeded"}));
    EXPECT_TRUE(seed(f.engine).persisted().notifiedBuildStarts.empty());
    // The third notice is staging-api's failure, and its body opens with the label of its own
    // account.
    EXPECT_EQ(f.notifications->posted()[2].body.substr(0, 7), "Staging");
}

TEST(ChangeDetection, PassDropsOnlyItsOwnVanishedStartMarks) {
    WatchedAccount w;
    auto& f = w.f;
    w.cf.script("api-gateway").builds = {queuedBuild("b1", w.t + 600)};
    w.cf.script("cron-jobs").builds = {queuedBuild("b2", w.t + 600)};
    w.pass();
    ASSERT_EQ(seed(f.engine).persisted().notifiedBuildStarts, (Marks{"build-b1", "build-b2"}));

    // An account without Workers leaves accountA's marks alone.
    f.transport->respond("GET", scriptsURL(accountB), ScriptedTransport::envelope(Json::array()));
    f.refresh(accountB);
    EXPECT_EQ(seed(f.engine).persisted().notifiedBuildStarts, (Marks{"build-b1", "build-b2"}));

    // cron-jobs was deleted: its Build can never end, its mark goes.
    w.cf.scripts.pop_back();
    w.pass();
    EXPECT_EQ(seed(f.engine).persisted().notifiedBuildStarts, Marks{"build-b1"});
}

}  // namespace
}  // namespace tolvik::testing::workers
