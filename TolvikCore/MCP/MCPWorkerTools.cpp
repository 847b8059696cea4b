// list_workers and list_deployments, with the Worker resolution they share
// with get_build_log.

#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/MCP/MCPEndpoint.h"
#include "TolvikCore/MCP/MCPToolArguments.h"
#include "TolvikCore/Support/Text.h"

namespace tolvik {

namespace {

constexpr const char* noHistory = "no Deployments or Builds";

}  // namespace

Worker MCPEndpoint::resolveWorker(const Json& arguments, const Account& account) const {
    auto name = stringArgument(arguments, "worker");
    if (!name)
        throw MCPToolError(
            R"(Name the Worker with worker, e.g. {"worker": "api"}; list_workers lists them.)");
    const auto workers = engine.workers(account.id);
    std::vector<std::string> names;
    for (const auto& worker : workers) {
        if (worker.name == *name) return worker;
        names.push_back(worker.name);
    }
    const std::string known =
        names.empty() ? "it has no Workers Tolvik knows of" : "its Workers: " + join(names, ", ");
    throw MCPToolError(account.name + " (" + account.id + ") has no Worker " + inQuotes(*name) + "; " +
                       known + ".");
}

CallToolResult MCPEndpoint::listWorkers(const Json& arguments) const {
    const Account account = resolveAccount(arguments);
    const auto workers = engine.workers(account.id);

    OrderedJson objects = OrderedJson::array();
    std::vector<std::string> lines{account.name + " (" + account.id + "): " + std::to_string(workers.size()) +
                                   " Workers"};
    for (const auto& worker : workers) {
        const auto latest = worker.latest();
        OrderedJson object = OrderedJson::object();
        object["name"] = worker.name;
        object["last_activity_at"] = dateValue(worker.lastActivityAt());
        object["latest"] = latest ? activityValue(*latest) : OrderedJson(nullptr);
        object["has_build_in_progress"] = worker.hasBuildInProgress();
        object["muted"] = engine.isWorkerMuted(worker);
        object["dashboard_url"] = worker.dashboardURL().string();
        objects.push_back(std::move(object));
        lines.push_back(worker.name + ": " + (latest ? activityLine(*latest) : noHistory));
    }
    return CallToolResult::success(join(lines, "\n"),
                                   OrderedJson{{"account_id", account.id}, {"workers", std::move(objects)}});
}

CallToolResult MCPEndpoint::listDeployments(const Json& arguments) const {
    const Account account = resolveAccount(arguments);
    const Worker worker = resolveWorker(arguments, account);

    OrderedJson history = OrderedJson::array();
    std::vector<std::string> lines{worker.name + " in " + account.name + " (" + account.id +
                                   "), newest first:"};
    for (const auto& activity : worker.history) {
        history.push_back(activityValue(activity));
        lines.push_back(activityLine(activity));
    }
    if (worker.history.empty()) lines.emplace_back(noHistory);
    return CallToolResult::success(
        join(lines, "\n"),
        OrderedJson{{"account_id", account.id}, {"worker", worker.name}, {"history", std::move(history)}});
}

}  // namespace tolvik
