/*
 * Checks the values that a Worker and its history entries derive on demand, from the latest
 * activity and build duration to dashboard addresses and source names. Small builders supply fixed
 * times on one day, and a Build or Deployment converts implicitly to an Activity when it is put in
 * a history. Some tests change process-wide state, namely the dashboard base in the environment
 * and the current language. They end with the variable unset and the language English, so that
 * later tests start from a known state.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Workers/Worker.h"

namespace tolvik {
namespace {

Date at(int hour, int minute, double second) {
    return Date::fromUTC(2026, 1, 5, hour, minute, second);
}

// Start and stop stay unset, and creation defaults to 10:00:00, the moment from which the duration
// cases count.
Build build(std::string id, Build::Status status, Date createdOn = at(10, 0, 0)) {
    Build result;
    result.id = std::move(id);
    result.status = status;
    result.createdOn = createdOn;
    return result;
}

Deployment deployment(std::string id, Date createdOn = at(9, 0, 0)) {
    return Deployment{std::move(id), createdOn, Deployment::Source::Kind::wrangler, std::nullopt,
                      std::nullopt};
}

Worker worker(std::vector<Activity> history) {
    return Worker{"api-gateway", "a1", "5d1c0f7e", std::nullopt, std::move(history)};
}

TEST(WorkerDerivedValues, EmptyHistory) {
    Worker w = worker({});
    EXPECT_FALSE(w.latest());
    EXPECT_FALSE(w.lastActivityAt());
    EXPECT_FALSE(w.hasBuildInProgress());
}

TEST(WorkerDerivedValues, LatestIsTheFirstHistoryEntry) {
    // The deployment at 12:00 is later than the build at 11:00 but stands second, so the order of
    // the history decides and the dates are not compared.
    Worker w = worker({build("b2", Build::Status::succeeded, at(11, 0, 0)), deployment("d1", at(12, 0, 0))});
    EXPECT_EQ(w.latest(), Activity(build("b2", Build::Status::succeeded, at(11, 0, 0))));
    EXPECT_EQ(w.lastActivityAt(), at(11, 0, 0));
}

TEST(WorkerDerivedValues, BuildInProgressOnlyForQueuedOrBuilding) {
    using S = Build::Status;
    struct Case {
        std::vector<Activity> history;
        bool inProgress;
    };
    // The second case has its running build in last place, so the whole history has to be searched
    // and not just the latest entry.
    const std::vector<Case> cases = {
        {{build("b1", S::queued)}, true},
        {{deployment("d1"), build("b1", S::succeeded), build("b2", S::building)}, true},
        {{build("b1", S::succeeded), build("b2", S::failed), build("b3", S::cancelled), deployment("d1")},
         false},
        {{deployment("d1"), deployment("d2")}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(worker(cases[i].history).hasBuildInProgress(), cases[i].inProgress) << "case " << i;
    }
}

TEST(WorkerIdentity, AccountSlashName) {
    EXPECT_EQ(worker({}).id(), "a1/api-gateway");
}

TEST(DashboardLinks, WorkerBuildAndDeploymentPages) {
    ::unsetenv("TOLVIK_DASHBOARD_BASE");
    // The variable is cleared first, since a value inherited from the shell would change the
    // expected host.
    Worker w = worker({});
    EXPECT_EQ(w.dashboardURL().string(),
              "https://dash.cloudflare.com/a1/workers/services/view/api-gateway/production");
    EXPECT_EQ(Activity(build("b-7", Build::Status::failed)).dashboardURL(w).string(),
              "https://dash.cloudflare.com/a1/workers/services/view/api-gateway/production/builds/b-7");
    // A deployment leads to the Worker's list of deployments, so its id is not in the address,
    // unlike a build's.
    EXPECT_EQ(Activity(deployment("d1")).dashboardURL(w).string(),
              "https://dash.cloudflare.com/a1/workers/services/view/api-gateway/production/deployments");
}

TEST(DashboardLinks, OddNamesStayOneSegment) {
    ::unsetenv("TOLVIK_DASHBOARD_BASE");
    // Unescaped, the slashes would add path segments, and ? and # would start a query and a
    // fragment. They become %2F, %3F and %23, and the slash in the account id is escaped in the
    // same way.
    Worker w{"../../billing?x=1#y", "a1/b", std::nullopt, std::nullopt, {}};
    Url url = w.dashboardURL();
    EXPECT_EQ(url.host(), "dash.cloudflare.com");
    EXPECT_EQ(url.percentEncodedPath(),
              "/a1%2Fb/workers/services/view/..%2F..%2Fbilling%3Fx%3D1%23y/production");
    EXPECT_FALSE(url.query());
    EXPECT_FALSE(url.fragment());
}

TEST(DashboardLinks, BaseCanPointAtALocalDashboard) {
    ::setenv("TOLVIK_DASHBOARD_BASE", "http://127.0.0.1:8089/dash", 1);
    // The base changes between calls within one process, so its value must not be cached. Its own
    // path /dash stays in front of the Worker's path, and plain http is accepted for the loopback
    // address.
    EXPECT_EQ(worker({}).dashboardURL().string(),
              "http://127.0.0.1:8089/dash/a1/workers/services/view/api-gateway/production");
    ::setenv("TOLVIK_DASHBOARD_BASE", "not a url", 1);
    EXPECT_EQ(worker({}).dashboardURL().host(), "dash.cloudflare.com");
    // A plain-http dashboard elsewhere than this machine is refused.
    ::setenv("TOLVIK_DASHBOARD_BASE", "http://dash.example.test", 1);
    EXPECT_EQ(worker({}).dashboardURL().host(), "dash.cloudflare.com");
    ::unsetenv("TOLVIK_DASHBOARD_BASE");
}

TEST(BuildDuration, FromStartOrCreationToStopOrNow) {
    using S = Build::Status;
    struct Case {
        const char* name;
        S status;
        std::optional<Date> startedOn;
        std::optional<Date> stoppedOn;
        Date now;
        std::optional<double> duration;
    };
    // Creation stands in for a missing start only while a build is queued or building: created at
    // 10:00:00 and asked at 10:00:45 gives 45. Once finished, a build without a start has no
    // duration, even with a stop time. A stop time takes precedence over now, so 10:00:10 to
    // 10:01:10 gives 60. A stop before the start yields -30 and is not clamped to zero.
    const std::vector<Case> cases = {
        {"building without start counts from creation", S::building, std::nullopt, std::nullopt,
         at(10, 0, 45), 45},
        {"queued build reports its wait", S::queued, std::nullopt, std::nullopt, at(10, 2, 0), 120},
        {"finished without start has none", S::succeeded, std::nullopt, std::nullopt, at(10, 0, 45),
         std::nullopt},
        {"failed without start has none even when stopped", S::failed, std::nullopt, at(10, 1, 0),
         at(10, 5, 0), std::nullopt},
        {"start and stop ignore now", S::succeeded, at(10, 0, 10), at(10, 1, 10), at(23, 0, 0), 60},
        {"stop wins even while building", S::building, at(10, 0, 10), at(10, 0, 40), at(23, 0, 0), 30},
        {"running build counts from its start to now", S::building, at(10, 0, 10), std::nullopt,
         at(10, 0, 30.5), 20.5},
        {"stop before start is negative", S::cancelled, at(10, 1, 0), at(10, 0, 30), at(23, 0, 0), -30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build b = build("b1", c.status);
        b.startedOn = c.startedOn;
        b.stoppedOn = c.stoppedOn;
        EXPECT_EQ(b.duration(c.now), c.duration);
    }
}

TEST(ActivityIdentity, CaseDecidesIdAndEquality) {
    // Both entries carry the id d1 and the same date, so the prefix is what keeps their ids apart
    // in a mixed history.
    Activity d = deployment("d1", at(10, 0, 0));
    Activity b = build("d1", Build::Status::succeeded, at(10, 0, 0));
    EXPECT_EQ(d.id(), "deployment-d1");
    EXPECT_EQ(b.id(), "build-d1");
    EXPECT_NE(d, b);
    EXPECT_EQ(d.date(), at(10, 0, 0));
    ASSERT_NE(b.build(), nullptr);
    EXPECT_EQ(b.deployment(), nullptr);
}

TEST(WorkerEquality, ADifferentCommitMessageDeepInTheHistoryCounts) {
    // The two builds share id, status and times and differ by one full stop, in the second entry.
    // Comparing ids or the latest entry alone would miss it.
    Build first = build("b1", Build::Status::succeeded);
    first.commitMessage = "Cache upstream tokens";
    Build second = first;
    second.commitMessage = "Cache upstream tokens.";
    EXPECT_NE(worker({deployment("d1"), first}), worker({deployment("d1"), second}));
    EXPECT_EQ(worker({deployment("d1"), first}), worker({deployment("d1"), first}));
}

TEST(DeploymentSource, FromCloudflareText) {
    using K = Deployment::Source::Kind;
    struct Case {
        std::string text;
        Deployment::Source source;
    };
    // The whole text has to match after lower-casing: nothing is trimmed, and "dashboards" is not
    // taken for "dashboard". Text that matches no kind is kept exactly as given. An ASCII-only
    // conversion would miss the Kelvin sign.
    const std::vector<Case> cases = {
        {"wrangler", K::wrangler},
        {"WrAnGlEr", K::wrangler},
        {"dash", K::dashboard},
        {"DASH", K::dashboard},
        {"Dashboard", K::dashboard},
        {"api", K::api},
        {"API", K::api},
        {"terraform", K::terraform},
        {"rollback", K::rollback},
        // Full Unicode lower-casing: the Kelvin sign lower-cases to "k".
        {"ROLLBAC\u212A", K::rollback},
        {"Terraform Cloud", Deployment::Source::other("Terraform Cloud")},
        {" wrangler", Deployment::Source::other(" wrangler")},
        {"wrangler\n", Deployment::Source::other("wrangler\n")},
        {"dashboards", Deployment::Source::other("dashboards")},
        {"unknown", Deployment::Source::other("unknown")},
        {"", Deployment::Source::other("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Deployment::Source::fromText(c.text), c.source);
    }
}

TEST(DeploymentSource, OtherCarryingANamedKindIsStillOther) {
    // other() does not look for a known kind in its text; that is the work of fromText(). Its text
    // also compares with case.
    EXPECT_NE(Deployment::Source::other("wrangler"), Deployment::Source(Deployment::Source::Kind::wrangler));
    EXPECT_NE(Deployment::Source::other("Wrangler"), Deployment::Source::other("wrangler"));
}

TEST(DeploymentSource, DisplayNames) {
    applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR);
    using K = Deployment::Source::Kind;
    struct Case {
        Deployment::Source source;
        std::string english;
        std::string chinese;
    };
    const std::vector<Case> cases = {
        {K::wrangler, "Wrangler", "Wrangler"},
        {K::dashboard, "Dashboard", "仪表板"},
        {K::api, "API", "API"},
        {K::terraform, "Terraform", "Terraform"},
        {K::rollback, "Rollback", "回滚"},
        {Deployment::Source::other("GitHub Actions"), "GitHub Actions", "GitHub Actions"},
        {Deployment::Source::other(""), "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.source.name(), c.english);
    // The same Source values answer in Chinese after the switch, so a name is looked up when asked
    // for and not stored. Text held by other() is shown untranslated.
    applyLanguage(AppLanguage::simplifiedChinese, TOLVIK_LOCALE_DIR);
    for (const auto& c : cases) EXPECT_EQ(c.source.name(), c.chinese);
    applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR);
}

}  // namespace
}  // namespace tolvik
