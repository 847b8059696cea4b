/*
 * Sets up an engine with many seeded accounts and plays the server for it in virtual time. The
 * constructor puts a recording Transport between the engine and the fixture's scripted transport,
 * seeds users and accounts, and scripts the answers to their polls. Each tick then sends its
 * requests through Transport, which notes time and token in `sent` and passes them on. The
 * scripted keys are full URL texts, so the paths, queries and batches built here must match the
 * engine's requests character for character. GET bodies are also kept in `answerBodies`, where
 * listAnswers() finds them.
 */
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Cloudflare/HTTPTransport.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Engine/RequestLog.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/Text.h"
#include "support/BudgetWindow.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/ScriptedTransport.h"

// Many accounts of many Workers, answered in virtual time: the request budget
// under load (tests) and the cost of the engine's work at scale (benchmarks).
//
//   LargeInstallation big({.accounts = 6, .workersPerAccount = 200});
//   big.tickFor(900);
//   EXPECT_LE(busiestWindow(big.sent).count, 1200);
namespace tolvik::testing {

// Transport keeps a reference to this object's `sent` list, so the object has to stay where it was
// built for as long as the engine can send.
struct LargeInstallation {
    struct Options {
        int accounts = 50;
        int workersPerAccount = 200;
        // Each account with a user (and token) of its own; otherwise one user
        // reaches them all.
        bool userPerAccount = false;
        // Finished Builds of each Worker; with any, the usage refresh reads one
        // Builds list per Worker for the build minutes.
        int buildsPerWorker = 0;
        // Deployments in each Worker's history.
        int deployments = 2;
    };

    // `token` is nullopt for a request from which RequestLog::tokenKey gets no token.
    struct Sent {
        Date at;
        std::optional<std::string> token;
    };

    // Notes when each request was sent and with which token. Users share the
    // URL of the accounts list; each user's own list is keyed by the token.
    class Transport final : public HTTPTransport {
    public:
        Transport(std::shared_ptr<ScriptedTransport> scripted, std::shared_ptr<EngineClock> clock,
                  std::vector<Sent>& sent)
            : scripted_(std::move(scripted)), clock_(std::move(clock)), sent_(sent) {}

        // The token is read and the time noted before the request goes on, so `sent` holds the
        // moment of sending, even for a request that is later held or fails.
        Task<HTTPResponse> send(HTTPRequest request) override {
            auto token = RequestLog::tokenKey(request);
            if (recording) sent_.push_back({clock_->now(), token});
            // The script is keyed by URL text alone, so the token is added as a fragment to give
            // each user a key of their own. Only a path that ends in "/accounts" is changed; paths
            // below a single account keep their plain URL. The constructor scripts the lists under
            // the same form.
            if (request.method == "GET" && request.url.path().ends_with("/accounts") && token)
                request.url = *Url::parse(request.url.string() + "#" + *token);
            return scripted_->send(std::move(request));
        }

        // While off, requests are still forwarded and answered but leave no entry in `sent`, so a
        // long run does not make the list grow.
        bool recording = true;

    private:
        std::shared_ptr<ScriptedTransport> scripted_;
        std::shared_ptr<EngineClock> clock_;
        std::vector<Sent>& sent_;
    };

    // Gives 32 lower-case hex digits, padded with zeros: hexID(0xacc00000, 1) ends in "acc00001"
    // after 24 zeros. That is why substr(24) elsewhere takes the eight digits that tell one
    // account from another. The separate bases keep the kinds of ID apart.
    static std::string hexID(unsigned base, int index) {
        char text[40];
        std::snprintf(text, sizeof text, "%032x", base + static_cast<unsigned>(index));
        return text;
    }

    // Declared first because the constructor builds `transport` from the fixture's own transport
    // and clock.
    EngineFixture f;
    Options options;
    std::vector<std::string> accountIDs;
    std::vector<std::string> userIDs;
    std::vector<Sent> sent;
    std::shared_ptr<Transport> transport;

