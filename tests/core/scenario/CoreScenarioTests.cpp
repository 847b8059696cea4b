// The core as a whole: the real engine started from storage and driven by the
// application's 5-second ticks in virtual time, against a stand-in for
// Cloudflare that answers as Cloudflare does. Two users reach three accounts
// (one shared); Builds start and end, usage crosses its thresholds, Cloudflare
// rate-limits a user, a token expires and is renewed, the network goes away and
// comes back, and a user is removed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "TolvikCore/Cloudflare/HTTPTransport.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Engine/RequestLog.h"
#include "core/workers/WorkersTestSupport.h"
#include "support/BudgetWindow.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/Fixtures.h"
#include "support/ScriptedTransport.h"

namespace tolvik::testing {
namespace {

using workers::CloudflareAccount;
using workers::queuedBuild;
using workers::runningBuild;
using workers::stoppedBuild;

constexpr const char* alice = "5b0c8e2a7d1f4a9c8e3b6d0f2a7c1e9b";
constexpr const char* bob = "8e2d6a0c4f9b4e7a9d1c5f3b7e0a2c6d";
constexpr const char* production = "9c4e1b7a2f5d4e8b9a3c6d1e7f2a5b8c";   // Alice's
constexpr const char* agency = "3f8a2c6e1b9d4f7a8c2e5b1d9f6a3c7e";       // Alice's, Bob reaches it too
constexpr const char* sideProject = "1e6a3d9f4b7c4a2e8d5f0b3c6a9e2d7f";  // Bob's

// Large enough that one full refresh of this account takes more than half of budgetPerToken. With
// far fewer Workers the catch-up after the offline phase would fit at once, and carrying Workers
// over would go untested.
constexpr int agencyWorkers = 300;
// The most requests one token may send within any budgetWindow seconds; the last check of the test
// measures the recorded traffic against it.
constexpr int budgetPerToken = 1200;
constexpr double budgetWindow = 300;

// Hands every request to the scripted transport and notes when it was sent and
// with which token. Two kinds of request share a URL while their answers must
// differ, so they get a key of their own: each analytics query by operation
// and account ("graphql#WorkersUsage-<account>"), and the accounts list by the
// token that asks ("accounts?…#<token>").
class CloudflareStandIn final : public HTTPTransport {
public:
    // Holds the URL as the engine asked for it, without the suffix that send() adds for the
    // scripted transport, so tests can search with the real endpoint URLs.
    struct Sent {
        Date at;
        std::string method;
        std::string url;
        std::optional<std::string> token;
    };

    CloudflareStandIn(std::shared_ptr<ScriptedTransport> scripted, std::shared_ptr<EngineClock> clock)
        : scripted_(std::move(scripted)), clock_(std::move(clock)) {}

    // Recording comes first, while the request is still unchanged and the virtual clock shows the
    // moment of sending. Only then is the lookup key built and the request handed on, so requests
    // that are answered with an error are recorded too.
    Task<HTTPResponse> send(HTTPRequest request) override {
        auto token = RequestLog::tokenKey(request);
        sent.push_back({clock_->now(), request.method, request.url.string(), token});
        std::string key = request.url.string();
        // The body is checked here because it is dereferenced below. A GraphQL request without one
        // is passed on under its plain URL.
        if (request.method == "POST" && request.url.path().ends_with("/graphql") && request.body) {
            static const std::regex operation(R"(query\s+(\w+))");
            Json body = parseJson(*request.body);
            // A body without "query" gives an empty text that cannot match, which leaves the key
            // as it is. A query beginning "query WorkersUsage" for the account A becomes
            // "…/graphql#WorkersUsage-A".
            std::string query = body.value("query", "");
            std::smatch match;
            if (std::regex_search(query, match, operation))
                key += "#" + match[1].str() + "-" + body["variables"].value("accountTag", "");
        } else if (request.method == "GET" && request.url.path().ends_with("/accounts") && token) {
            // path() leaves out the query string, so "?page=1" does not hinder the match, and the
            // token goes after it at the very end of the URL. answerAccounts() builds the same
            // order.
            key += "#" + *token;
        }
        // The URL is parsed again only when a suffix was added; other requests keep theirs
        // untouched.
        if (key != request.url.string()) request.url = *Url::parse(key);
        return scripted_->send(std::move(request));
    }

