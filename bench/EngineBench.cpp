// One scheduler tick over 50 accounts of 200 Workers each, answered by the
// tests' scripted transport in virtual time, and the persisted state of such an
// installation written and read back as JSON text.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Cloudflare/HTTPTransport.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Engine/PersistedState.h"
#include "TolvikCore/Engine/RequestLog.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/Text.h"
#include "support/EngineFixture.h"
#include "support/EngineSeeds.h"
#include "support/ScriptedTransport.h"

namespace tolvik::testing {
namespace {

constexpr int accountCount = 50;
constexpr int workersPerAccount = 200;
constexpr int latestBuildsBatch = 20;

std::string hexID(unsigned base, int index) {
    char text[40];
    std::snprintf(text, sizeof text, "%032x", base + static_cast<unsigned>(index));
    return text;
}

// Users share the URL of the accounts list; each user's own list is keyed by
// the token that asks for it.
class AccountsByToken final : public HTTPTransport {
public:
    explicit AccountsByToken(std::shared_ptr<ScriptedTransport> scripted) : scripted_(std::move(scripted)) {}

    Task<HTTPResponse> send(HTTPRequest request) override {
        auto token = RequestLog::tokenKey(request);
        if (request.method == "GET" && request.url.path().ends_with("/accounts") && token)
            request.url = *Url::parse(request.url.string() + "#" + *token);
        return scripted_->send(std::move(request));
    }

private:
    std::shared_ptr<ScriptedTransport> scripted_;
};

// `accountCount` accounts of `workersPerAccount` Workers with Cloudflare's
// answers scripted for all of them. Every Worker is tagged and has two
// Deployments and no Builds, so the latest-builds batches are read but the
// usage refresh reads no Build lists. With `oneUserPerAccount` each account
// has a user of its own; otherwise one user reaches them all.
struct LargeInstallation {
    EngineFixture f;
    std::vector<std::string> accountIDs;
    std::vector<std::string> userIDs;

    explicit LargeInstallation(bool oneUserPerAccount) {
        f.engine->api.transport = std::make_shared<AccountsByToken>(f.transport);
        f.engine->applyPersistedSettings();
        const Date t = f.clock->now() - 86400;
        const int users = oneUserPerAccount ? accountCount : 1;
        for (int u = 0; u < users; ++u) {
            userIDs.push_back(hexID(0x5e000000, u));
            seedUser(f, userIDs.back(), {.neverExpires = true});
        }
        std::vector<std::vector<AccountRecord>> listed(users);
        for (int a = 0; a < accountCount; ++a) {
            const std::string id = hexID(0xacc00000, a);
            accountIDs.push_back(id);
            const std::string& owner = userIDs[oneUserPerAccount ? a : 0];
            seedAccount(f, Account{id, "Account " + std::to_string(a), owner, {}});
            listed[oneUserPerAccount ? a : 0].push_back({id, "Account " + std::to_string(a)});
            answerAccount(id, t);
        }
        for (int u = 0; u < users; ++u) {
            Json info = {{"page", 1}, {"per_page", 50}, {"count", listed[u].size()}, {"total_pages", 1}};
            f.transport->respond("GET", accountsPageURL(1) + "#" + seededAccessToken(userIDs[u]),
                                 ScriptedTransport::envelope(accountRecordsJson(listed[u]), info));
        }
        f.transport->respond(
            "POST", EngineFixture::apiURL("graphql"),
            ScriptedTransport::json(200, {{"data", {{"viewer", {{"accounts", Json::array()}}}}}}));
    }

    void answerAccount(const std::string& accountID, Date t) {
        const std::string base = "accounts/" + accountID;
        Json scripts = Json::array();
        std::vector<std::string> tags;
        for (int w = 0; w < workersPerAccount; ++w) {
            const std::string name = "worker-" + std::to_string(w);
            const std::string tag = hexID(0x7a900000, w) + accountID.substr(24);
            tags.push_back(tag);
            scripts.push_back({{"id", name},
                               {"tag", tag},
                               {"modified_on", (t + w).iso8601(true)},
                               {"handlers", Json::array({"fetch"})}});
            Json deployments = Json::array();
            for (int d = 0; d < 2; ++d) {
                deployments.push_back(
                    {{"id", name + "-deployment-" + std::to_string(d)},
                     {"source", d == 0 ? "wrangler" : "dash"},
                     {"strategy", "percentage"},
                     {"created_on", (t + w - 3600 * d).iso8601(true)},
                     {"annotations", {{"workers/triggered_by", "upload"}}},
                     {"versions", Json::array({{{"version_id", name}, {"percentage", 100}}})}});
            }
            f.transport->respond(
                "GET", EngineFixture::apiURL(base + "/workers/scripts/" + name + "/deployments?per_page=10"),
                ScriptedTransport::envelope({{"deployments", deployments}}));
            f.transport->respond(
                "GET", EngineFixture::apiURL(base + "/builds/workers/" + tag + "/builds?per_page=10"),
                ScriptedTransport::envelope(Json::array()));
        }
        f.transport->respond("GET", EngineFixture::apiURL(base + "/workers/scripts"),
                             ScriptedTransport::envelope(scripts));
        for (std::size_t start = 0; start < tags.size(); start += latestBuildsBatch) {
            std::vector<std::string> batch(
                tags.begin() + static_cast<std::ptrdiff_t>(start),
                tags.begin() + static_cast<std::ptrdiff_t>(start + latestBuildsBatch));
            f.transport->respond(
                "GET",
                EngineFixture::apiURL(base + "/builds/builds/latest?external_script_ids=" + join(batch, ",")),
                ScriptedTransport::envelope({{"builds", Json::object()}}));
        }
        f.transport->respond("POST", EngineFixture::apiURL(base + "/workers/observability/telemetry/query"),
                             ScriptedTransport::envelope({{"calculations", Json::array()}}));
    }

