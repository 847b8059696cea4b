#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Support/Json.h"
#include "core/workers/WorkersTestSupport.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/ScriptedTransport.h"
#include "support/UsageItemSeeds.h"

// An engine whose polls all find an answer, so a test of the scheduler or of
// the refresh entry points can see which polls ran from the requests sent:
//
//   SchedulerFixture f;                       // user u1 owning a1 and a2
//   f.tick();
//   EXPECT_EQ(f.workersRefreshes("a1"), 1u);
//   EXPECT_EQ(f.usageRefreshes("a2"), 1u);
namespace tolvik::testing {

inline std::string graphQLEndpoint() {
    return EngineFixture::apiURL("graphql");
}

// Every metric of every analytics query measures 0.
inline HTTPResponse noAnalytics() {
    return ScriptedTransport::json(200, {{"data", {{"viewer", {{"accounts", Json::array()}}}}}});
}

// Selects the SchedulerFixture without user and accounts.
struct WithoutUsers {};
inline constexpr WithoutUsers withoutUsers;

struct SchedulerFixture : EngineFixture {
    explicit SchedulerFixture(WithoutUsers) {
        // The settings mirrors as start leaves them (Browser Run and Stream hidden).
        seed(engine).applyPersistedSettings();
        transport->respond("POST", graphQLEndpoint(), noAnalytics());
    }
    // User u1 owning the accounts.
    explicit SchedulerFixture(const std::vector<std::string>& accountIDs = {"a1", "a2"})
        : SchedulerFixture(withoutUsers) {
        seedUser(*this, "u1");
        for (const auto& id : accountIDs) addAccount(id, "u1");
        answerAccounts();
    }

    // An account without Workers, its usage measuring 0.
    void addAccount(const std::string& id, const std::string& owner, std::vector<std::string> others = {}) {
        seedAccount(*this, Account{id, "Account " + id, owner, std::move(others)});
        answerPolls(id);
    }

    // Answers for the Workers and usage polls of an account (no Workers).
    void answerPolls(const std::string& id) {
        transport->respond("GET", workers::scriptsURL(id), ScriptedTransport::envelope(Json::array()));
        transport->respond("POST", telemetryURL(id),
                           ScriptedTransport::envelope({{"calculations", Json::array()}}));
    }

    // GET "accounts" answers with the accounts as they are seeded now.
    void answerAccounts() {
        std::vector<AccountRecord> records;
        for (const auto& account : engine->accounts()) records.push_back({account.id, account.name});
        scriptAccounts(*this, records);
    }

    static std::string telemetryURL(const std::string& accountID) {
        return apiURL("accounts/" + accountID + "/workers/observability/telemetry/query");
    }

    void tick() { run(engine->tick()); }

    // Ticks every 5 s, as the application's timer does, until `seconds` passed.
    void tickFor(double seconds) {
        for (double passed = 0; passed < seconds; passed += 5) {
            executor.advance(5);
            tick();
        }
    }

    // Spends `count` requests of the token's budget at the current time.
    void spend(const std::string& token, int count) {
        HTTPRequest request("GET", *Url::parse(apiURL("user")), {{"Authorization", "Bearer " + token}});
        for (int i = 0; i < count; ++i) seed(engine).requestLog()->record(request, clock->now());
    }

    std::size_t accountsRefreshes() const { return transport->requestCount("GET", accountsPageURL(1)); }
    std::size_t workersRefreshes(const std::string& accountID) const {
        return transport->requestCount("GET", workers::scriptsURL(accountID));
    }
    // Usage refreshes of the account so far: each sends one Workers query.
    std::size_t usageRefreshes(const std::string& accountID) const {
        std::size_t count = 0;
        for (const auto& request : transport->requests("POST", graphQLEndpoint())) {
            Json body = parseJson(request.body.value_or("{}"));
            if (body.value("query", "").find("query WorkersUsage") == std::string::npos) continue;
            if (body["variables"].value("accountTag", "") == accountID) ++count;
        }
        return count;
    }

    // Usage with an item of every service not hidden by default, so it counts
    // as complete.
    static AccountUsage completeUsage(std::optional<Date> fetchedAt) {
        std::vector<UsageItem> items;
        for (UsageService service : {UsageService::workers, UsageService::r2, UsageService::d1,
                                     UsageService::kv, UsageService::durableObjects})
            items.push_back(usageItem(service, "requests", 10, 100));
        return usageOf(std::move(items), fetchedAt);
    }
};

}  // namespace tolvik::testing
