/*
 * Checks what the MCP endpoint tells agents about its tools, and that the tools' real answers keep
 * to it. The first tests compare the tools/list result and the shared schema fragments with
 * literal expectations. The last one seeds an engine with varied data, calls the tools, and writes
 * the schemas and answers to one temporary file that a Python validator reads. Tools and results
 * are picked by position in several places, so a change of order has to be carried through all of
 * them.
 */
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/buildlog/BuildLogTestSupport.h"
#include "core/mcp/MCPTestSupport.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/UsageItemSeeds.h"

namespace tolvik::testing {
namespace {

// The order is part of the contract: the tests compare by index, and InputSchemas reaches
// get_usage as tools[1] and get_build_log as tools[5].
const std::vector<std::string> toolNames{"list_accounts", "get_usage",        "get_usage_alerts",
                                         "list_workers",  "list_deployments", "get_build_log"};

TEST(MCPCatalogue, ListsSixReadOnlyToolsInOrderInOnePage) {
    MCPFixture f;
    // The catalogue has no pages, so a cursor sent along is neither refused nor followed; the
    // plain request at the end of the test must give the same result.
    const Json first = f.rpc("tools/list", {{"cursor", "ignored"}})["result"];
    EXPECT_EQ(first.size(), 1u) << "no next cursor";
    ASSERT_EQ(first["tools"].size(), toolNames.size());
    for (std::size_t i = 0; i < toolNames.size(); ++i) {
        const Json& tool = first["tools"][i];
        SCOPED_TRACE(toolNames[i]);
        EXPECT_EQ(tool["name"], toolNames[i]);
        EXPECT_FALSE(tool["title"].get<std::string>().empty());
        EXPECT_FALSE(tool["description"].get<std::string>().empty());
        // Only get_build_log is marked as open world; its own tests show it sending requests to
        // Cloudflare during a call.
        EXPECT_EQ(tool["annotations"],
                  (Json{{"readOnlyHint", true}, {"openWorldHint", toolNames[i] == "get_build_log"}}));
        EXPECT_EQ(tool["inputSchema"]["type"], "object");
        EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false);
        EXPECT_EQ(tool["outputSchema"]["type"], "object");
    }
    EXPECT_EQ(f.rpc("tools/list")["result"], first) << "the same catalogue on every request";
}

TEST(MCPCatalogue, InputSchemas) {
    struct Case {
        std::string tool;
        std::vector<std::string> properties;
        Json required;  // null: no "required" member
    };
    const std::vector<Case> cases{
        {"list_accounts", {}, nullptr},
        {"get_usage", {"account_id", "service", "metric"}, nullptr},
        {"get_usage_alerts", {}, nullptr},
        {"list_workers", {"account_id"}, nullptr},
        {"list_deployments", {"account_id", "worker"}, {"worker"}},
        {"get_build_log", {"account_id", "worker", "build_id", "cursor", "level"}, {"worker", "build_id"}},
    };
    MCPFixture f;
    const Json tools = f.rpc("tools/list")["result"]["tools"];
    // Schemas are fetched by index and c.tool only labels the trace, so the cases must stay in
    // catalogue order.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.tool);
        const Json& schema = tools[i]["inputSchema"];
        std::vector<std::string> names;
        for (const auto& [name, property] : schema["properties"].items()) names.push_back(name);
        // Both lists are sorted because only the set of property names is under test, not their
        // order in the JSON.
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = c.properties;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        // A tool without mandatory arguments must leave "required" out; an empty array would fail
        // here.
        EXPECT_EQ(schema.contains("required"), !c.required.is_null());
        if (!c.required.is_null()) {
            EXPECT_EQ(schema["required"], c.required);
        }
    }
    const Json& usage = tools[1]["inputSchema"]["properties"];
    EXPECT_EQ(usage["account_id"]["description"],
              "The Account to read, or \"all\" for every Account; the one shown in Tolvik when omitted.");
    EXPECT_EQ(usage["service"]["enum"],
              (Json{"workers", "r2", "d1", "kv", "durable_objects", "browser_run", "stream"}));
    EXPECT_EQ(tools[5]["inputSchema"]["properties"]["level"]["enum"], (Json{"error", "warning"}));
}

