// A Worker while one of its Builds runs, driven by the scheduler's 5-second
// ticks in virtual time against a stand-in that moves Cloudflare's state
// along: which deployments the running Build takes for its own, and what a
// Builds list refused for good does to a Build that was running.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/TickTestSupport.h"
#include "support/EngineSeed.h"

namespace tolvik::testing {
namespace {

using workers::BuildSeed;
using workers::buildsURL;
using workers::CloudflareAccount;
using workers::DeploymentSeed;
using workers::historyIDs;
using workers::latestBuildsURL;
using workers::runningBuild;
using workers::stoppedBuild;

// "title — body" of every notice posted so far, in order.
std::vector<std::string> notices(const EngineFixture& f) {
    std::vector<std::string> texts;
    for (const auto& notice : f.notifications->posted()) texts.push_back(notice.title + " — " + notice.body);
    return texts;
}

const std::string started = "api build started — Account a1 · main · Update handler";

// Account a1's Worker "api" with one deployment from yesterday. From `buildAt`
// a Build runs for `runs` seconds; Workers Builds deploys 4 s before the Build
// stops.
// `other`, when set, is a deployment someone else makes meanwhile. Each
// deployment changes the script, as on Cloudflare.
struct RunningBuild {
    SchedulerFixture f{{"a1"}};
    CloudflareAccount cf{f, "a1", {}};
    const Date t = f.clock->now();
    const Date buildAt = t + 60;
    const Date runningFrom = buildAt + 5;
    const double runs;
    const Date stop = runningFrom + runs;
    std::optional<DeploymentSeed> other;
    std::vector<bool> published;

    explicit RunningBuild(double runs = 3600) : runs(runs) {
        // Accounts and usage play no part here.
        seed(f.engine).nextAccountsPoll() = t + 1e6;
        seed(f.engine).nextUsagePoll()["a1"] = t + 1e6;
        // The sign-in is renewed within the hour.
        scriptTokenAnswer(f, tokenAnswer("access-u1", "refresh-u1", 86400));
        publishAt(t);
        f.tick();  // the first refresh: silent, it learns what exists
    }

    // What Cloudflare shows at `now`, answered from then on. Nothing is
    // answered anew while that stays the same.
    void publishAt(Date now) {
        const std::vector<bool> shown{now >= buildAt, now >= stop - 4, now >= stop,
                                      other && now >= other->createdOn};
        if (shown == published) return;
        published = shown;

        std::vector<DeploymentSeed> deployments{{"d0", t - 86400}};
        if (now >= stop - 4) deployments.push_back({"own", stop - 4, "wrangler"});
        if (other && now >= other->createdOn) deployments.push_back(*other);
        std::sort(deployments.begin(), deployments.end(),
                  [](const auto& a, const auto& b) { return a.createdOn > b.createdOn; });

        std::vector<BuildSeed> builds{stoppedBuild("b0", t - 86400, "success")};
        if (now >= stop) {
            builds.insert(builds.begin(), stoppedBuild("b1", buildAt, "success", runs));
        } else if (now >= buildAt) {
            builds.insert(builds.begin(), runningBuild("b1", buildAt));
        }
        cf.scripts = {{"api", "tag-api", deployments.front().createdOn, deployments, builds}};
        cf.publish();
    }

    void runUntil(Date end) {
        while (f.clock->now() < end) {
            f.executor.advance(5);
            publishAt(f.clock->now());
            f.tick();
        }
    }

    Worker api() const { return *seed(f.engine).worker("a1/api"); }
};

// Deployments made by hand while an hour-long Build runs, and just after it,
// next to the Build's own (Workers Builds deploys with Wrangler 4 s before the
// Build stops). A Build takes for its own only a Wrangler deployment (or one
// from a source we do not know) made after its start and at most 120 s before
// its end, or at most 120 s after it: everything else is listed and announced
// once, and the Build's own deployment never is.
TEST(BuildingWorker, RunningBuildTakesOnlyADeploymentThatCanBeItsOwn) {
    struct Source {
        const char* name;
        std::string text;
        std::string triggeredBy;
        const char* via;
    };
    const std::vector<Source> sources{
        {"dashboard", "dash", "upload", "Dashboard"},
        {"rollback", "dash", "rollback", "Rollback"},
        {"API", "api", "upload", "API"},
        {"Terraform", "terraform", "upload", "Terraform"},
        {"Wrangler", "wrangler", "upload", "Wrangler"},
    };
    struct Moment {
        const char* name;
        double afterStart;  // seconds after the Build began to run; it runs 3600 s
        bool wranglerIsTheBuilds;
    };
    const std::vector<Moment> moments{
        {"a minute into the Build", 60, false},
        {"52 minutes into the Build", 52 * 60, false},
        {"90 s before the Build's end", 3600 - 90, true},
        {"a minute after the Build's end", 3600 + 60, true},
    };
    const std::string succeeded = "api build succeeded — Account a1 · main · Update handler · took 60m";

    for (const auto& source : sources) {
        for (const auto& moment : moments) {
            SCOPED_TRACE(std::string(source.name) + ", " + moment.name);
            RunningBuild w;
            DeploymentSeed other{"other", w.runningFrom + moment.afterStart, source.text};
            other.triggeredBy = source.triggeredBy;
            w.other = other;

            w.runUntil(w.stop + 300);

            // Wrangler so close to the Build's end cannot be told from the Build's own.
            const bool listed = !(source.text == "wrangler" && moment.wranglerIsTheBuilds);
            std::vector<std::string> expected{started, succeeded};
            if (listed) {
                const std::string deployed = std::string("api deployed — Account a1 · via ") + source.via;
                const bool duringBuild = moment.afterStart < 3600;
                expected.insert(duringBuild ? expected.begin() + 1 : expected.end(), deployed);
            }
            EXPECT_EQ(notices(w.f), expected);

            std::vector<std::string> history{"build-b1", "build-b0", "deployment-d0"};
            if (listed) history.insert(history.begin(), "deployment-other");
            EXPECT_EQ(historyIDs(w.api()), history);
            EXPECT_TRUE(w.api().heldDeployments.empty());
        }
    }
}

// Without anyone else's deployment, the Build's own is told only as the
// Build's success, wherever in the Build's last seconds the polls fall.
TEST(BuildingWorker, BuildsOwnDeploymentIsNeverAnnouncedApart) {
    for (double offset = 0; offset < 15; offset += 1) {
        SCOPED_TRACE(offset);
        RunningBuild w(300);
        w.f.executor.advance(offset);
        w.runUntil(w.stop + 300);

        EXPECT_EQ(notices(w.f), (std::vector<std::string>{
                                    started,
                                    "api build succeeded — Account a1 · main · Update handler · took 5m",
                                }));
        EXPECT_EQ(historyIDs(w.api()), (std::vector<std::string>{"build-b1", "build-b0", "deployment-d0"}));
    }
}

// Account a1's Worker "api" with a failed Build from two days ago; a Build b3
// starts after the first refresh and is announced. Then Cloudflare refuses the
// Worker's Builds list for good.
struct RefusedWhileRunning {
    SchedulerFixture f{{"a1"}};
    CloudflareAccount cf{f, "a1", {}};
    const Date t = f.clock->now();
    const std::string builds = buildsURL("a1", "tag-api");

