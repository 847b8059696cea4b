/*
 * Checks how mergeHistory joins a Worker's Deployments and Builds into one list, newest first and
 * cut to a limit. Builds and Deployments are made from offsets in seconds to one fixed date, so
 * the windows in the cases can be worked out by hand. A Deployment ends in one of three ways:
 * listed in the history, dropped because a Build claims it, or handed back separately as held
 * while a Build is still running. The results are compared as lists of prefixed ids, which shows
 * both the order and what is absent.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/Workers/Worker.h"
#include "TolvikCore/Workers/WorkerHistory.h"

namespace tolvik {
namespace {

const Date t0 = Date::fromUTC(2025, 12, 31, 9, 0, 0);

// All times are seconds after t0. A missing start or stop stays unset instead of becoming zero,
// because the merge treats a Build without a start or stop differently from one that has them.
Build build(std::string id, Build::Status status, double created, std::optional<double> started,
            std::optional<double> stopped) {
    Build b;
    b.id = std::move(id);
    b.status = status;
    b.createdOn = t0 + created;
    if (started) b.startedOn = t0 + *started;
    if (stopped) b.stoppedOn = t0 + *stopped;
    return b;
}

Deployment deployment(std::string id, double created,
                      Deployment::Source source = Deployment::Source::Kind::wrangler) {
    Deployment d;
    d.id = std::move(id);
    d.createdOn = t0 + created;
    d.source = std::move(source);
    return d;
}

// Far after every Build below: the read time only matters to Builds still building.
const Date readLater = t0 + 100000;

// Activity ids already carry their kind as a prefix, such as build-b1, so a Build and a Deployment
// with the same raw id stay distinct in a comparison.
std::vector<std::string> ids(const std::vector<Activity>& history) {
    std::vector<std::string> result;
    for (const auto& activity : history) result.push_back(activity.id());
    return result;
}

// Held Deployments are plain Deployments and not Activities, so the prefix is added here to give
// both lists the same form.
std::vector<std::string> ids(const std::vector<Deployment>& deployments) {
    std::vector<std::string> result;
    for (const auto& deployment : deployments) result.push_back("deployment-" + deployment.id);
    return result;
}

// Whether one Build claims one Deployment: the Deployment must be one a Build
// can make (Wrangler, or a source Cloudflare names that we do not know), made
// after the Build's start and at most 120 s before its end. A succeeded
// Build's end is its stop, with 120 s of grace after it; a Build still
// building has its end ahead, so a Deployment within 120 s before the read is
// held until a later read shows more.
TEST(WorkerHistory, BuildClaimsOnlyADeploymentItCanHaveMade) {
    using S = Build::Status;
    using Kind = Deployment::Source::Kind;
    // Claimed means the Deployment appears in neither result, held means it is only in
    // merged.held, and listed means it is only in merged.history.
    enum class Outcome { listed, claimed, held };
    struct Case {
        const char* name;
        Build build;
        double deploymentAt;
        Deployment::Source source;
        Date readAt;
        Outcome outcome;
    };
    // Ran from 10 to 1000 s.
    const Build longBuild = build("b", S::succeeded, 0, 10, 1000);
    // The whole run lies within 120 s of the stop: 100 - 120 is -20, which is before the start at
    // 10. For this Build the start is therefore the lower bound, and not the 120 s.
    const Build shortBuild = build("b", S::succeeded, 0, 10, 100);
    // Running since 10 s, read at 1000 s.
    const Build running = build("b", S::building, 0, 10, std::nullopt);
    // With the read at 1000 s the running Build holds Deployments from 880 s on. One at 879 s is
    // too old to belong to an end that is still ahead.
    const Date readWhileRunning = t0 + 1000;
    // For longBuild the window runs from 1000 - 120 = 880 to 1000 + 120 = 1120, both ends
    // included. The pairs 880 and 879, 1120 and 1121 sit on either side of each edge, so a changed
    // comparison or limit fails here.
    const std::vector<Case> cases{
        {"120 s before the stop", longBuild, 880, Kind::wrangler, readLater, Outcome::claimed},
        {"121 s before the stop: made midway by someone else", longBuild, 879, Kind::wrangler, readLater,
         Outcome::listed},
        {"midway through a long Build", longBuild, 500, Kind::wrangler, readLater, Outcome::listed},
        {"120 s after the stop", longBuild, 1120, Kind::wrangler, readLater, Outcome::claimed},
        {"121 s after the stop", longBuild, 1121, Kind::wrangler, readLater, Outcome::listed},
        {"source Cloudflare names that we do not know", longBuild, 990, Deployment::Source::other("unknown"),
         readLater, Outcome::claimed},
        {"from the dashboard just before the stop", longBuild, 990, Kind::dashboard, readLater,
         Outcome::listed},
        {"through the API just before the stop", longBuild, 990, Kind::api, readLater, Outcome::listed},
        {"by Terraform just before the stop", longBuild, 990, Kind::terraform, readLater, Outcome::listed},
        {"rollback just after the stop", longBuild, 1010, Kind::rollback, readLater, Outcome::listed},
        {"exactly at the start of a short Build", shortBuild, 10, Kind::wrangler, readLater,
         Outcome::claimed},
        {"after creation but before the start", shortBuild, 5, Kind::wrangler, readLater, Outcome::listed},
        {"no start: creation counts as the start", build("b", S::succeeded, 0, std::nullopt, 100), 5,
         Kind::wrangler, readLater, Outcome::claimed},
        {"before the Build was created", build("b", S::succeeded, 0, std::nullopt, 100), -1, Kind::wrangler,
         readLater, Outcome::listed},
        {"failed Build", build("b", S::failed, 0, 10, 100), 90, Kind::wrangler, readLater, Outcome::listed},
        {"cancelled Build", build("b", S::cancelled, 0, 10, 100), 90, Kind::wrangler, readLater,
         Outcome::listed},
        {"queued Build", build("b", S::queued, 0, std::nullopt, std::nullopt), 50, Kind::wrangler,
         readWhileRunning, Outcome::listed},
        {"succeeded Build without a stop", build("b", S::succeeded, 0, 10, std::nullopt), 50, Kind::wrangler,
         readLater, Outcome::listed},
        {"running Build, 50 s before the read", running, 950, Kind::wrangler, readWhileRunning,
         Outcome::held},
        {"running Build, 120 s before the read", running, 880, Kind::wrangler, readWhileRunning,
         Outcome::held},
        {"running Build, 121 s before the read", running, 879, Kind::wrangler, readWhileRunning,
         Outcome::listed},
        {"running Build, dated after the read (clocks apart)", running, 1005, Kind::wrangler,
         readWhileRunning, Outcome::held},
        {"running Build, from the dashboard", running, 990, Kind::dashboard, readWhileRunning,
         Outcome::listed},
        {"running Build, a rollback", running, 990, Kind::rollback, readWhileRunning, Outcome::listed},
        {"running Build, before its start", running, 5, Kind::wrangler, t0 + 60, Outcome::listed},
    };
    for (const auto& c : cases) {
        const auto merged = mergeHistory({deployment("d", c.deploymentAt, c.source)}, {c.build}, c.readAt);
        // The Build itself stays in the history in each case, whatever happens to the Deployment.
        std::vector<std::string> history{"build-b"};
        if (c.outcome == Outcome::listed) {
            // The Build was created at 0, so a listed Deployment with a later date goes ahead of
            // it. Only the case at -1 puts the Deployment behind.
            history.insert(c.deploymentAt > 0 ? history.begin() : history.end(), "deployment-d");
        }
        const auto held = c.outcome == Outcome::held ? std::vector<std::string>{"deployment-d"}
                                                     : std::vector<std::string>{};
        // Both lists are compared in each case, so a Deployment that is held and also listed would
        // fail, as would one that vanishes without being claimed.
        EXPECT_EQ(ids(merged.history), history) << c.name;
        EXPECT_EQ(ids(merged.held), held) << c.name;
    }
}

TEST(WorkerHistory, DeploymentInsideTwoBuildWindowsIsListedOnce) {
    auto first = build("b1", Build::Status::succeeded, 0, 0, 100);
    auto second = build("b2", Build::Status::succeeded, 50, 50, 150);
    // The windows are 0 to 220 for b1 and 50 to 270 for b2. d1 at 120 lies in both and must
    // disappear once without disturbing either Build; d2 at 400 lies in neither and stays.
    auto history =
        mergeHistory({deployment("d1", 120), deployment("d2", 400)}, {first, second}, readLater).history;
    EXPECT_EQ(ids(history), (std::vector<std::string>{"deployment-d2", "build-b2", "build-b1"}));
}

TEST(WorkerHistory, NewestFirstWithBuildsAheadOfDeploymentsOnEqualDates) {
    // Inputs out of date order: the merge must not rely on Cloudflare's order.
    auto history = mergeHistory({deployment("d-old", 10), deployment("d-same", 300)},
                                {build("b-same", Build::Status::failed, 300, 301, 320),
                                 build("b-new", Build::Status::queued, 900, std::nullopt, std::nullopt)},
                                readLater)
                       .history;
    // The Builds are failed and queued, so neither claims a Deployment and only the order is
    // tested. b-same and d-same share the date 300, and the Build goes first.
    EXPECT_EQ(ids(history), (std::vector<std::string>{"build-b-new", "build-b-same", "deployment-d-same",
                                                      "deployment-d-old"}));
}

TEST(WorkerHistory, KeepsTheTenNewestEntries) {
    std::vector<Build> builds;
    for (int i = 0; i < 8; ++i) {
        // Failed Builds claim nothing, so all 13 entries compete for the ten places.
        builds.push_back(
            build("b" + std::to_string(i), Build::Status::failed, i * 1000, i * 1000, i * 1000 + 60));
    }
    std::vector<Deployment> deployments;
    // The Deployments fall halfway between two Builds: d0 at 500, d1 at 1500, up to d4 at 4500.
    // The expected list therefore alternates once both kinds overlap.
    for (int i = 0; i < 5; ++i) deployments.push_back(deployment("d" + std::to_string(i), i * 1000 + 500));

    auto history = mergeHistory(deployments, builds, readLater).history;
    // The cut is made after both kinds are merged. The three oldest entries go: b1 at 1000, d0 at
    // 500 and b0 at 0. Cutting each kind on its own first would not show a wrong total.
    EXPECT_EQ(ids(history), (std::vector<std::string>{"build-b7", "build-b6", "build-b5", "deployment-d4",
                                                      "build-b4", "deployment-d3", "build-b3",
                                                      "deployment-d2", "build-b2", "deployment-d1"}));
    ASSERT_EQ(history.size(), static_cast<std::size_t>(Worker::historyLimit));
}

TEST(WorkerHistory, DeploymentsAloneAreSortedAndCut) {
    std::vector<Deployment> deployments;
    // The oldest comes first here, so a merge that cut before sorting would keep d0 to d9 and not
    // d2 to d11.
    for (int i = 0; i < 12; ++i) deployments.push_back(deployment("d" + std::to_string(i), i * 60));
    auto history = mergeHistory(deployments, {}, readLater).history;
    ASSERT_EQ(history.size(), 10u);
    EXPECT_EQ(history.front().id(), "deployment-d11");
    EXPECT_EQ(history.back().id(), "deployment-d2");

    EXPECT_TRUE(mergeHistory({}, {}, readLater).history.empty());
}

}  // namespace
}  // namespace tolvik
