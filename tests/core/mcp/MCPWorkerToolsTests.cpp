/*
 * Asks the list_workers and list_deployments tools about a small seeded engine and checks both
 * halves of each answer, the readable text and the JSON value. Every test builds its own
 * WorkersFixture, so muting or reseeding in one test can't reach another. Changes to the engine
 * come first, and the tool is then called through answer, or through toolError where a refusal is
 * expected.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/buildlog/BuildLogTestSupport.h"
#include "core/mcp/MCPTestSupport.h"
#include "support/EngineSeeds.h"

namespace tolvik::testing {
namespace {

// The time is midnight UTC on that day of January 2026, so day 9 shows in the expected text as
// 2026-01-09T00:00:00Z.
Build buildAt(std::string id, Build::Status status, int day) {
    Build build = makeBuild(std::move(id), status);
    build.createdOn = Date::fromUTC(2026, 1, day);
    return build;
}

Deployment deploymentAt(std::string id, int day) {
    return Deployment{std::move(id), Date::fromUTC(2026, 1, day), Deployment::Source::Kind::wrangler,
                      "ana@example.com", std::nullopt};
}

struct WorkersFixture : MCPFixture {
    WorkersFixture() {
        seedUser(*this, "u1");
        seedAccount(*this, Account{"a1", "Acme", "u1", {}});
        seedAccount(*this, Account{"a2", "Empty", "u1", {}});
        // With a1 current, a call that gives no account_id is answered for Acme.
        seedCurrentAccount(*this, "a1");
        Worker api = makeWorker("a1", "api", {});
        // The history is written newest first by hand (days 9, 8, 7). list_deployments is expected
        // to give it back in this order.
        api.history = {Activity(buildAt("b3", Build::Status::building, 9)), Activity(deploymentAt("d2", 8)),
                       Activity(buildAt("b2", Build::Status::failed, 7))};
        Worker site = makeWorker("a1", "site", {});
        site.history = {Activity(deploymentAt("d1", 5))};
        // The order here is the reverse of the expected api, site, cron, so a list that merely
        // kept the seeded order would fail.
        seedWorkers(*this, "a1", {makeWorker("a1", "cron", {}), site, api});
        seedWorkers(*this, "a2", {});
    }
};

TEST(MCPListWorkers, NewestActivityFirstWithLatestMutingAndLinks) {
    WorkersFixture f;
    // The key is the account id, a slash and the Worker's name. Only site is muted, which the
    // checks on api and site tell apart.
    f.engine->setMutedWorker(true, "a1/site");

    auto [text, value] = f.answer("list_workers");
    EXPECT_EQ(text,
              "Acme (a1): 3 Workers\n"
              "api: build b3 building on main at 2026-01-09T00:00:00Z\n"
              "site: deployment d1 via wrangler at 2026-01-05T00:00:00Z by ana@example.com\n"
              "cron: no Deployments or Builds");
    EXPECT_EQ(value["account_id"], "a1");
    const Json& workers = value["workers"];
    ASSERT_EQ(workers.size(), 3u);
    EXPECT_EQ(workers[0]["name"], "api");
    EXPECT_EQ(workers[0]["last_activity_at"], "2026-01-09T00:00:00Z");
    EXPECT_EQ(workers[0]["latest"]["id"], "b3");
    EXPECT_EQ(workers[0]["has_build_in_progress"], true);
    EXPECT_EQ(workers[0]["muted"], false);
    // The engine's first Worker has to be api as well, so this also ties the engine's order to the
    // tool's.
    EXPECT_EQ(workers[0]["dashboard_url"], f.engine->workers("a1")[0].dashboardURL().string());
    EXPECT_EQ(workers[1]["muted"], true);
    EXPECT_EQ(workers[1]["has_build_in_progress"], false);
    // cron has no history, so both members are null where the text says "no Deployments or
    // Builds".
    EXPECT_EQ(workers[2]["latest"], nullptr);
    EXPECT_EQ(workers[2]["last_activity_at"], nullptr);
}

TEST(MCPListWorkers, CountIsAlwaysPluralAndAMutedAccountMutesItsWorkers) {
    WorkersFixture f;
    f.engine->setMutedAccount(true, "a1");
    // Seeding a1 again replaces its three Workers, as the count of 1 below shows.
    seedWorkers(f, "a1", {makeWorker("a1", "only", {})});
    auto one = f.answer("list_workers");
    EXPECT_EQ(one.text, "Acme (a1): 1 Workers\nonly: no Deployments or Builds");
    EXPECT_EQ(one.value["workers"][0]["muted"], true);

    auto none = f.answer("list_workers", {{"account_id", "a2"}});
    EXPECT_EQ(none.text, "Empty (a2): 0 Workers");
    // The whole value is compared: an account without Workers still carries an empty array, and
    // nothing else is added.
    EXPECT_EQ(none.value, (Json{{"account_id", "a2"}, {"workers", Json::array()}}));
}

TEST(MCPListWorkers, ABuildSkippedByItsWatchPathsIsNamedSkipped) {
    WorkersFixture f;
    Worker docs = makeWorker("a1", "docs", {});
    docs.history = {Activity(buildAt("b4", Build::Status::skipped, 10))};
    seedWorkers(f, "a1", {docs});
    auto [text, value] = f.answer("list_workers");
    EXPECT_EQ(text, "Acme (a1): 1 Workers\ndocs: build b4 skipped on main at 2026-01-10T00:00:00Z");
    EXPECT_EQ(value["workers"][0]["latest"]["status"], "skipped");
    // A skipped build is over, so it doesn't count as in progress even though it is the latest
    // activity.
    EXPECT_EQ(value["workers"][0]["has_build_in_progress"], false);
}

TEST(MCPListDeployments, HistoryAsKeptNewestFirstAndMixed) {
    WorkersFixture f;
    auto [text, value] = f.answer("list_deployments", {{"worker", "api"}});
    EXPECT_EQ(text,
              "api in Acme (a1), newest first:\n"
              "build b3 building on main at 2026-01-09T00:00:00Z\n"
              "deployment d2 via wrangler at 2026-01-08T00:00:00Z by ana@example.com\n"
              "build b2 failed on main at 2026-01-07T00:00:00Z");
    EXPECT_EQ(value["account_id"], "a1");
    EXPECT_EQ(value["worker"], "api");
    ASSERT_EQ(value["history"].size(), 3u);
    EXPECT_EQ(value["history"][1], Json::parse(MCPEndpoint::activityValue(Activity(deploymentAt("d2", 8)))));

    auto empty = f.answer("list_deployments", {{"worker", "cron"}});
    // The heading stays above the note for an empty history.
    EXPECT_EQ(empty.text, "cron in Acme (a1), newest first:\nno Deployments or Builds");
    EXPECT_EQ(empty.value["history"], Json::array());
}

TEST(MCPListDeployments, WorkerResolution) {
    struct Case {
        const char* name;
        Json arguments;
        std::string message;
    };
    const std::string hint =
        R"(Name the Worker with worker, e.g. {"worker": "api"}; list_workers lists them.)";
    // A missing worker and one of the wrong type get the same hint. Being the only Worker of an
    // account doesn't make solo a default, and the a9 call, which names no worker either, gets the
    // account's message because the account is resolved first.
    const std::vector<Case> cases{
        {"no worker", Json::object(), hint},
        {"worker not a string", {{"worker", 1}}, hint},
        {"no worker in an account with one", {{"account_id", "a3"}}, hint},
        {"name differing in case",
         {{"worker", "API"}},
         "Acme (a1) has no Worker \"API\"; its Workers: api, site, cron."},
        {"account without Workers",
         {{"account_id", "a2"}, {"worker", "api"}},
         "Empty (a2) has no Worker \"api\"; it has no Workers Tolvik knows of."},
        {"account error first",
         {{"account_id", "a9"}},
         "Tolvik doesn't monitor an Account \"a9\". Accounts Tolvik monitors: a1 (Acme), a2 (Empty), a3 "
         "(One)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkersFixture f;
        // This third account also appears in the list of monitored accounts that the a9 case
        // expects.
        seedAccount(f, Account{"a3", "One", "u1", {}});
        seedWorkers(f, "a3", {makeWorker("a3", "solo", {})});
        EXPECT_EQ(f.toolError("list_deployments", c.arguments), c.message);
    }
}

}  // namespace
}  // namespace tolvik::testing