TEST(MCPCatalogue, SharedOutputFragments) {
    const Json usageItem = Json::parse(MCPEndpoint::usageItemSchema().dump());
    const Json alert = Json::parse(MCPEndpoint::alertItemSchema().dump());
    EXPECT_EQ(usageItem["properties"].size(), 14u);
    // An alert is a usage item with the Account's id and name in front. Taking those two away must
    // leave exactly the usage item schema, so a field added to one and not the other fails. The
    // copy keeps alert whole for the order checks below.
    Json alertWithoutAccount = alert;
    alertWithoutAccount["properties"].erase("account_id");
    alertWithoutAccount["properties"].erase("account_name");
    // The second erase(0) isn't a repeat by mistake: after the first, the next entry has moved up
    // to index 0.
    alertWithoutAccount["required"].erase(0);
    alertWithoutAccount["required"].erase(0);
    EXPECT_EQ(alertWithoutAccount, usageItem);
    EXPECT_EQ(alert["required"][0], "account_id");
    EXPECT_EQ(alert["required"][1], "account_name");

    const Json buildLog = Json::parse(MCPEndpoint::getBuildLogTool().outputSchema.dump());
    // The enum has to list null beside the type, because a line without a recognised level is
    // answered with level null and would otherwise break the tool's own schema.
    EXPECT_EQ(buildLog["properties"]["lines"]["items"]["properties"]["level"],
              (Json{{"type", {"string", "null"}}, {"enum", {"error", "warning", nullptr}}}));
    EXPECT_EQ(buildLog["required"].size(), 8u);
    EXPECT_EQ(Json::parse(MCPEndpoint::accountUsageSchema().dump())["required"].size(), 9u);
}

// Everything a tool can answer, on an engine with two users, accounts with
// and without usage, errors, hidden usage, muted Workers and a Build Log.
struct RealisticFixture : MCPFixture {
    RealisticFixture() {
        seedUser(*this, "u1", {.email = "ana@example.com"});
        seedUser(*this, "u2", {.noEmail = true, .status = User::Status::needsReauthorization});
        seedAccount(*this, Account{accountID, "Acme", "u1", {"u2"}});
        seedAccount(*this, Account{"a2", "Side", "u2", {}});
        seedCurrentAccount(*this, accountID);

        // The items cover different shapes of number: 12e6 against a quota of 10e6 with a unit
        // price for the excess, a duration without any quota, 950 of 1000, and zero against a
        // quota of zero.
        UsageItem requests = usageItem(UsageService::workers, "requests", 12e6, 10e6, true);
        requests.overageUnitPrice = 3e-7;
        UsageItem cpu = usageItem(UsageService::workers, "cpuTime", 1500, 3e7);
        cpu.unit = UsageUnit::milliseconds;
        UsageItem storage = usageItem(UsageService::d1, "storage", 4.5e9, 5e9);
        storage.unit = UsageUnit::bytes;
        UsageItem duration = usageItem(UsageService::durableObjects, "duration", 10, std::nullopt);
        duration.unit = UsageUnit::gigabyteSeconds;
        AccountUsage usage =
            usageOf({requests, cpu, storage, duration, usageItem(UsageService::kv, "writes", 950, 1000.0),
                     usageItem(UsageService::kv, "reads", 0, 0.0)},
                    Date::fromUTC(2026, 1, 1, 0, 0, 30), WorkersPlan::paid);
        usage.planSource = PlanSource::chosen;
        seedUsage(*this, accountID, usage);
        seed(engine).assign<EngineProperty::hiddenUsages>(std::set<std::string>{"kv.lists"});
        // a2 gets an error and no seeded usage, so get_usage with "all" has to describe an Account
        // with figures and one without in the same answer.
        seed(engine).mutate<EngineProperty::usageErrorsByAccount>([](auto& byAccount) {
            byAccount["a2"] = {{UsageService::r2, CloudflareError::rateLimited(30)}};
        });

        Build running = makeBuild("b2", Build::Status::building);
        running.commitHash = "0123456789abcdef";
        running.startedOn = Date::fromUTC(2026, 1, 1, 0, 0, 5);
        Build failed = makeBuild("b1", Build::Status::failed);
        failed.stoppedOn = Date::fromUTC(2026, 1, 1, 0, 1);
        Worker api = makeWorker(accountID, "api", {});
        api.history = {Activity(running),
                       Activity(Deployment{"d1", Date::fromUTC(2026, 1, 1), Deployment::Source::other("ci"),
                                           "ana@example.com", "Release\n2"}),
                       Activity(failed)};
        // Skipped by its watch paths: a status of its own in every result.
        Build skipped = makeBuild("b9", Build::Status::skipped);
        skipped.stoppedOn = Date::fromUTC(2026, 1, 1, 0, 0, 1);
        Worker docs = makeWorker(accountID, "docs", {});
        docs.history = {Activity(skipped)};
        seedWorkers(*this, accountID, {api, docs, makeWorker(accountID, "cron", {})});
        engine->setMutedWorker(true, std::string(accountID) + "/cron");
        // The first page leads on to c1, and the line there is wrapped in terminal colour codes,
        // so control characters take part in the real results.
        transport->respond("GET", BuildLogFixture::logURL("b1"), logPage(1, 2, true, "c1"));
        transport->respond(
            "GET", BuildLogFixture::logURL("b1", "c1"),
            ScriptedTransport::envelope({{"lines", {{3000, "\x1b[31m[error] failed\x1b[0m"}}}}));
        transport->respond("GET", BuildLogFixture::logURL("b9"), emptyLogPage());
    }
};

