/*
 * Checks how a change to a Build or Deployment becomes a notification. activityNotice decides from
 * the activity and its previous status word whether there is news, and makeActivityNotification
 * then composes the title, body, target and action. activityStatusMap yields status words of the
 * same kind for a list of Workers, and firstLine and durationText are tested alone with their edge
 * cases. The builders use fixed ids and times relative to t0, so expected texts can be written out
 * in full. The language is shared by the whole process, so the test that changes it has to set it
 * back.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Workers/ActivityNotice.h"
#include "TolvikCore/Workers/ActivityStatusMap.h"

namespace tolvik {
namespace {

const Date t0 = Date::fromUTC(2025, 12, 31, 9, 0, 0);

// A finished Build runs from +5 to +80, which is the 75 seconds behind "took 1m 15s" in the
// expected bodies. One in progress has no stop time.
Build makeBuild(Build::Status status) {
    Build build;
    build.id = "f47ac10b-58cc-4372-a567-0e02b2c3d479";
    build.status = status;
    build.createdOn = t0;
    build.startedOn = t0 + 5;
    if (!isInProgress(status)) build.stoppedOn = t0 + 80;
    build.branch = "main";
    // The second paragraph is there to be left out: bodies of Builds use the first line alone.
    build.commitMessage = "Cache upstream tokens\n\nKeeps the partner API under its rate limit.";
    return build;
}

Deployment makeDeployment(Deployment::Source source, std::optional<std::string> message) {
    Deployment deployment;
    deployment.id = "0e2f4a6c-8b1d-4f3e-9a5c-7b9d1f3e5a7c";
    deployment.createdOn = t0;
    deployment.source = std::move(source);
    deployment.message = std::move(message);
    return deployment;
}

// The account id and name together form the thread identifier that the tests expect, "<account
// id>/<name>".
Worker apiGateway() {
    Worker worker;
    worker.name = "api-gateway";
    worker.accountID = "9c4e1b7a2f5d4e8b9a3c6d1e7f2a5b8c";
    worker.tag = "5d1c0f7e2a4b4e8c9f3a6b7c8d9e0f12";
    return worker;
}

TEST(ActivityNotice, WhichChangesAreNews) {
    using S = Build::Status;
    using N = ActivityNotice;
    struct Case {
        std::optional<S> build;  // absent: a Deployment
        std::optional<std::string> previous;
        std::optional<N> expected;
    };
    // A Build skipped by its watch paths is never told; leaving queued or
    // building it takes its start back.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, N::deployed},   {std::nullopt, "deployed", std::nullopt},
        {S::queued, std::nullopt, N::start},         {S::building, std::nullopt, N::start},
        {S::succeeded, std::nullopt, N::end},        {S::failed, std::nullopt, N::end},
        {S::cancelled, std::nullopt, N::end},        {S::building, "queued", std::nullopt},
        {S::queued, "building", std::nullopt},       {S::succeeded, "queued", N::end},
        {S::cancelled, "building", N::end},          {S::failed, "succeeded", std::nullopt},
        {S::building, "failed", std::nullopt},       {S::succeeded, "deployed", std::nullopt},
        {S::skipped, std::nullopt, std::nullopt},    {S::skipped, "queued", N::startWithdrawn},
        {S::skipped, "building", N::startWithdrawn}, {S::skipped, "cancelled", std::nullopt},
        {S::succeeded, "skipped", std::nullopt},
    };
    // Two cases side by side: succeeded after "queued" is an end worth telling, while failed after
    // "succeeded" is silent because the Build had already ended.
    for (const auto& c : cases) {
        Activity activity = c.build
                                ? Activity(makeBuild(*c.build))
                                : Activity(makeDeployment(Deployment::Source::Kind::wrangler, std::nullopt));
        // Names the status and the previous word on failure, since all cases share this one line.
        EXPECT_EQ(activityNotice(activity, c.previous), c.expected)
            << (c.build ? std::string(caseName(*c.build)) : "deployment") << " after "
            << c.previous.value_or("(new)");
    }
}

TEST(ActivityNotice, BuildStartOffersTheBuildLog) {
    Worker worker = apiGateway();
    Activity activity(makeBuild(Build::Status::building));
    auto n = makeActivityNotification(ActivityNotice::start, activity, worker, "Production", t0 + 30);

    // The identifier is the Build's id with a "build-" prefix. The end notice has the same one, so
    // both belong to the same Build.
    EXPECT_EQ(n.identifier, "build-f47ac10b-58cc-4372-a567-0e02b2c3d479");
    EXPECT_EQ(n.threadIdentifier, "9c4e1b7a2f5d4e8b9a3c6d1e7f2a5b8c/api-gateway");
    EXPECT_EQ(n.title, "api-gateway build started");
    // Only the first line of the commit message; no duration while it runs.
    EXPECT_EQ(n.body, "Production \u00B7 main \u00B7 Cache upstream tokens");
    // The target takes the prefixed activity id, whereas the log action below takes the bare Build
    // id together with the Worker's id.
    EXPECT_EQ(n.target, NotificationTarget::activity("9c4e1b7a2f5d4e8b9a3c6d1e7f2a5b8c", "api-gateway",
                                                     "build-f47ac10b-58cc-4372-a567-0e02b2c3d479"));
    EXPECT_EQ(n.action, NotificationAction::viewBuildLog("f47ac10b-58cc-4372-a567-0e02b2c3d479",
                                                         "9c4e1b7a2f5d4e8b9a3c6d1e7f2a5b8c/api-gateway"));
}

TEST(ActivityNotice, BuildEndTitleFollowsTheStatusAndTellsTheDuration) {
    Worker worker = apiGateway();
    struct Case {
        Build::Status status;
        const char* title;
    };
    for (const auto& c : std::vector<Case>{{Build::Status::succeeded, "api-gateway build succeeded"},
                                           {Build::Status::failed, "api-gateway build failed"},
                                           {Build::Status::cancelled, "api-gateway build cancelled"}}) {
        Activity activity(makeBuild(c.status));
        // The time passed in is far beyond the stop: counting up to it would give 3595 seconds, or
        // "59m 55s".
        auto n = makeActivityNotification(ActivityNotice::end, activity, worker, "Production", t0 + 3600);
        EXPECT_EQ(n.identifier, "build-f47ac10b-58cc-4372-a567-0e02b2c3d479");
        EXPECT_EQ(n.title, c.title);
        // Started at +5, stopped at +80: the clock's time plays no part.
        EXPECT_EQ(n.body, "Production \u00B7 main \u00B7 Cache upstream tokens \u00B7 took 1m 15s");
        // Once a Build has ended, the action is the dashboard and no longer the build log.
        EXPECT_EQ(n.action, NotificationAction::openDashboard(activity.dashboardURL(worker)));
    }
}

TEST(ActivityNotice, BodyLeavesOutAbsentFactsButKeepsEmptyOnes) {
    Worker worker = apiGateway();
    struct Case {
        const char* name;
        std::optional<std::string> branch;
        std::optional<std::string> commitMessage;
        bool started;
        const char* body;
    };
    // A missing value drops its piece together with the separator. An empty one keeps its place:
    // "\nFix typo" has an empty first line, which leaves two separators with nothing between them.
    const std::vector<Case> cases{
        {"message starting with a line break", "main", "\nFix typo", true,
         "Production \u00B7 main \u00B7  \u00B7 took 1m 15s"},
        {"empty branch", "", "Fix typo", true, "Production \u00B7  \u00B7 Fix typo \u00B7 took 1m 15s"},
        {"no trigger metadata", std::nullopt, std::nullopt, true, "Production \u00B7 took 1m 15s"},
        {"finished without a start: no duration", "main", "Fix typo", false,
         "Production \u00B7 main \u00B7 Fix typo"},
    };
    for (const auto& c : cases) {
        Build build = makeBuild(Build::Status::failed);
        build.branch = c.branch;
        build.commitMessage = c.commitMessage;
        // The stop time stays set, so this shows that a duration needs both ends.
        if (!c.started) build.startedOn.reset();
        auto n =
            makeActivityNotification(ActivityNotice::end, Activity(build), worker, "Production", t0 + 3600);
        EXPECT_EQ(n.body, c.body) << c.name;
    }
}

TEST(ActivityNotice, DeploymentNamesItsSourceAndWholeMessage) {
    Worker worker = apiGateway();
    struct Case {
        Deployment::Source source;
        std::optional<std::string> message;
        const char* body;
    };
    // Unlike a commit message, a Deployment's message keeps its line breaks. The last case has an
    // empty message, which still counts as present and leaves a separator at the end.
    const std::vector<Case> cases{
        {Deployment::Source::Kind::dashboard, "Raise rate limit\nfor the partner API",
         "Production \u00B7 via Dashboard \u00B7 Raise rate limit\nfor the partner API"},
        {Deployment::Source::Kind::wrangler, std::nullopt, "Production \u00B7 via Wrangler"},
        {Deployment::Source::other("unknown"), "", "Production \u00B7 via unknown \u00B7 "},
    };
    for (const auto& c : cases) {
        Activity activity(makeDeployment(c.source, c.message));
        auto n = makeActivityNotification(ActivityNotice::deployed, activity, worker, "Production", t0);
        // Deployments have their own prefix, so a Deployment and a Build with equal ids wouldn't
        // share an identifier.
        EXPECT_EQ(n.identifier, "deployment-0e2f4a6c-8b1d-4f3e-9a5c-7b9d1f3e5a7c");
        EXPECT_EQ(n.title, "api-gateway deployed");
        EXPECT_EQ(n.body, c.body);
        EXPECT_EQ(n.action, NotificationAction::openDashboard(activity.dashboardURL(worker)));
    }
}

// Outside texts reach a notification server: a NUL cuts the D-Bus string, ESC
// and BEL reach the server, and an override turns every piece after it.
TEST(ActivityNotice, OutsideTextsCannotCutOrTurnTheNotification) {
    using namespace std::string_literals;
    Worker worker = apiGateway();
    // The BEL is dropped from the title without leaving a gap. The hex escape ends at the hyphen,
    // which isn't a hex digit.
    worker.name = "api\x07-gateway";
    Build build = makeBuild(Build::Status::failed);
    // The override character itself is kept, but the piece is wrapped in U+2068 and U+2069, so its
    // effect ends before the next separator.
    build.branch = "\u202Eniam";
    // Just the ESC byte goes; the "[2J" after it is ordinary text and stays in the body.
    build.commitMessage = "Fix\x1B[2J crash";
    // The s suffix keeps the text after the NUL. Without it the string would be built as "R&D" and
    // the case would test nothing.
    const auto n =
        makeActivityNotification(ActivityNotice::end, Activity(build), worker, "R&D\0Team"s, t0 + 3600);
    EXPECT_EQ(n.title, "api-gateway build failed");
    EXPECT_EQ(n.body, "R&DTeam \u00B7 \u2068\u202Eniam\u2069 \u00B7 Fix[2J crash \u00B7 took 1m 15s");
    EXPECT_EQ(n.body.find('\0'), std::string::npos);

    // Ordinary right-to-left text is isolated too, not just explicit overrides. The isolate spans
    // the whole message, across its line break.
    Deployment deployment =
        makeDeployment(Deployment::Source::Kind::wrangler, "\u05E9\u05DC\u05D5\u05DD\nok");
    const auto deployed =
        makeActivityNotification(ActivityNotice::deployed, Activity(deployment), worker, "Production", t0);
    EXPECT_EQ(deployed.body,
              "Production \u00B7 via Wrangler \u00B7 \u2068\u05E9\u05DC\u05D5\u05DD\nok\u2069");
}

TEST(ActivityNotice, TextsAreTranslated) {
    // From here on texts are composed in Chinese, so all three notifications are made before the
    // language is switched back.
    applyLanguage(AppLanguage::simplifiedChinese, TOLVIK_LOCALE_DIR);
    Worker worker = apiGateway();
    auto started = makeActivityNotification(ActivityNotice::start, Activity(makeBuild(Build::Status::queued)),
                                            worker, "Production", t0);
    auto ended = makeActivityNotification(ActivityNotice::end, Activity(makeBuild(Build::Status::failed)),
                                          worker, "Production", t0);
    auto deployed = makeActivityNotification(
        ActivityNotice::deployed, Activity(makeDeployment(Deployment::Source::Kind::rollback, std::nullopt)),
        worker, "Production", t0);
    // Restored ahead of the checks, as other tests in this process expect English texts.
    applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR);

    EXPECT_EQ(started.title, "api-gateway 构建已开始");
    EXPECT_EQ(ended.title, "api-gateway 构建失败");
    // The branch, the commit message and the name passed as "Production" stay as given; the
    // duration is translated, units included.
    EXPECT_EQ(ended.body, "Production \u00B7 main \u00B7 Cache upstream tokens \u00B7 耗时 1分钟15秒");
    EXPECT_EQ(deployed.title, "api-gateway 已部署");
    EXPECT_EQ(deployed.body, "Production \u00B7 通过回滚");
}

TEST(ActivityNotice, WorkerNameIsNotReadAsAPattern) {
    Worker worker = apiGateway();
    // A name with a format specifier must come out unchanged, so it may be inserted as an argument
    // but not become part of the pattern.
    worker.name = "%s-worker";
    auto n = makeActivityNotification(ActivityNotice::start, Activity(makeBuild(Build::Status::queued)),
                                      worker, "Production", t0);
    EXPECT_EQ(n.title, "%s-worker build started");
}

TEST(ActivityNotice, FirstLineStopsAtEveryKindOfLineBreak) {
    // The multi-byte literals are split before "b" because a hex escape would otherwise take the b
    // as one more digit. The ellipsis case matters since its bytes E2 80 A6 differ from the line
    // separator E2 80 A8 in the last one alone, so a match on the first two would cut it.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"one line", "one line"},
        {"a\nb", "a"},
        {"a\rb", "a"},
        {"a\r\nb", "a"},
        {"a\vb", "a"},
        {"a\fb", "a"},
        {"a\xC2\x85"
         "b",
         "a"},  // next line
        {"a\xE2\x80\xA8"
         "b",
         "a"},  // line separator
        {"a\xE2\x80\xA9"
         "b",
         "a"},                                                     // paragraph separator
        {"caf\xC3\xA9 \xE2\x80\xA6", "caf\xC3\xA9 \xE2\x80\xA6"},  // other multi-byte text stays
        {"\nstarts with a break", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(firstLine(text), expected) << text;
}

TEST(ActivityNotice, DurationInMinutesAndSecondsOnly) {
    // Fractions are cut, not rounded: 59.99 stays "59s". Zero seconds are left out after full
    // minutes, and minutes run past 60 without becoming hours: 4501.5 is 75 minutes and 1.5
    // seconds, so "75m 1s".
    const std::vector<std::pair<double, std::string>> cases{
        {0, "0s"},      {42.9, "42s"}, {59.99, "59s"},     {60, "1m"},
        {75, "1m 15s"}, {4500, "75m"}, {4501.5, "75m 1s"},
    };
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(durationText(seconds), expected) << seconds;
}

TEST(ActivityStatusMap, OneWordPerActivityWithTheLaterDuplicateWinning) {
    Worker first = apiGateway();
    Build running = makeBuild(Build::Status::building);
    first.history = {Activity(running),
                     Activity(makeDeployment(Deployment::Source::Kind::api, std::nullopt))};
    // Starts as a copy, so both Workers hold the same Build id; the history is replaced below with
    // a later state of that Build.
    Worker second = first;
    second.name = "copy";
    Build done = running;
    done.status = Build::Status::cancelled;
    second.history = {Activity(done)};

    // The Build is "building" in the first Worker and "cancelled" in the second. List order
    // decides, so swapping the two would give "building".
    auto map = activityStatusMap({first, second});
    EXPECT_EQ(map, (ActivityStatusMap{{"build-f47ac10b-58cc-4372-a567-0e02b2c3d479", "cancelled"},
                                      {"deployment-0e2f4a6c-8b1d-4f3e-9a5c-7b9d1f3e5a7c", "deployed"}}));
}

}  // namespace
}  // namespace tolvik