    explicit LargeInstallation(Options chosen) : options(chosen) {
        transport = std::make_shared<Transport>(f.transport, f.clock, sent);
        seed(f.engine).api().transport = transport;
        seed(f.engine).applyPersistedSettings();
        // One day back, so that the times made from it lie in the past: Worker w is modified at t
        // + w seconds, which for 200 Workers is at most 199 seconds after t.
        const Date t = f.clock->now() - 86400;
        const int users = options.userPerAccount ? options.accounts : 1;
        for (int u = 0; u < users; ++u) {
            userIDs.push_back(hexID(0x5e000000, u));
            seedUser(f, userIDs.back(), {.neverExpires = true});
        }
        // Accounts are collected by owner because the accounts list is answered per token: with
        // one user, listed[0] gets them all; with a user per account, listed[a] gets just account
        // a.
        std::vector<std::vector<AccountRecord>> listed(users);
        for (int a = 0; a < options.accounts; ++a) {
            const std::string id = hexID(0xacc00000, a);
            accountIDs.push_back(id);
            const int owner = options.userPerAccount ? a : 0;
            seedAccount(f, Account{id, "Account " + std::to_string(a), userIDs[owner], {}});
            listed[owner].push_back({id, "Account " + std::to_string(a)});
            answerAccount(id, t);
        }
        // Each user's list is a single page whatever its length: total_pages stays 1, so page 1
        // has to carry every account of that user.
        for (int u = 0; u < users; ++u) {
            Json info = {{"page", 1}, {"per_page", 50}, {"count", listed[u].size()}, {"total_pages", 1}};
            f.transport->respond("GET", accountsPageURL(1) + "#" + seededAccessToken(userIDs[u]),
                                 ScriptedTransport::envelope(accountRecordsJson(listed[u]), info));
        }
        // All accounts share this one URL, so one standing answer serves them. It succeeds but
        // lists no accounts, so the queries bring no usage figures.
        f.transport->respond(
            "POST", EngineFixture::apiURL("graphql"),
            ScriptedTransport::json(200, {{"data", {{"viewer", {{"accounts", Json::array()}}}}}}));
    }

    // The scripts list and the latest-builds batches of an account, as a
    // normal Workers poll receives them: the floor of what such a poll costs.
    std::vector<std::string> listAnswers(const std::string& accountID) const {
        std::vector<std::string> bodies;
        const std::string base = EngineFixture::apiURL("accounts/" + accountID);
        // The "#list" ending picks out the scripts list itself; without it the prefix would also
        // match the deployments of each Worker, whose keys go on with "/workers/scripts/". The
        // bodies come in key order, so the builds batches precede the scripts list.
        for (const auto& [key, body] : answerBodies) {
            if (key.starts_with(base + "/workers/scripts#list") ||
                key.starts_with(base + "/builds/builds/latest"))
                bodies.push_back(body);
        }
        return bodies;
    }

