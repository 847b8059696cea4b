// get_build_log: one Build's log, page by page, optionally only its error or
// warning lines.

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/Async/Cancellation.h"
#include "TolvikCore/MCP/MCPBuildLogCursor.h"
#include "TolvikCore/MCP/MCPEndpoint.h"
#include "TolvikCore/MCP/MCPToolArguments.h"
#include "TolvikCore/Support/Text.h"

namespace tolvik {

namespace {

// A line without a level gives JSON null. Each level other than error comes out as "warning", so a
// new Level needs its own case here.
OrderedJson levelValue(std::optional<BuildLogLine::Level> level) {
    if (!level) return nullptr;
    return *level == BuildLogLine::Level::error ? "error" : "warning";
}

// What the agent reads when the log cannot be read.
std::string readFailureMessage(const CloudflareError& error, const std::string& buildID,
                               std::optional<Date> retryAt) {
    // The status is looked at only for an API error; a 404 then means the log is gone and not that
    // the read went wrong.
    if (error.is(CloudflareError::Kind::api) && error.status() == 404)
        return "Cloudflare has no Build Log for Build " + buildID + " (anymore).";
    if (error.is(CloudflareError::Kind::rateLimited)) {
        std::string message =
            "Cloudflare's rate limit for this User is reached, so the Build Log can't be read now.";
        return message + (retryAt ? " Try again at " + MCPEndpoint::dateText(*retryAt) + "."
                                  : std::string(" Try again in a few minutes."));
    }
    return "The Build Log couldn't be read: " + error.description();
}

}  // namespace

// The arguments are taken by value because the coroutine may be suspended while the log is read,
// and a reference could outlive its caller's object. Account, Worker and Build are copies for the
// same reason. All arguments are checked before the co_await, so a wrong one costs no request.
Task<CallToolResult> MCPEndpoint::getBuildLog(Json arguments) {
    const Account account = resolveAccount(arguments);
    const Worker worker = resolveWorker(arguments, account);

    const auto buildID = stringArgument(arguments, "build_id");
    std::optional<Build> build;
    std::vector<std::string> buildIDs;
    for (const auto& activity : worker.history) {
        const Build* candidate = activity.build();
        if (!candidate) continue;
        // An absent build_id equals no id, so it ends in the same error as an unknown one, with
        // empty quotes. The ids are gathered along the way for that message.
        if (!build && buildID == candidate->id) build = *candidate;
        buildIDs.push_back(candidate->id);
    }
    if (!build) {
        const std::string known = buildIDs.empty() ? "it has no Builds Tolvik knows of"
                                                   : "its latest Builds: " + join(buildIDs, ", ");
        throw MCPToolError(worker.name + " has no Build " + inQuotes(buildID.value_or("")) + "; " + known +
                           ".");
    }

    std::optional<BuildLogLine::Level> filter;
    if (auto level = stringArgument(arguments, "level")) {
        if (*level == "error")
            filter = BuildLogLine::Level::error;
        else if (*level == "warning")
            filter = BuildLogLine::Level::warning;
        else
            throw MCPToolError("There's no level " + inQuotes(*level) + ". Levels: error, warning.");
    }

    // A cursor is ours and this Build's, or nothing: text of any other form,
    // or another Build's cursor, never reaches a request.
    std::optional<BuildLogPosition> from;
    if (auto cursor = stringArgument(arguments, "cursor")) {
        from = MCPBuildLogCursor::decode(*cursor, build->id);
        if (!from)
            throw MCPToolError("There's no cursor " + inQuotes(*cursor) +
                               ": pass the cursor a previous call returned, or none to read from the start.");
    }

    EngineFace::BuildLogRead read;
    std::optional<CloudflareError> failure;
    // Failures are only stored here, and one place below turns them into the agent's message.
    // Cancellation has its own handler ahead of the general one, so it passes on to the caller and
    // isn't reported as a failed read.
    try {
        read = co_await engine.readBuildLogFrom(*build, account.id, from);
    } catch (const CloudflareError& error) {
        failure = error;
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        failure = CloudflareError::transport(error.what());
    }
    if (failure) {
        std::optional<Date> retryAt;
        if (failure->is(CloudflareError::Kind::rateLimited)) {
            // A wait given with the error counts from now: two minutes at 10:00 gives 10:02.
            // Without one, the engine's next request date for the account is used.
            retryAt = failure->retryAfter() ? std::optional(engine.now() + *failure->retryAfter())
                                            : engine.nextRequestDate(account.id);
        }
        throw MCPToolError(readFailureMessage(*failure, build->id, retryAt));
    }

    // The position comes from the read itself and not from the lines kept below, so a page where
    // the filter keeps nothing still moves the agent forward.
    const auto cursor = MCPBuildLogCursor::encode(build->id, read.position());
    const std::string status(caseName(build->status));
    OrderedJson lines = OrderedJson::array();
    std::vector<std::string> summary{"Build " + build->id + " of " + worker.name + ", " + status + ":"};
    for (const auto& line : read.lines) {
        const auto level = line.level();
        // A line without a level never equals a set filter, so plain lines are left out as soon as
        // a level is asked for.
        if (filter && level != filter) continue;
        lines.push_back(
            OrderedJson{{"date", dateValue(line.date)}, {"text", line.text}, {"level", levelValue(level)}});
        summary.push_back(line.text);
    }
    // The hint also appears when no further page is known but the log isn't complete yet. At the
    // very start of the log encode gives no cursor, and the text then says null.
    if (read.hasMore || !read.isComplete)
        summary.push_back("(more may follow: call again with cursor " + cursor.value_or("null") + ")");

    OrderedJson result = OrderedJson::object();
    result["account_id"] = account.id;
    result["worker"] = worker.name;
    result["build_id"] = build->id;
    result["build_status"] = status;
    result["lines"] = std::move(lines);
    // The key stays in the result without a cursor too, with an explicit null.
    result["cursor"] = cursor ? OrderedJson(*cursor) : OrderedJson(nullptr);
    result["has_more"] = read.hasMore;
    result["is_complete"] = read.isComplete;
    co_return CallToolResult::success(join(summary, "\n"), std::move(result));
}

}  // namespace tolvik
