/*
 * Builds a seeded engine once, then turns each JSON-RPC body into an authorized HTTP POST and runs
 * the endpoint's task on the fixture's own executor until it completes. Seeding puts the data
 * straight into the engine, so no account is polled first, and every request reads that same
 * engine.
 */
#pragma once

// An engine signed in to one account of 20 Workers, each with a Build, and a
// full month of usage, with the MCP endpoint on: what the MCP benchmarks
// answer from.

#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Async/StartedTask.h"
#include "TolvikCore/MCP/MCPEndpoint.h"
#include "TolvikCore/Support/Json.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/UsageItemSeeds.h"

namespace tolvik::testing {

struct ServedEngine {
    EngineFixture f;
    // Holds on to the engine inside `f`, so `f` must stay declared above it: members are built in
    // order and destroyed in reverse.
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
                // Builds step back one minute per Worker: worker-0's is created now, worker-19's
                // 1,140 seconds earlier.
                build.createdOn = f.clock->now() - 60.0 * i;
                build.branch = "main";
                build.commitHash = "0123456789abcdef";
                worker.history.emplace_back(build);
                byAccount["a1"].push_back(std::move(worker));
            }
        });
        std::vector<UsageItem> items;
        // One item for each metric of every service, so the usage covers them all.
        for (UsageService service : UsageService::allCases()) {
            for (const auto& metric : service.usages())
                items.push_back(usageItem(service, metric.metric, 420, 1000.0));
        }
        seedUsage(f, "a1", usageOf(items, f.clock->now()));
        f.engine->setMCPEnabled(true);
    }

    // The request is built anew on each call, token lookup included, so a benchmark's timing
    // contains that work too.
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

}  // namespace tolvik::testing