    RefusedWhileRunning() {
        // Accounts and usage play no part here.
        seed(f.engine).nextAccountsPoll() = t + 1e6;
        seed(f.engine).nextUsagePoll()["a1"] = t + 1e6;
        // The sign-in is renewed within the hour.
        scriptTokenAnswer(f, tokenAnswer("access-u1", "refresh-u1", 86400));
        cf.scripts = {
            {"api", "tag-api", t - 86400, {{"d1", t - 86400}}, {stoppedBuild("b2", t - 2 * 86400, "fail")}}};
        cf.publish();
        f.tick();
        cf.script("api").builds.insert(cf.script("api").builds.begin(), runningBuild("b3", t + 10));
        cf.publish();
        f.tickFor(30);
    }

    Worker api() const { return *seed(f.engine).worker("a1/api"); }
};

// The permission to read Builds removed (every Builds request answers 403), or
// Builds disconnected from the Worker (its list answers 404 and the latest
// Builds no longer name it), for an hour.
TEST(BuildingWorker, BuildsListRefusedForGoodEndsTheWaitForTheRunningBuild) {
    struct Case {
        const char* name;
        bool latestRefused;
        HTTPResponse refusal;
        // Requests for the Builds list in the hour: the 10-second polls until
        // the refusals have lasted 600 s (61 of them), and the refreshes' reads.
        std::size_t listRequests;
    };
    const std::vector<Case> cases{
        // A full refresh every 300 s, as the latest Builds are unavailable.
        {"permission removed", true, ScriptedTransport::errorEnvelope(403, {"Forbidden"}), 61 + 12},
        // One normal refresh reads the list once; from then on the latest
        // Builds show nothing new, so the refreshes keep the Worker.
        {"Builds disconnected", false, ScriptedTransport::errorEnvelope(404, {"Not Found"}), 61 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefusedWhileRunning w;
        ASSERT_EQ(notices(w.f), std::vector<std::string>{started});
        ASSERT_TRUE(w.f.engine->menuBarStatus().isBuilding);

        w.f.transport->respond("GET", w.builds, c.refusal);
        if (c.latestRefused) {
            w.f.transport->respond("GET", latestBuildsURL("a1", {"tag-api"}),
                                   ScriptedTransport::errorEnvelope(403, {"Forbidden"}));
        } else {
            w.f.transport->respond("GET", latestBuildsURL("a1", {"tag-api"}),
                                   ScriptedTransport::envelope({{"builds", Json::object()}}));
        }
        const std::size_t before = w.f.transport->requestCount("GET", w.builds);

        // A passing refusal changes nothing: the Build still runs and is polled.
        w.f.tickFor(590);
        EXPECT_TRUE(w.api().hasBuildInProgress());
        EXPECT_TRUE(seed(w.f.engine).nextBuildPoll().contains("a1/api"));

        w.f.tickFor(3600 - 590);
        EXPECT_FALSE(w.api().hasBuildInProgress());
        EXPECT_FALSE(w.f.engine->menuBarStatus().isBuilding);
        EXPECT_TRUE(seed(w.f.engine).nextBuildPoll().empty()) << "the quick poll stopped";
        EXPECT_EQ(w.f.transport->requestCount("GET", w.builds) - before, c.listRequests);
        // What ended stays known, and nothing is announced again.
        EXPECT_EQ(historyIDs(w.api()), (std::vector<std::string>{"deployment-d1", "build-b2"}));
        EXPECT_EQ(notices(w.f), std::vector<std::string>{started});

        // Builds are back, and b3 ended long ago: its end is told, once.
        w.cf.script("api").builds.front() = stoppedBuild("b3", w.t + 10, "success", 1800);
        w.cf.publish();
        w.f.tickFor(600);
        EXPECT_EQ(notices(w.f),
                  (std::vector<std::string>{
                      started, "api build succeeded — Account a1 · main · Update handler · took 30m"}));
        EXPECT_EQ(historyIDs(w.api()), (std::vector<std::string>{"build-b3", "deployment-d1", "build-b2"}));
    }
}

}  // namespace
}  // namespace tolvik::testing