    // In order of sending. As the virtual clock only moves forward, times taken from this list
    // ascend, which the checks using front() and back() rely on.
    std::vector<Sent> sent;

private:
    std::shared_ptr<ScriptedTransport> scripted_;
    std::shared_ptr<EngineClock> clock_;
};

// A successful GraphQL answer carries its data next to a null "errors".
HTTPResponse analytics(Json data) {
    return ScriptedTransport::json(200, {{"data", std::move(data)}, {"errors", nullptr}});
}

// Cloudflare's answer to the Workers query for `requests` requests today
// (the fixture's shape: several groups, one of them without values).
HTTPResponse workersAnalytics(double requests) {
    Json answer = fixtureJson("usage/graphql-workers-usage.json");
    // A reference into the answer, so the assignment below changes what is sent back.
    Json& groups = answer["data"]["viewer"]["accounts"][0]["workersInvocationsAdaptive"];
    // The second group keeps its recorded count and the first takes the remainder, so the two add
    // up to `requests`. The total asked for must therefore not be below the second group's count.
    groups[0]["sum"]["requests"] = requests - groups[1]["sum"]["requests"].get<double>();
    return ScriptedTransport::json(200, answer);
}

// Sets up everything the engine finds when it starts, and gives the test its means to change
// Cloudflare's answers, move time and look at the traffic. Answers are scripted in advance;
// changing an account's scripts has no effect until publish() is called again.
struct Scenario : EngineFixture {
    // The base fixture is constructed before these members, so its transport and clock already
    // exist here.
    std::shared_ptr<CloudflareStandIn> cloudflare = std::make_shared<CloudflareStandIn>(transport, clock);
    // Taken before time moves; all later moments in the scenario are seconds after it.
    const Date t0 = clock->now();
    CloudflareAccount productionScripts{*this, production, {}};
    CloudflareAccount agencyScripts{*this, agency, {}};
    CloudflareAccount sideProjectScripts{*this, sideProject, {}};

    Scenario() {
        // Has to happen before the engine sends anything, or the first requests would bypass the
        // recording.
        seed(engine).api().transport = cloudflare;

        // What the last session left behind: two users in the keyring (Bob
        // stored first, though Alice signed in earlier) and the engine state.
        StoredUser aliceUser{alice, "alice@example.com",
                             makeTokens("alice-access-1", "alice-refresh-1", t0 + 1500), t0 - 30 * 86400};
        // Bob's token lasts 7200 s, well beyond the 1900 s of the scenario, while Alice's ends at
        // 1500 s. So exactly one renewal is expected.
        StoredUser bobUser{bob, "bob@example.com", makeTokens("bob-access-1", "bob-refresh-1", t0 + 7200),
                           t0 - 10 * 86400};
        credentials->users = {bobUser, aliceUser};
        // The current account and the cached usage are stored as a JSON document, so start() has
        // to restore them the way it would after a real session.
        PersistedState saved;
        saved.currentAccountID = production;
        leaveUsageOfYesterday(saved);
        state->document = Json(saved);

        // The accounts list is keyed by token, so Alice's needs an answer for her renewed token as
        // well. The agency appears in both users' lists and must come out as one account.
        answerAccounts("alice-access-1", {{production, "Production"}, {agency, "Agency clients"}});
        answerAccounts("alice-access-2", {{production, "Production"}, {agency, "Agency clients"}});
        answerAccounts("bob-access-1", {{agency, "Agency clients"}, {sideProject, "Side project"}});
        // The answer to the renewal. It grants 3600 s, so a token renewed at about 1440 s needs no
        // second renewal before the end.
        scriptTokenAnswer(*this, tokenAnswer("alice-access-2", "alice-refresh-2", 3600));
        transport->respond("POST", revocationEndpointURL(*this), ScriptedTransport::text(200, ""));

        // One day before launch. What is published relative to it is old when the engine starts
        // and must not cause notices.
        const Date t = t0 - 86400;
        // "docs-site" has no tag, and Builds are addressed by tag, so publish() scripts no Build
        // list for it.
        productionScripts.scripts = {
            {"api-gateway",
             "5d1c0f7e2a4b4e8c9f3a6b7c8d9e0f12",
             t + 300,
             {{"d-100", t + 300, "wrangler", "Automatic deployment from Workers Builds"},
              {"d-090", t - 86400, "dash"}},
             {stoppedBuild("b-100", t + 200, "success", 90)}},
            {"docs-site", std::nullopt, t - 3600, {{"d-050", t - 3600}}, {}},
        };
        sideProjectScripts.scripts = {
            {"landing",
             "a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5",
             t,
             {{"d-200", t + 100}},
             {stoppedBuild("b-200", t, "success")}},
        };
        // Creates client-000 to client-299, each with a tag of 32 hex digits that differs in its
        // last ones. Modification times fall by a second per script, so client-000 is both the
        // first and the newest. None has Builds.
        for (int i = 0; i < agencyWorkers; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "client-%03d", i);
            char tag[40];
            std::snprintf(tag, sizeof tag, "%032x", 0xa9e00000 + i);
            agencyScripts.scripts.push_back({name, tag, t - i, {{std::string("dep-") + name, t - i}}, {}});
        }
        publish(productionScripts);
        publish(sideProjectScripts);
        publish(agencyScripts);
        // The agency's token may not read Builds across the account.
        const auto tags = agencyScripts.tags();
        // The answer is tied to the URL made of the first 20 tags, so this number and order have
        // to match the batch the engine asks for. The refusal makes it fall back to reading the
        // agency in full every 300 s.
        const std::vector<std::string> firstBatch(tags.begin(), tags.begin() + 20);
        transport->respond("GET", workers::latestBuildsURL(agency, firstBatch),
                           ScriptedTransport::errorEnvelope(403, {"Authentication error"}));

