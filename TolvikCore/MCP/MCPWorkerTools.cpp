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

    std::string structured;
    structured.reserve(512 * workers.size() + 64);
    JsonWriter out(structured, JsonWriter::InvalidUTF8::replace);
    out.beginObject();
    out.key("account_id");
    out.string(account.id);
    out.key("workers");
    out.beginArray();
    std::string text = account.name + " (" + account.id + "): " + std::to_string(workers.size()) + " Workers";
    for (const auto& worker : workers) {
        const auto latest = worker.latest();
        out.beginObject();
        out.key("name");
        out.string(worker.name);
        out.key("last_activity_at");
        writeDate(out, worker.lastActivityAt());
        out.key("latest");
        if (latest) {
            writeActivity(out, *latest);
        } else {
            out.null();
        }
        out.key("has_build_in_progress");
        out.boolean(worker.hasBuildInProgress());
        out.key("muted");
        out.boolean(engine.isWorkerMuted(worker));
        out.key("dashboard_url");
        out.string(worker.dashboardURL().string());
        out.endObject();
        text += '\n';
        text += worker.name;
        text += ": ";
        text += latest ? activityLine(*latest) : noHistory;
    }
    out.endArray();
    out.endObject();
    return CallToolResult::written(std::move(text), std::move(structured));
}

CallToolResult MCPEndpoint::listDeployments(const Json& arguments) const {
    const Account account = resolveAccount(arguments);
    const Worker worker = resolveWorker(arguments, account);

    std::string structured;
    JsonWriter out(structured, JsonWriter::InvalidUTF8::replace);
    out.beginObject();
    out.key("account_id");
    out.string(account.id);
    out.key("worker");
    out.string(worker.name);
    out.key("history");
    out.beginArray();
    std::vector<std::string> lines{worker.name + " in " + account.name + " (" + account.id +
                                   "), newest first:"};
    for (const auto& activity : worker.history) {
        writeActivity(out, activity);
        lines.push_back(activityLine(activity));
    }
    out.endArray();
    out.endObject();
    if (worker.history.empty()) lines.emplace_back(noHistory);
    return CallToolResult::written(join(lines, "\n"), std::move(structured));
}

}  // namespace tolvik
