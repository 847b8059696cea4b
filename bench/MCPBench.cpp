// One MCP request handled end to end by the endpoint: the request's bytes in,
// the answer's bytes out, no socket. tools/list, and a tools/call of
// list_workers and of get_usage on an account of 20 Workers and a full month
// of usage.

#include <benchmark/benchmark.h>

#include <string>

#include "TolvikCore/Async/StartedTask.h"
#include "TolvikCore/MCP/MCPEndpoint.h"
#include "TolvikCore/Support/Json.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/UsageItemSeeds.h"

namespace tolvik::testing {
namespace {

struct ServedEngine {
    EngineFixture f;
    MCPEndpoint endpoint{*f.engine};

    ServedEngine() {
        seedUser(f, "u1");
        seedAccount(f, Account{"a1", "Bench Account", "u1", {}});
        seedCurrentAccount(f, "a1");
        seed(f.engine).mutate<EngineProperty::workersByAccount>([&](auto& byAccount) {
            for (int i = 0; i < 20; ++i) {
                Worker worker;
                worker.name = "worker-" + std::to_string(i);
                worker.accountID = "a1";
                Build build;
                build.id = "build-" + std::to_string(i);
                build.status = Build::Status::succeeded;
                build.createdOn = f.clock->now() - 60.0 * i;
                build.branch = "main";
                build.commitHash = "0123456789abcdef";
                worker.history.emplace_back(build);
                byAccount["a1"].push_back(std::move(worker));
            }
        });
        std::vector<UsageItem> items;
        for (UsageService service : UsageService::allCases()) {
            for (const auto& metric : service.usages())
                items.push_back(usageItem(service, metric.metric, 420, 1000.0));
        }
        seedUsage(f, "a1", usageOf(items, f.clock->now()));
        f.engine->setMCPEnabled(true);
    }

    std::string handle(const std::string& body) {
        HTTPRequest request("POST", *Url::parse("http://127.0.0.1:47823/mcp"),
                            {{"Authorization", "Bearer " + *f.engine->mcpToken()},
                             {"Content-Type", "application/json"},
                             {"Accept", "application/json, text/event-stream"},
                             {"Host", "127.0.0.1:47823"}},
                            body);
        return runToCompletion(f.executor, endpoint.handle(std::move(request))).body;
    }
};

void serve(benchmark::State& state, const std::string& body) {
    ServedEngine served;
    std::size_t answerBytes = 0;
    for (auto _ : state) {
        auto answer = served.handle(body);
        answerBytes = answer.size();
        benchmark::DoNotOptimize(answer);
    }
    state.counters["answer_bytes"] = static_cast<double>(answerBytes);
}

void BM_MCPToolsList(benchmark::State& state) {
    serve(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
}
BENCHMARK(BM_MCPToolsList);

void BM_MCPCallListWorkers(benchmark::State& state) {
    serve(state, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_workers"}})");
}
BENCHMARK(BM_MCPCallListWorkers);

void BM_MCPCallGetUsage(benchmark::State& state) {
    serve(state, R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_usage"}})");
}
BENCHMARK(BM_MCPCallGetUsage);

}  // namespace
}  // namespace tolvik::testing