TEST(MCPCatalogue, SchemasAndRealResultsPassAJSONSchemaValidator) {
    RealisticFixture f;
    // The checks below pick answers 4, 9 and 10 by position, and the last one expects 13 results.
    // Adding, removing or moving a call means changing those numbers too.
    const std::vector<std::pair<std::string, Json>> calls{
        {"list_accounts", Json::object()},
        {"get_usage", Json::object()},
        {"get_usage", {{"account_id", "all"}}},
        {"get_usage", {{"service", "workers"}}},
        {"get_usage_alerts", Json::object()},
        {"list_workers", Json::object()},
        {"list_workers", {{"account_id", "a2"}}},
        {"list_deployments", {{"worker", "api"}}},
        {"list_deployments", {{"worker", "cron"}}},
        {"list_deployments", {{"worker", "docs"}}},
        {"get_build_log", {{"worker", "docs"}, {"build_id", "b9"}}},
        {"get_build_log", {{"worker", "api"}, {"build_id", "b1"}}},
        {"get_build_log", {{"worker", "api"}, {"build_id", "b1"}, {"level", "error"}}},
    };
    Json document = {{"tools", f.rpc("tools/list")["result"]["tools"]}, {"results", Json::array()}};
    for (const auto& [tool, arguments] : calls) {
        auto [text, value] = f.answer(tool, arguments);
        document["results"].push_back({{"tool", tool}, {"structured", value}});
    }
    // An empty alerts array would fit the schema without testing an alert at all, so the seeded
    // data must produce one. The two checks after it do the same for the skipped status.
    ASSERT_FALSE(document["results"][4]["structured"]["alerts"].empty()) << "an alert is among the results";
    ASSERT_EQ(document["results"][9]["structured"]["history"][0]["status"], "skipped");
    ASSERT_EQ(document["results"][10]["structured"]["build_status"], "skipped");

    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("tolvik-mcp-schemas-" + std::to_string(::getpid()) + ".json");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the validator opens the file.
    std::ofstream(path) << document.dump();
    const std::string script = std::string(TOLVIK_FIXTURES_DIR) + "/../core/mcp/validate_tool_schemas.py";
    const std::string command = "/usr/bin/python3 '" + script + "' '" + path.string() + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // Reads to the end of the output before pclose, since a validator with much to print could
    // block on a full pipe. Lines longer than the buffer arrive in pieces and are joined again.
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pclose(pipe);
    std::filesystem::remove(path);
    EXPECT_EQ(status, 0) << output;
    // Exit status 0 alone could also come from a run that looked at too little, so the counts must
    // match as well.
    EXPECT_NE(output.find("checked 6 tools and 13 results: 0 problems"), std::string::npos) << output;
}

}  // namespace
}  // namespace tolvik::testing