    // Scripts every answer for one account, with times counted from `t`. The per-Worker loop also
    // gathers `tags` and `latest`, which the batches after it are cut from, so the loop has to
    // finish first.
    void answerAccount(const std::string& accountID, Date t) {
        const std::string base = "accounts/" + accountID;
        Json scripts = Json::array();
        std::vector<std::string> tags;
        Json latest = Json::object();
        for (int w = 0; w < options.workersPerAccount; ++w) {
            const std::string name = "worker-" + std::to_string(w);
            // The account's last eight digits are appended because the first part depends on w
            // alone: Worker 3 has the same first 32 digits in every account, and the ending makes
            // the tag unique.
            const std::string tag = hexID(0x7a900000, w) + accountID.substr(24);
            tags.push_back(tag);
            scripts.push_back({{"id", name},
                               {"tag", tag},
                               {"modified_on", (t + w).iso8601(true)},
                               {"handlers", Json::array({"fetch"})}});
            Json deployments = Json::array();
            for (int d = 0; d < options.deployments; ++d) {
                // Newest first: deployment 0 is made at the Worker's modified time and each
                // further one is an hour older.
                deployments.push_back(
                    {{"id", name + "-deployment-" + std::to_string(d)},
                     {"source", d == 0 ? "wrangler" : "dash"},
                     {"strategy", "percentage"},
                     {"created_on", (t + w - 3600 * d).iso8601(true)},
                     {"annotations", {{"workers/triggered_by", "upload"}}},
                     {"versions", Json::array({{{"version_id", name}, {"percentage", 100}}})}});
            }
            respond(base + "/workers/scripts/" + name + "/deployments?per_page=10",
                    ScriptedTransport::envelope({{"deployments", deployments}}));
            Json builds = Json::array();
            for (int b = 0; b < options.buildsPerWorker; ++b) {
                // Also newest first, an hour apart. Build 0 is created 60 s before the Worker's
                // modified time, starts 10 s later and stops at 55 s, so it runs for 45 s and ends
                // 5 s before that time.
                const Date created = t + w - 60 - 3600 * b;
                // Sixteen numbers are set aside per Worker, so Build 3 of Worker 2 gets index 35.
                // IDs stay distinct within an account up to 16 Builds per Worker.
                builds.push_back({{"build_uuid", hexID(0xb0000000, w * 16 + b) + accountID.substr(24)},
                                  {"status", "stopped"},
                                  {"build_outcome", "success"},
                                  {"created_on", created.iso8601(true)},
                                  {"running_on", (created + 10).iso8601(true)},
                                  {"stopped_on", (created + 55).iso8601(true)},
                                  {"trigger", {{"external_script_id", tag}}}});
            }
            // The front is the newest Build. A Worker without Builds gets no entry, and the
            // batches below leave it out as well.
            if (!builds.empty()) latest[tag] = builds.front();
            respond(base + "/builds/workers/" + tag + "/builds?per_page=10",
                    ScriptedTransport::envelope(builds));
            // The same list again, because the query is part of the key and the two page sizes are
            // separate requests.
            respond(base + "/builds/workers/" + tag + "/builds?per_page=100",
                    ScriptedTransport::envelope(builds));
        }
        respond(base + "/workers/scripts", ScriptedTransport::envelope(scripts), "#list");
        // Batches of 20 in the order of the scripts list, the last one shorter: 45 tags give 20,
        // 20 and 5. The joined tags are part of the key, so a request that groups or orders them
        // differently finds no answer.
        for (std::size_t start = 0; start < tags.size(); start += 20) {
            const std::size_t end = std::min(start + 20, tags.size());
            std::vector<std::string> batch(tags.begin() + static_cast<std::ptrdiff_t>(start),
                                           tags.begin() + static_cast<std::ptrdiff_t>(end));
            Json found = Json::object();
            for (const auto& tag : batch) {
                if (latest.contains(tag)) found[tag] = latest[tag];
            }
            respond(base + "/builds/builds/latest?external_script_ids=" + join(batch, ","),
                    ScriptedTransport::envelope({{"builds", found}}));
        }
        // Scripted directly and not through respond(), which handles GET only, so this body does
        // not appear in `answerBodies`.
        f.transport->respond("POST", EngineFixture::apiURL(base + "/workers/observability/telemetry/query"),
                             ScriptedTransport::envelope({{"calculations", Json::array()}}));
    }

    // Past every request window and every deadline: the next tick runs each
    // poll once. With `forgetWorkers` every account's next refresh is its first.
    void makeEverythingDue(bool forgetWorkers) {
        f.executor.advance(301);
        seed(f.engine).nextAccountsPoll() = Date::distantPast();
        seed(f.engine).nextPoll().clear();
        seed(f.engine).nextFullPoll().clear();
        seed(f.engine).nextUsagePoll().clear();
        // Replaces the engine's whole map with an empty one, so workersKnown() starts again from
        // zero.
        if (forgetWorkers) {
            seed(f.engine).assign<EngineProperty::workersByAccount>(
                std::map<std::string, std::vector<Worker>>{});
        }
    }

    // Sums over the accounts the engine has Workers for; an account not yet loaded adds nothing.
    // Once 6 accounts of 200 are loaded it gives 1200.
    std::size_t workersKnown() const {
        std::size_t count = 0;
        for (const auto& entry : f.engine->workersByAccount()) count += entry.second.size();
        return count;
    }

    void tick() { f.run(f.engine->tick()); }

    // Ticks every 5 s, as the application's timer does, until `seconds` passed.
    void tickFor(double seconds) {
        // Time moves before each tick, so the first one comes 5 s after the call. A length that is
        // no multiple of 5 is rounded up: 12 gives three ticks and 15 s. Zero gives none.
        for (double passed = 0; passed < seconds; passed += 5) {
            f.executor.advance(5);
            tick();
        }
    }

    // Every answer body by its key (method-less URL, "#list" for the scripts lists).
    std::map<std::string, std::string> answerBodies;

private:
    void respond(const std::string& pathAndQuery, HTTPResponse response, const std::string& bodyKey = "") {
        const std::string url = EngineFixture::apiURL(pathAndQuery);
        // The body is copied before the response is moved away below. `bodyKey` marks just this
        // copy; the scripted URL stays without it.
        answerBodies[url + bodyKey] = response.body;
        f.transport->respond("GET", url, std::move(response));
    }
};

}  // namespace tolvik::testing
