// list_workers and list_deployments, with the Worker resolution they share
// with get_build_log.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/MCP/MCPEndpoint.h"
#include "TolvikCore/MCP/MCPToolArguments.h"
#include "TolvikCore/Support/EndpointOverride.h"
#include "TolvikCore/Support/Text.h"

namespace tolvik {

namespace {

// Shared by both tools, so a Worker without history reads the same in either text.
constexpr const char* noHistory = "no Deployments or Builds";

}  // namespace

// Finds the Worker by exact, case-sensitive name within one Account and returns a copy. Both
// failures throw MCPToolError, which callTool turns into a failed result, so the messages tell the
// client how to correct the call.
Worker MCPEndpoint::resolveWorker(const Json& arguments, const Account& account) const {
    auto name = stringArgument(arguments, "worker");
    if (!name)
        throw MCPToolError(
            R"(Name the Worker with worker, e.g. {"worker": "api"}; list_workers lists them.)");
    const auto workers = engine.workers(account.id);
    std::vector<std::string> names;
    // Names are gathered in the same pass, so the list is complete only when nothing matched,
    // which is when it is needed. With api and web known, the message ends "its Workers: api,
    // web."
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
    // Read in place: nothing below can change the engine's Workers.
    const auto workers = engine.workersInOrder(account.id);
    const Url dashboardBase = dashboardBaseURL();
    // A Worker listed here belongs to the account; its own id decides all the same.
    std::optional<Url> servicesPage;
    std::string servicesPageAccount;

    std::string structured;
    // Estimates that save reallocations, not limits: ten Workers reserve 5184 bytes here and 1024
    // for the text below.
    structured.reserve(512 * workers.size() + 64);
    JsonWriter out(structured, JsonWriter::InvalidUTF8::replace);
    out.beginObject();
    out.key("account_id");
    out.string(account.id);
    out.key("workers");
    out.beginArray();
    std::string text;
    text.reserve(96 * workers.size() + 64);
    text += account.name;
    text += " (";
    text += account.id;
    text += "): ";
    text += std::to_string(workers.size());
    text += " Workers";
    for (const Worker* worker : workers) {
        // history is newest first, so its front is the latest entry. The pointer stays null for a
        // Worker without history, and both the JSON and the text check it.
        const Activity* latest = worker->history.empty() ? nullptr : &worker->history.front();
        out.beginObject();
        out.key("name");
        out.string(worker->name);
        out.key("last_activity_at");
        writeDate(out, worker->lastActivityAt());
        out.key("latest");
        if (latest) {
            writeActivity(out, *latest);
        } else {
            out.null();
        }
        out.key("has_build_in_progress");
        out.boolean(worker->hasBuildInProgress());
        out.key("muted");
        out.boolean(engine.isWorkerOrItsAccountMuted(*worker));
        out.key("dashboard_url");
        // The page address is rebuilt only when the Account differs from the previous Worker's, so
        // a list from one Account builds it once.
        if (!servicesPage || worker->accountID != servicesPageAccount) {
            servicesPageAccount = worker->accountID;
            servicesPage = Worker::servicesPage(dashboardBase, servicesPageAccount);
        }
        out.string(worker->dashboardURL(*servicesPage).string());
        out.endObject();
        // The break goes before each Worker, so the text has no trailing newline, and an Account
        // without Workers gives just the heading with "0 Workers".
        text += '\n';
        text += worker->name;
        text += ": ";
        if (latest) {
            appendActivityLine(text, *latest);
        } else {
            text += noHistory;
        }
    }
    out.endArray();
    out.endObject();
    return CallToolResult::written(std::move(text), std::move(structured));
}

CallToolResult MCPEndpoint::listDeployments(const Json& arguments) const {
    const Account account = resolveAccount(arguments);
    // Comes after the Account because the name is looked up within it; the same name may exist in
    // another Account.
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
    // Writes the whole history into both forms. Nothing here cuts it, so the limit of 10 in the
    // tool's description must already hold for worker.history.
    for (const auto& activity : worker.history) {
        writeActivity(out, activity);
        lines.push_back(activityLine(activity));
    }
    out.endArray();
    out.endObject();
    // The text says so in words under its heading, while the JSON has an empty history array.
    if (worker.history.empty()) lines.emplace_back(noHistory);
    return CallToolResult::written(join(lines, "\n"), std::move(structured));
}

}  // namespace tolvik