        // 55,000 requests lie under the 80 % mark of the daily 100,000, so no usage notice is due
        // yet. The other two accounts measure nothing.
        answerUsage(production, workersAnalytics(55'000), true);
        answerUsage(agency, analytics({{"viewer", {{"accounts", Json::array()}}}}), false);
        answerUsage(sideProject, analytics({{"viewer", {{"accounts", Json::array()}}}}), false);
    }

    // Cached usage of yesterday: its counts are over, its storage is not.
    void leaveUsageOfYesterday(PersistedState& saved) const {
        AccountUsage usage;
        usage.plan = WorkersPlan::free;
        usage.fetchedAt = t0 - 7200;
        // Takes the day that contains the hour before t0, so it is yesterday only if t0 lies
        // within the first hour of its own day.
        const BillingPeriod yesterday = BillingPeriod::day(t0 - 3600);
        // 98,000 of 100,000 would already be past 80 %. If start() kept it, the old count would be
        // shown as today's. Storage is a level rather than a count per day, so it outlives its
        // period.
        usage.items = {UsageItem{UsageService::workers, "requests", 98'000, 100'000, false, UsageUnit::count,
                                 yesterday, std::nullopt},
                       UsageItem{UsageService::kv, "storage", 4096, 1e9, false, UsageUnit::bytes, yesterday,
                                 std::nullopt}};
        saved.usage[production] = usage;
    }

    void answerAccounts(const std::string& token, const std::vector<AccountRecord>& records) {
        // One page holds all the records, so total_pages is 1 and the second page needs no answer.
        Json info = {{"page", 1},
                     {"per_page", 50},
                     {"count", records.size()},
                     {"total_count", records.size()},
                     {"total_pages", 1}};
        transport->respond("GET", accountsPageURL(1) + "#" + token,
                           ScriptedTransport::envelope(accountRecordsJson(records), info));
    }

    // Must give exactly the string that CloudflareStandIn::send() builds from the query, or the
    // scripted answer is never found.
    static std::string graphQLKey(const std::string& operation, const std::string& accountID) {
        return apiURL("graphql#" + operation + "-" + accountID);
    }

    // The account's analytics: Workers as given; the other shown services from
    // Cloudflare's recorded answers, or nothing measured.
    void answerUsage(const std::string& accountID, HTTPResponse workersAnswer, bool recorded) {
        // Calling this again for the same account replaces the earlier answer from then on; the
        // test raises the usage that way, first to 85,000 and then to 100,500.
        transport->respond("POST", graphQLKey("WorkersUsage", accountID), std::move(workersAnswer));
        const std::pair<const char*, const char*> others[] = {
            {"R2Usage", "usage/graphql-r2-usage.json"},
            {"D1Usage", "usage/graphql-d1-usage.json"},
            {"KVUsage", "usage/graphql-kv-usage.json"},
            {"DurableObjectsUsage", "usage/graphql-durable-objects-usage.json"}};
        for (const auto& [operation, fixture] : others) {
            transport->respond("POST", graphQLKey(operation, accountID),
                               recorded ? ScriptedTransport::json(200, fixtureJson(fixture))
                                        : analytics({{"viewer", {{"accounts", Json::array()}}}}));
        }
        // This endpoint names the account in its path, so its URL is unique without a suffix.
        transport->respond("POST", apiURL("accounts/" + accountID + "/workers/observability/telemetry/query"),
                           recorded
                               ? ScriptedTransport::json(200, fixtureJson("usage/telemetry-event-count.json"))
                               : ScriptedTransport::envelope({{"calculations", Json::array()}}));
    }

    // The account's Workers endpoints, plus the Build lists the usage reads for
    // build minutes.
    void publish(CloudflareAccount& account) {
        // Run again after each edit of the account's scripts. The engine learns of the change at
        // its next read, not at the moment of publishing.
        account.publish();
        for (const auto& script : account.scripts) {
            // The URL below needs the tag, and a script without Builds gets no list here, which is
            // so for all the agency's Workers.
            if (!script.tag || script.builds.empty()) continue;
            Json builds = Json::array();
            for (const auto& build : script.builds) builds.push_back(workers::buildJson(build));
            transport->respond("GET",
                               apiURL("accounts/" + account.accountID + "/builds/workers/" + *script.tag +
                                      "/builds?per_page=100"),
                               ScriptedTransport::envelope(builds));
        }
    }

    double elapsed() const { return clock->now() - t0; }

    // The application's timer: a tick every 5 s up to `seconds` after t0.
    void tickUntil(double seconds) {
        // A tick happens only if a full 5 s step still fits. From 0, tickUntil(20) ticks at 5, 10,
        // 15 and 20. The small margin keeps floating-point error from losing the last one, and a
        // time already reached gives no tick.
        while (elapsed() + 5 <= seconds + 1e-9) {
            // Time moves before the tick, so the engine sees the new moment and what it sends is
            // recorded under it.
            executor.advance(5);
            run(engine->tick());
        }
    }

    std::vector<double> sendTimes(const std::string& method, const std::string& url) const {
        std::vector<double> times;
        for (const auto& request : cloudflare->sent) {
            // The URL must match in full, query string included, and suffixed keys are never found
            // because the original URL was recorded.
            if (request.method == method && request.url == url) times.push_back(request.at - t0);
        }
        return times;
    }

    std::vector<double> timesOfToken(const std::string& token) const {
        std::vector<double> times;
        for (const auto& request : cloudflare->sent) {
            // A request without a token has an empty optional, which is not equal to any string.
            if (request.token == token) times.push_back(request.at - t0);
        }
        return times;
    }

    std::vector<std::string> noticeIdentifiers() const { return notifications->identifiers(); }
};

std::size_t countBetween(const std::vector<double>& times, double from, double to) {
    // Both ends are exclusive. With ticks every 5 s, 404 to 406 selects the tick at 405 alone, and
    // a lower end of -1 includes the launch at 0.
    return static_cast<std::size_t>(
        std::count_if(times.begin(), times.end(), [&](double t) { return t > from && t < to; }));
}

TEST(CoreScenario, TwoUsersThreeAccountsThroughHalfAnHourOfMonitoring) {
    Scenario s;
    // The deployments of the agency's first script serve as a marker: each read of this URL stands
    // for one full refresh of the agency.
    const std::string agencyFull = workers::deploymentsURL(agency, "client-000");

    // ---- Launch: start, widget publishing on, the first tick -------------------------------
    s.run(s.engine->start());
    // Yesterday's counts are over; its storage level still holds.
    ASSERT_EQ(s.engine->usageByAccount().at(production).items.size(), 1u);
    EXPECT_EQ(s.engine->usageByAccount().at(production).items[0].id(), "kv.storage");
    // Comes before the first tick so that the data gathered by that tick is already published to
    // the widget.
    s.engine->startPublishingWidgetData();
    // This tick runs without moving the clock, hence the reads recorded at 0 s.
    s.run(s.engine->tick());

    ASSERT_EQ(s.engine->users().size(), 2u);
    EXPECT_EQ(s.engine->users()[0].id, alice) << "sign-in order, not store order";
    ASSERT_EQ(s.engine->accounts().size(), 3u);
    EXPECT_EQ(s.engine->accounts()[1].id, agency);
    // Of the two users who reach the agency, the one who signed in first owns it; the other is
    // listed as a further way in.
    EXPECT_EQ(s.engine->accounts()[1].ownerUserID, alice);
    EXPECT_EQ(s.engine->accounts()[1].alsoAccessibleVia, std::vector<std::string>{bob});
    EXPECT_EQ(s.engine->currentAccountID(), production);
    EXPECT_EQ(s.engine->workersByAccount().at(agency).size(), static_cast<std::size_t>(agencyWorkers));
    EXPECT_EQ(s.engine->workersByAccount().at(sideProject).size(), 1u);
    // What happened before launch is not news.
    EXPECT_TRUE(s.noticeIdentifiers().empty());
    ASSERT_TRUE(s.widgets->current && s.widgets->current->account);
    EXPECT_EQ(s.widgets->current->account->name, "Production");
    EXPECT_EQ(s.widgets->current->monitoredAccountCount, 3);
    // The time of the new fetch, not the two-hour-old one restored from the saved state.
    EXPECT_EQ(s.widgets->current->account->usageFetchedAt, s.t0);

    // ---- A push to api-gateway: queued, building, succeeded ---------------------------------
    auto& gateway = s.productionScripts.script("api-gateway");
    // Every phase follows this pattern: tick up to a moment, edit the scripts, publish, tick on.
    // b-101 appears after the tick at 20 s and is found by the refresh at 30 s.
    s.tickUntil(20);
    gateway.builds.insert(gateway.builds.begin(), queuedBuild("b-101", s.t0 + 18));
    s.publish(s.productionScripts);
    s.tickUntil(40);
    gateway.builds[0] = runningBuild("b-101", s.t0 + 18);
    s.publish(s.productionScripts);
    s.tickUntil(100);
    // Asked while the Build is still published as running, to show that polling has not ended it
    // early.
    EXPECT_TRUE(seed(s.engine).worker(std::string(production) + "/api-gateway")->hasBuildInProgress());
    gateway.builds[0] = stoppedBuild("b-101", s.t0 + 18, "success", 75);
    gateway.deployments.insert(gateway.deployments.begin(),
                               {"d-101", s.t0 + 99, "wrangler", "Automatic deployment from Workers Builds"});
    gateway.modifiedOn = s.t0 + 99;
    s.publish(s.productionScripts);
    s.tickUntil(120);

    {
        // Start and end share one identifier, so it takes title and action to tell them apart: the
        // first leads to the Build's log, the second to the dashboard.
        auto posted = s.notifications->posted();
        ASSERT_EQ(posted.size(), 2u);
        EXPECT_EQ(posted[0].identifier, "build-b-101");
        EXPECT_EQ(posted[0].title, "api-gateway build started");
        EXPECT_EQ(posted[0].action,
                  NotificationAction::viewBuildLog("b-101", std::string(production) + "/api-gateway"));
        EXPECT_EQ(posted[1].identifier, "build-b-101");
        EXPECT_EQ(posted[1].title, "api-gateway build succeeded");
        ASSERT_TRUE(posted[1].action);
        EXPECT_TRUE(std::holds_alternative<NotificationAction::OpenDashboard>(posted[1].action->value));
        // The Build's own deployment is part of the Build, not a notice of its own.
        auto history = workers::historyIDs(*seed(s.engine).worker(std::string(production) + "/api-gateway"));
        // The history has its newest entry first, and that is the Build rather than the deployment
        // it produced.
        EXPECT_EQ(history.front(), "build-b-101");
        EXPECT_EQ(std::count(history.begin(), history.end(), "deployment-d-101"), 0);
        // Read by the refreshes at 0 s (the first), 30 s (a new latest Build)
        // and 105 s (the script was modified by the deployment), and polled
        // every 10 s while the Build ran, from the tick after it was found.
        auto reads = s.sendTimes("GET", workers::buildsURL(production, *gateway.tag));
        // 105 is there twice: once for the poll due 10 s after the one at 95, once for the refresh
        // that the new modification time caused.
        EXPECT_EQ(reads, (std::vector<double>{0, 30, 35, 45, 55, 65, 75, 85, 95, 105, 105}));
    }

    // ---- Bob's landing page: a Build that fails -------------------------------------------
    auto& landing = s.sideProjectScripts.script("landing");
    // The same course in an account that only Bob reaches and that is not the current one, so it
    // shows that notices are not limited to the account on display.
    s.tickUntil(130);
    landing.builds.insert(landing.builds.begin(), queuedBuild("b-201", s.t0 + 128));
    s.publish(s.sideProjectScripts);
    s.tickUntil(150);
    landing.builds[0] = runningBuild("b-201", s.t0 + 128);
    s.publish(s.sideProjectScripts);
    s.tickUntil(200);
    landing.builds[0] = stoppedBuild("b-201", s.t0 + 128, "fail", 65);
    s.publish(s.sideProjectScripts);
    s.tickUntil(220);

    EXPECT_EQ(s.noticeIdentifiers(),
              (std::vector<std::string>{"build-b-101", "build-b-101", "build-b-201", "build-b-201"}));
    EXPECT_EQ(s.notifications->posted().back().title, "landing build failed");
    // A failure stays marked as unseen under the identifier of its notice, and the mark is saved
    // so that it lasts beyond the session.
    EXPECT_EQ(seed(s.engine).unseenFailures(), std::set<std::string>{"build-b-201"});
    EXPECT_EQ(seed(s.engine).attention(), AttentionArea::deployments);
    ASSERT_TRUE(s.state->stored());
    EXPECT_EQ(s.state->stored()->unseenFailures, std::set<std::string>{"build-b-201"});
    // A start is remembered only until its end has been announced; both Builds are over by now.
    EXPECT_TRUE(s.state->stored()->notifiedBuildStarts.empty());

    // ---- Usage of the current account crosses 80 % ----------------------------------------
    s.tickUntil(250);
    // 85,000 of 100,000 is 85 %. Set after 250 s, it is picked up by the usage fetch at 300 s.
    s.answerUsage(production, workersAnalytics(85'000), true);
    s.tickUntil(310);
    const std::string usageNotice = std::string("usage-") + production + "-workers.requests";
    EXPECT_EQ(s.noticeIdentifiers().back(), usageNotice);

    // ---- Cloudflare rate-limits Bob -------------------------------------------------------
    s.tickUntil(400);
    // Only one request gets this answer; the next one to the same URL is served normally again.
    // Retry-After asks for 60 s, and since the refusal arrives at 405 s, Bob has to stay silent
    // until 465 s.
    s.transport->respondOnce(
        "GET", workers::scriptsURL(sideProject),
        ScriptedTransport::json(429,
                                {{"success", false},
                                 {"errors", Json::array({{{"code", 971},
                                                          {"message",
                                                           "Please wait and consider throttling your "
                                                           "request speed"}}})},
                                 {"messages", Json::array()},
                                 {"result", nullptr}},
                                {{"Retry-After", "60"}}));
    s.tickUntil(480);
    {
        auto bobTimes = s.timesOfToken("bob-access-1");
        // Exactly one: after the refusal the rest of Bob's work in that tick is not sent either.
        EXPECT_EQ(countBetween(bobTimes, 404, 406), 1u) << "the refresh that met the 429";
        EXPECT_EQ(countBetween(bobTimes, 406, 465), 0u) << "nothing while Bob waits out Retry-After";
        // Begins just before 465 so that the first tick allowed to send is counted.
        EXPECT_GE(countBetween(bobTimes, 464, 481), 1u) << "Bob's polls resume";
        EXPECT_EQ(s.engine->workersByAccount().at(sideProject).size(), 1u) << "kept through the failure";
    }

    // ---- ... and reaches 100 % -----------------------------------------------------------
    s.tickUntil(550);
    // Over the full 100,000, which calls for a second notice although the one for 80 % was already
    // given.
    s.answerUsage(production, workersAnalytics(100'500), true);
    s.tickUntil(610);
    // Four from the two Builds and two from usage. Both usage notices carry the same identifier,
    // so only the count shows that the second was posted.
    EXPECT_EQ(s.noticeIdentifiers().size(), 6u);
    EXPECT_EQ(s.noticeIdentifiers().back(), usageNotice);
    {
        ASSERT_TRUE(s.widgets->current && s.widgets->current->account);
        const auto& shown = s.widgets->current->account->usage;
        auto requests = std::find_if(shown.begin(), shown.end(),
                                     [](const UsageItem& item) { return item.id() == "workers.requests"; });
        ASSERT_NE(requests, shown.end());
        EXPECT_EQ(requests->used, 100'500);
        EXPECT_EQ(requests->level(), UsageItem::Level::exceeded);
        // Usage is fetched on the 300 s marks, and the widget was given the result of the one at
        // 600 s.
        EXPECT_EQ(s.widgets->current->account->usageFetchedAt, s.t0 + 600);
    }

    // ---- Offline for two minutes, with Builds going on meanwhile ---------------------------
    s.tickUntil(980);
    // The start has to be announced before the network goes, as that alone decides whether its end
    // is reported afterwards.
    gateway.builds.insert(gateway.builds.begin(), queuedBuild("b-102", s.t0 + 982));
    s.publish(s.productionScripts);
    s.tickUntil(995);
    EXPECT_EQ(s.noticeIdentifiers().back(), "build-b-102") << "its start was announced";
    s.engine->setOnline(false);
    const double wentOffline = s.elapsed();
    // While nobody watches: b-102 ends, and Bob's b-202 starts and ends.
    gateway.builds[0] = stoppedBuild("b-102", s.t0 + 982, "success", 60);
    gateway.deployments.insert(gateway.deployments.begin(), {"d-102", s.t0 + 1050, "wrangler",
                                                             "Automatic deployment from Workers Builds"});
    gateway.modifiedOn = s.t0 + 1050;
    s.publish(s.productionScripts);
    landing.builds.insert(landing.builds.begin(), stoppedBuild("b-202", s.t0 + 1020, "success", 55));
    landing.deployments.insert(landing.deployments.begin(), {"d-202", s.t0 + 1083});
    landing.modifiedOn = s.t0 + 1083;
    s.publish(s.sideProjectScripts);
    // Taken before the offline ticks, so that both what they send and what the return announces
    // can be measured.
    const auto noticesBefore = s.noticeIdentifiers().size();
    const auto sentBefore = s.cloudflare->sent.size();
    s.tickUntil(1115);
    EXPECT_EQ(s.cloudflare->sent.size(), sentBefore) << "offline ticks send nothing";

    // Not tickUntil(), because the engine has to be online before the tick at 1120 s runs. All the
    // catching up is then done by that one tick.
    s.executor.advance(5);
    s.engine->setOnline(true);
    s.run(s.engine->tick());
    {
        auto ids = s.noticeIdentifiers();
        // Only the end of the Build whose start was announced.
        ASSERT_EQ(ids.size(), noticesBefore + 1);
        EXPECT_EQ(ids.back(), "build-b-102");
        EXPECT_EQ(s.notifications->posted().back().title, "api-gateway build succeeded");
        // Its start was never announced, so an end on its own would be news about something the
        // user had not heard of.
        EXPECT_EQ(std::count(ids.begin(), ids.end(), "build-b-202"), 0);
        // b-202's Worker was refreshed all the same.
        EXPECT_EQ(workers::historyIDs(*seed(s.engine).worker(std::string(sideProject) + "/landing")).front(),
                  "build-b-202");
    }

    // ---- The agency's catch-up refresh reads what Alice's budget holds, the rest later -----
    // The full refresh at 900 s still fills most of the window.
    ASSERT_TRUE(seed(s.engine).carriedOverWorkers().contains(agency));
    // More than none and fewer than all: the refresh made progress and then stopped at the budget
    // instead of exceeding it or giving up.
    const auto leftOver = seed(s.engine).carriedOverWorkers().at(agency).size();
    EXPECT_GT(leftOver, 0u);
    EXPECT_LT(leftOver, static_cast<std::size_t>(agencyWorkers));
    EXPECT_EQ(s.engine->workersByAccount().at(agency).size(), static_cast<std::size_t>(agencyWorkers))
        << "the Workers not read yet stay as they were";
    // The requests sent at 900 s leave the 300 s window at 1200 s, which makes room for the
    // Workers carried over.
    s.tickUntil(1300);
    {
        auto fulls = s.sendTimes("GET", agencyFull);
        // Counted from 995 s, when the engine went offline. A single read means that the later
        // round continued with the remaining Workers instead of beginning again at client-000.
        EXPECT_EQ(countBetween(fulls, wentOffline, 1200), 1u) << "the first script is read at once";
        // The four are the reads at 0, 300, 600 and 900 s.
        EXPECT_EQ(countBetween(fulls, -1, 901), 4u) << "every 300 s while latest Builds are unavailable";
        EXPECT_FALSE(seed(s.engine).carriedOverWorkers().contains(agency))
            << "the rest once the window moved on";
    }

    // ---- Alice's token expires and is renewed ---------------------------------------------
    s.tickUntil(1500);
    // One renewal serves all requests of the user, though two accounts depend on the token.
    EXPECT_EQ(tokenRequestCount(s), 1u);
    ASSERT_EQ(s.credentials->users.size(), 2u);
    // The keyring began with Bob first and now has Alice first, so writing the renewed token also
    // stored the users in sign-in order.
    EXPECT_EQ(s.credentials->users[0].id, alice);
    EXPECT_EQ(s.credentials->users[0].credential.accessToken, "alice-access-2");
    {
        auto oldToken = s.timesOfToken("alice-access-1");
        auto newToken = s.timesOfToken("alice-access-2");
        ASSERT_FALSE(oldToken.empty());
        ASSERT_FALSE(newToken.empty());
        // Strictly earlier: once the new token is in use, the old one is never sent again.
        EXPECT_LT(oldToken.back(), newToken.front());
        // 1440 is the expiry at 1500 s less 60 s.
        EXPECT_GE(newToken.front(), 1440) << "renewed within the last minute of the old token";
    }

    // ---- Bob is removed ------------------------------------------------------------------
    s.tickUntil(1600);
    // Read before the removal, so that requests made by removeUser() itself are checked below as
    // well.
    const std::size_t sentBeforeRemoval = s.cloudflare->sent.size();
    s.run(seed(s.engine).removeUser(bob));
    EXPECT_EQ(s.transport->requestCount("POST", revocationEndpointURL(s)), 1u);
    ASSERT_EQ(s.engine->accounts().size(), 2u);
    // The agency survives because Alice owns it and loses only Bob as a second way in. The side
    // project was reachable through him alone, so it goes together with its Workers and usage.
    EXPECT_TRUE(s.engine->accounts()[1].alsoAccessibleVia.empty());
    EXPECT_FALSE(s.engine->workersByAccount().contains(sideProject));
    EXPECT_FALSE(s.engine->usageByAccount().contains(sideProject));
    EXPECT_EQ(s.widgets->current->monitoredAccountCount, 2);
    // Another 300 s give every periodic refresh the chance to run once more and use the removed
    // user's token by mistake.
    s.tickUntil(1900);
    for (std::size_t i = sentBeforeRemoval; i < s.cloudflare->sent.size(); ++i)
        EXPECT_NE(s.cloudflare->sent[i].token, "bob-access-1") << s.cloudflare->sent[i].url;

    // ---- What the session leaves behind ----------------------------------------------------
    EXPECT_EQ(s.noticeIdentifiers(),
              (std::vector<std::string>{"build-b-101", "build-b-101", "build-b-201", "build-b-201",
                                        usageNotice, usageNotice, "build-b-102", "build-b-102"}));
    // Bob's user ID must not appear in an identifier handed to the notification system.
    for (const auto& notice : s.notifications->posted())
        EXPECT_EQ(notice.identifier.find(bob), std::string::npos);

    auto saved = s.state->stored();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->currentAccountID, production);
    EXPECT_TRUE(saved->baseline.contains(production));
    EXPECT_TRUE(saved->baseline.contains(agency));
    // The saved state has to forget the account too, or it would come back with the next start.
    EXPECT_FALSE(saved->baseline.contains(sideProject));
    EXPECT_EQ(saved->baseline.at(production).at("build-b-102"), "succeeded");
    EXPECT_TRUE(saved->notifiedBuildStarts.empty());
    // Two keys for the same item, one for each threshold passed, are what keeps 80 % and 100 %
    // from being announced again. What follows the last bar is left unchecked.
    EXPECT_EQ(std::count_if(saved->usageAlertsSent.begin(), saved->usageAlertsSent.end(),
                            [](const std::string& key) {
                                return key.starts_with(std::string(production) + "|workers.requests|");
                            }),
              2);
    ASSERT_TRUE(saved->usage.contains(production));
    // The saved copy equals the live one, so the latest fetch was written and not only an earlier
    // one.
    EXPECT_EQ(saved->usage.at(production), s.engine->usageByAccount().at(production));
    EXPECT_FALSE(saved->usage.contains(sideProject));

    ASSERT_TRUE(s.widgets->current && s.widgets->current->account);
    EXPECT_EQ(s.widgets->current->account->id, production);
    EXPECT_FALSE(s.widgets->current->account->needsReauthorization);
    EXPECT_EQ(s.widgets->current->account->usage, s.engine->shownUsage(production));

    // ---- Never more than the budget per token --------------------------------------------
    const BudgetPeak peak = busiestWindow(s.cloudflare->sent, budgetWindow);
    EXPECT_LE(peak.count, budgetPerToken)
        << peak.token << " in the 300 s up to " << (peak.end - s.t0) << " s";
    // The scenario did press against the budget: two full refreshes of the
    // agency do not fit one window.
    EXPECT_GT(peak.count, budgetPerToken / 2);
}

}  // namespace
}  // namespace tolvik::testing
