#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/Workers/Worker.h"
#include "TolvikCore/Workers/WorkerHistory.h"

namespace tolvik {
namespace {

const Date t0 = Date::fromUTC(2025, 12, 31, 9, 0, 0);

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

Deployment deployment(std::string id, double created, std::optional<std::string> message = std::nullopt) {
    Deployment d;
    d.id = std::move(id);
    d.createdOn = t0 + created;
    d.source = Deployment::Source::Kind::wrangler;
    d.message = std::move(message);
    return d;
}

std::vector<std::string> ids(const std::vector<Activity>& history) {
    std::vector<std::string> result;
    for (const auto& activity : history) result.push_back(activity.id());
    return result;
}

// A succeeded Build created at 0, started at 10 and stopped at 100 claims a
// Deployment created inside [10, 220]; everything else about a Build makes it
// claim nothing.
struct ClaimCase {
    const char* name;
    Build build;
    double deploymentAt;
    bool claimed;
};

TEST(WorkerHistory, DeploymentIsFoldedIntoTheSucceededBuildThatMadeIt) {
    using S = Build::Status;
    const std::vector<ClaimCase> cases{
        {"120 s after the stop: still the Build's", build("b", S::succeeded, 0, 10, 100), 220, true},
        {"121 s after the stop: its own entry", build("b", S::succeeded, 0, 10, 100), 221, false},
        {"while the Build ran", build("b", S::succeeded, 0, 10, 100), 50, true},
        {"exactly at the start", build("b", S::succeeded, 0, 10, 100), 10, true},
        {"after creation but before the start", build("b", S::succeeded, 0, 10, 100), 5, false},
        {"no start: creation counts as the start", build("b", S::succeeded, 0, std::nullopt, 100), 5, true},
        {"before the Build was created", build("b", S::succeeded, 0, std::nullopt, 100), -1, false},
        {"failed Build", build("b", S::failed, 0, 10, 100), 50, false},
        {"cancelled Build", build("b", S::cancelled, 0, 10, 100), 50, false},
        {"queued Build", build("b", S::queued, 0, std::nullopt, std::nullopt), 50, false},
        // Cloudflare records the deployment a few seconds before the Build reports its end.
        {"Build still building, after its start", build("b", S::building, 0, 10, std::nullopt), 50, true},
        {"Build still building, before its start", build("b", S::building, 0, 10, std::nullopt), 5, false},
        {"succeeded Build without a stop", build("b", S::succeeded, 0, 10, std::nullopt), 50, false},
    };
    for (const auto& c : cases) {
        auto history = mergeHistory({deployment("d", c.deploymentAt)}, {c.build});
        std::vector<std::string> expected = {"build-b"};
        if (!c.claimed) {
            expected = c.deploymentAt > 0 ? std::vector<std::string>{"deployment-d", "build-b"}
                                          : std::vector<std::string>{"build-b", "deployment-d"};
        }
        EXPECT_EQ(ids(history), expected) << c.name;
    }
}

TEST(WorkerHistory, DeploymentInsideTwoBuildWindowsIsListedOnce) {
    auto first = build("b1", Build::Status::succeeded, 0, 0, 100);
    auto second = build("b2", Build::Status::succeeded, 50, 50, 150);
    auto history = mergeHistory({deployment("d1", 120), deployment("d2", 400)}, {first, second});
    EXPECT_EQ(ids(history), (std::vector<std::string>{"deployment-d2", "build-b2", "build-b1"}));
}

TEST(WorkerHistory, NewestFirstWithBuildsAheadOfDeploymentsOnEqualDates) {
    // Inputs out of date order: the merge must not rely on Cloudflare's order.
    auto history = mergeHistory({deployment("d-old", 10), deployment("d-same", 300)},
                                {build("b-same", Build::Status::failed, 300, 301, 320),
                                 build("b-new", Build::Status::queued, 900, std::nullopt, std::nullopt)});
    EXPECT_EQ(ids(history), (std::vector<std::string>{"build-b-new", "build-b-same", "deployment-d-same",
                                                      "deployment-d-old"}));
}

TEST(WorkerHistory, KeepsTheTenNewestEntries) {
    std::vector<Build> builds;
    for (int i = 0; i < 8; ++i) {
        builds.push_back(
            build("b" + std::to_string(i), Build::Status::failed, i * 1000, i * 1000, i * 1000 + 60));
    }
    std::vector<Deployment> deployments;
    for (int i = 0; i < 5; ++i) deployments.push_back(deployment("d" + std::to_string(i), i * 1000 + 500));

    auto history = mergeHistory(deployments, builds);
    EXPECT_EQ(ids(history), (std::vector<std::string>{"build-b7", "build-b6", "build-b5", "deployment-d4",
                                                      "build-b4", "deployment-d3", "build-b3",
                                                      "deployment-d2", "build-b2", "deployment-d1"}));
    ASSERT_EQ(history.size(), static_cast<std::size_t>(Worker::historyLimit));
}

TEST(WorkerHistory, DeploymentsAloneAreSortedAndCut) {
    std::vector<Deployment> deployments;
    for (int i = 0; i < 12; ++i) deployments.push_back(deployment("d" + std::to_string(i), i * 60));
    auto history = mergeHistory(deployments, {});
    ASSERT_EQ(history.size(), 10u);
    EXPECT_EQ(history.front().id(), "deployment-d11");
    EXPECT_EQ(history.back().id(), "deployment-d2");

    EXPECT_TRUE(mergeHistory({}, {}).empty());
}

}  // namespace
}  // namespace tolvik
