#pragma once

#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <utility>

#include "TolvikCore/Cloudflare/HTTPTransport.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Usage/UsageItem.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/ScriptedTransport.h"

// A usage refresh sends every service's analytics query to the same URL. These
// fakes give each query its own key in the scripted transport, so a test can
// answer, fail or hold one service's query:
//
//   UsageRefreshFixture f;                 // user u1, account a1, default hiding
//   auto hold = f.transport->hold("POST", graphQLURL("KVUsage"));
//   f.transport->respondOnce("POST", graphQLURL("D1Usage"), ScriptedTransport::json(500, {}));
namespace tolvik::testing {

// Hands every request on to the scripted transport; a GraphQL POST goes to
// "<api>/graphql#<operation name>" (the name after "query" in its document).
class OperationKeyedTransport final : public HTTPTransport {
public:
    explicit OperationKeyedTransport(std::shared_ptr<ScriptedTransport> inner) : inner_(std::move(inner)) {}

    Task<HTTPResponse> send(HTTPRequest request) override {
        if (request.method == "POST" && request.url.path().ends_with("/graphql") && request.body) {
            static const std::regex operation(R"(query\s+(\w+))");
            std::string query = parseJson(*request.body).value("query", "");
            std::smatch match;
            if (std::regex_search(query, match, operation))
                request.url = *Url::parse(request.url.string() + "#" + match[1].str());
        }
        return inner_->send(std::move(request));
    }

private:
    std::shared_ptr<ScriptedTransport> inner_;
};

inline std::string graphQLURL(std::string_view operation) {
    return EngineFixture::apiURL("graphql#" + std::string(operation));
}

// The analytics operation of each service's query.
inline std::string operationOf(UsageService service) {
    switch (service.value()) {
        case UsageService::workers:
            return "WorkersUsage";
        case UsageService::r2:
            return "R2Usage";
        case UsageService::d1:
            return "D1Usage";
        case UsageService::kv:
            return "KVUsage";
        case UsageService::durableObjects:
            return "DurableObjectsUsage";
        case UsageService::browserRun:
            return "BrowserRunUsage";
        case UsageService::stream:
            return "StreamUsage";
    }
    return "";
}

// An answer without any account: every metric measures 0.
inline HTTPResponse emptyAnalytics() {
    return ScriptedTransport::json(200, {{"data", {{"viewer", {{"accounts", Json::array()}}}}}});
}

inline HTTPResponse workersAnalytics(double requests) {
    Json account = {{"workersInvocationsAdaptive", Json::array({{{"sum", {{"requests", requests}}}}})}};
    return ScriptedTransport::json(200, {{"data", {{"viewer", {{"accounts", Json::array({account})}}}}}});
}

// The analytics API's answer when a budget is exhausted.
inline HTTPResponse analyticsBudgetExhausted() {
    return ScriptedTransport::json(
        200, {{"data", nullptr},
              {"errors",
               Json::array({{{"message", "rate limit exceeded"}, {"extensions", {{"code", "budget"}}}}})}});
}

inline std::string telemetryURL(const std::string& accountID) {
    return EngineFixture::apiURL("accounts/" + accountID + "/workers/observability/telemetry/query");
}

struct UsageRefreshFixture : EngineFixture {
    UsageRefreshFixture() {
        seed(engine).api().transport = std::make_shared<OperationKeyedTransport>(transport);
        // The mirrors start out as the persisted defaults (Browser Run and Stream hidden).
        seed(engine).applyPersistedSettings();
        seedUser(*this, "u1");
        seedAccount(*this, {"a1", "Account 1", "u1", {}});
        for (UsageService service : UsageService::allCases())
            transport->respond("POST", graphQLURL(operationOf(service)), emptyAnalytics());
        transport->respond("POST", telemetryURL("a1"),
                           ScriptedTransport::envelope({{"calculations", Json::array()}}));
    }

    // Every analytics query the refreshes sent for the service so far.
    std::size_t queries(UsageService service) const {
        return transport->requestCount("POST", graphQLURL(operationOf(service)));
    }
};

// A usage item of the day or month that holds `now`.
inline UsageItem usageItem(UsageService service, std::string metric, double used, std::optional<double> quota,
                           Date now, bool monthly = false, bool billed = false) {
    BillingPeriod period = monthly ? BillingPeriod::month(now) : BillingPeriod::day(now);
    return UsageItem{service, std::move(metric), used, quota, billed, UsageUnit::count, period, std::nullopt};
}

}  // namespace tolvik::testing