    // Past every request window and every deadline: the next tick runs each
    // poll once. With `forgetWorkers` every account's next refresh is its first.
    void makeEverythingDue(bool forgetWorkers) {
        f.executor.advance(301);
        f.engine->nextAccountsPoll = Date::distantPast();
        f.engine->nextPoll.clear();
        f.engine->nextFullPoll.clear();
        f.engine->nextUsagePoll.clear();
        if (forgetWorkers) {
            f.engine->assign(f.engine->workersByAccount_, EngineProperty::workersByAccount,
                             std::map<std::string, std::vector<Worker>>{});
        }
    }

    std::size_t workersKnown() const {
        std::size_t count = 0;
        for (const auto& entry : f.engine->workersByAccount()) count += entry.second.size();
        return count;
    }

    void tick() { f.run(f.engine->tick()); }
};

void runTicks(benchmark::State& state, LargeInstallation& installation, bool firstRefresh) {
    std::size_t requests = 0;
    std::size_t saves = 0;
    for (auto _ : state) {
        state.PauseTiming();
        installation.makeEverythingDue(firstRefresh);
        const std::size_t before = installation.f.transport->requests().size();
        const std::size_t savesBefore = installation.f.state->saveCount;
        state.ResumeTiming();

        installation.tick();

        state.PauseTiming();
        requests = installation.f.transport->requests().size() - before;
        saves = installation.f.state->saveCount - savesBefore;
        if (installation.workersKnown() != static_cast<std::size_t>(accountCount * workersPerAccount))
            state.SkipWithError("not every account's Workers were refreshed");
        state.ResumeTiming();
    }
    state.counters["requests"] = static_cast<double>(requests);
    // Each save encodes the whole persisted state, as the application's store does.
    state.counters["stateSaves"] = static_cast<double>(saves);
    state.counters["workers"] = static_cast<double>(installation.workersKnown());
}

// Every Workers poll is a normal one (the Workers are known, latest Builds read
// in batches of 20), every usage poll and the accounts refresh are due; one user.
void BM_TickKnownWorkers(benchmark::State& state) {
    LargeInstallation installation(false);
    for (const auto& id : installation.accountIDs)
        installation.f.run(installation.f.engine->refreshWorkers(id, true));
    runTicks(state, installation, false);
}
BENCHMARK(BM_TickKnownWorkers)->Unit(benchmark::kMillisecond)->MinTime(5);

// Every account's first refresh, which reads each script in full; one user per
// account, so that the budget lets all of them run in one tick.
void BM_TickFirstRefresh(benchmark::State& state) {
    LargeInstallation installation(true);
    runTicks(state, installation, true);
}
BENCHMARK(BM_TickFirstRefresh)->Unit(benchmark::kMillisecond)->MinTime(5);

// The persisted state after a tick over the installation: the Workers baseline
// of every account and the usage of every account.
PersistedState largeState() {
    LargeInstallation installation(false);
    for (const auto& id : installation.accountIDs)
        installation.f.run(installation.f.engine->refreshWorkers(id, true));
    installation.makeEverythingDue(false);
    installation.tick();
    return installation.f.engine->persisted;
}

void BM_SavePersistedState(benchmark::State& state) {
    const PersistedState persisted = largeState();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = Json(persisted).dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["baselineEntries"] = [&] {
        double entries = 0;
        for (const auto& account : persisted.baseline) entries += static_cast<double>(account.second.size());
        return entries;
    }();
}
BENCHMARK(BM_SavePersistedState)->Unit(benchmark::kMillisecond);

void BM_LoadPersistedState(benchmark::State& state) {
    const std::string text = Json(largeState()).dump();
    for (auto _ : state) {
        auto loaded = decodeValue<PersistedState>(parseJson(text));
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadPersistedState)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvik::testing
