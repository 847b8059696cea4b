#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TolvikCore/Async/Executor.h"
#include "TolvikCore/Async/Task.h"
#include "TolvikCore/Cloudflare/HTTPRequest.h"
#include "TolvikCore/Cloudflare/HTTPResponse.h"
#include "TolvikCore/Engine/EngineFace.h"
#include "TolvikCore/HTTPServer/SharedBodyResponse.h"
#include "TolvikCore/MCP/CallToolResult.h"
#include "TolvikCore/MCP/MCPHTTPMessage.h"
#include "TolvikCore/MCP/MCPServer.h"
#include "TolvikCore/MCP/MCPTool.h"
#include "TolvikCore/MCP/MCPToolError.h"
#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/JsonWriter.h"
#include "TolvikCore/Usage/UsageItem.h"
#include "TolvikCore/Usage/UsageService.h"
#include "TolvikCore/Usage/UsageUnit.h"
#include "TolvikCore/Workers/Activity.h"
#include "TolvikCore/Workers/Worker.h"

namespace tolvik {

// Turns one local HTTP request into one MCP answer. The path and the bearer
// token are checked here; a request that passes records its integration's use
// and gets a server and transport of its own, which end with it. Nothing of a
// request outlives it but that record (and whatever Build Log the called tool
// read into the engine's cache).
//
// Main thread only: `handle` is awaited there, and the tools read the engine
// there. Several requests may be in progress at once; they interleave only
// while one waits (get_build_log reading from Cloudflare). The one exception
// is `quickAnswer`, for any thread: it reads no engine state, only what the
// main thread published (the tokens, and answers that depend on nothing but
// the engine's state, dropped at the engine's next change).
class MCPEndpoint final {
public:
    static constexpr std::string_view path = "/mcp";

    explicit MCPEndpoint(EngineFace& engine) : engine(engine) {}
    ~MCPEndpoint();
    MCPEndpoint(const MCPEndpoint&) = delete;
    MCPEndpoint& operator=(const MCPEndpoint&) = delete;

    // Never throws: every outcome, failures included, is an answer.
    Task<HTTPResponse> handle(HTTPRequest request);

    // The token a request brings: its one "Authorization" header (name in any
    // case) of the form "Bearer <token>" (scheme in any case, spaces around
    // the token ignored); nothing for any other form, and nothing when the
    // request has several Authorization lines, whichever would count. A view
    // into the request's header. The one rule, for a request made whole and
    // for its lines as read.
    static std::optional<std::string_view> bearerToken(const HTTPRequest& request);
    static std::optional<std::string_view> bearerToken(const HTTPHeaderFields& lines);
    // The token in the value of that header.
    static std::optional<std::string_view> bearerTokenIn(std::string_view authorization);

    // A new server with this application's identity and both tool handlers.
    std::unique_ptr<MCPServer> makeServer();
    // Makes each request's server in place of makeServer when set: a test's
    // way to a server that cannot start.
    std::function<std::unique_ptr<MCPServer>()> serverFactory;
    // The build's version; "dev" when the build has none.
    static std::string version();
    // What the server tells an agent about the data behind the tools.
    static const std::string& instructions();

    // The six tools, in the order tools/list announces them. Built once.
    static const std::vector<MCPTool>& tools();
    // The tools/list result of that catalogue, written once.
    static const std::string& toolsListResult();
    // Runs the tool named exactly `name` with the call's arguments (an object,
    // or null when the call has none). A name outside the catalogue throws
    // MCPError (invalid params); a tool's own failure (MCPToolError) is a
    // result marked as an error.
    Task<CallToolResult> callTool(std::string name, Json arguments);

    // ---- Catalogue (each piece built once, on first use) -----------------------------
    static const MCPTool& listAccountsTool();
    static const MCPTool& getUsageTool();
    static const MCPTool& getUsageAlertsTool();
    static const MCPTool& listWorkersTool();
    static const MCPTool& listDeploymentsTool();
    static const MCPTool& getBuildLogTool();
    static const OrderedJson& accountIDProperty();
    static const OrderedJson& workerProperty();
    // The service identifiers in catalogue order.
    static const OrderedJson& serviceEnum();
    static const OrderedJson& billingPeriodSchema();
    static const OrderedJson& usageItemSchema();
    static const OrderedJson& accountUsageSchema();
    static const OrderedJson& alertItemSchema();
    static const OrderedJson& activitySchema();

    // ---- Values of the answers --------------------------------------------------------
    // Tool answers speak snake_case: "durable_objects", "gigabyte_seconds".
    static std::string_view serviceIdentifier(UsageService service);
    static std::string_view unitIdentifier(UsageUnit unit);
    // ISO 8601 in UTC with whole seconds and "Z"; null for no date.
    static OrderedJson dateValue(std::optional<Date> date);
    static void writeDate(JsonWriter& out, std::optional<Date> date);
    static std::string dateText(Date date);
    // "durableObjects.rowsRead" -> "durable_objects.rowsRead"; an id without a
    // known service stays as it is.
    static std::string mcpUsageID(std::string_view usageID);
    static std::string mcpUsageID(const UsageItem& item);
    static void appendMCPUsageID(std::string& text, const UsageItem& item);
    // The answers' values are written straight to text: the large answers
    // (every Worker, every Usage) would spend most of their time in a tree.
    // An item's object as compact JSON text; its members alone, for objects
    // that add their own.
    static std::string usageItemValue(const UsageItem& item);
    static void writeUsageItemMembers(JsonWriter& out, const UsageItem& item);
    // "kv.writes 520 / 1000 (52%), resets 2026-01-02T00:00:00Z".
    static std::string usageLine(const UsageItem& item);
    static void appendUsageLine(std::string& line, const UsageItem& item);
    // Whole numbers below 1e15 without fraction or exponent; others in the
    // shortest text that reads back as the same double.
    static std::string numberText(double number);
    static void appendNumberText(std::string& text, double number);
    static std::string activityValue(const Activity& activity);
    static void writeActivity(JsonWriter& out, const Activity& activity);
    static std::string activityLine(const Activity& activity);
    static void appendActivityLine(std::string& line, const Activity& activity);

    // ---- Tools --------------------------------------------------------------------------
    // Arguments are the call's object (null counts as empty); an argument
    // counts only as a JSON string. All but getBuildLog answer from the
    // engine's state at once and change nothing. Failures are MCPToolError.
    CallToolResult listAccounts(const Json& arguments) const;
    CallToolResult getUsage(const Json& arguments) const;
    CallToolResult getUsageAlerts(const Json& arguments) const;
    CallToolResult listWorkers(const Json& arguments) const;
    CallToolResult listDeployments(const Json& arguments) const;
    // Reads from Cloudflare (through the engine's cache and request budget).
    Task<CallToolResult> getBuildLog(Json arguments);

    // "account_id", else the account shown in Tolvik.
    Account resolveAccount(const Json& arguments) const;
    // "worker" among the account's Workers, matched exactly.
    Worker resolveWorker(const Json& arguments, const Account& account) const;
    // get_usage's "service" and "metric": the raw usage ids to keep, or
    // nothing for every shown item.
    std::optional<std::set<std::string>> usageFilter(const Json& arguments) const;

    // ---- Answers away from the main thread ---------------------------------------------
    // Main thread: from now on publishes what quickAnswer needs and follows
    // the engine's changes; `executor` records, on the main thread, the
    // integration use of what quickAnswer answered.
    void publishForQuickAnswers(Executor& executor);
    // Any thread: the very answer `handle` would give to a request that needs
    // nothing but what was published — tools/list, and list_workers without
    // arguments once its answer is known for the engine's current state;
    // nothing for every other request (and for one whose body is not of the
    // plain shape JSONRPCMessage::readPlain reads, or that brings a header the
    // checks read in two spellings), which `handle` answers.
    std::optional<SharedBodyResponse> quickAnswer(const HTTPRequestView& request);
    // The same for a request made whole.
    std::optional<SharedBodyResponse> quickAnswer(const HTTPRequest& request);
    // Any thread: the very answer `handle` gives to a request it refuses
    // before anything but the path and the token is read (another path, no
    // token, several Authorization lines or a token that does not count),
    // judged by the published tokens; nothing for a request whose token
    // counts. Such a request needs neither the main thread nor its header
    // table made.
    std::optional<SharedBodyResponse> quickRefusal(const HTTPRequestView& request) const;

    EngineFace& engine;

private:
    // What the main thread published; replaced whole, never changed.
    struct Published {
        std::optional<std::string> mcpToken;
        std::optional<std::string> raycastToken;
        // list_workers' result without arguments, while the engine has not
        // changed since it was written.
        std::shared_ptr<const std::string> listWorkers;
    };
    // Quick answers' uses of one integration, shared with the recordings
    // posted to the main thread, which may outlive the endpoint.
    struct PendingUses {
        // A use not recorded yet.
        std::atomic<bool> used{false};
        // A recording is posted or was made less than a second ago.
        std::atomic<bool> scheduled{false};
        bool isEndpointGone = false;  // main thread
    };

    std::shared_ptr<const Published> published() const;
    void republish(std::shared_ptr<const std::string> listWorkers);
    void recordUseLater(Integration integration);
    void recordUseNow(Integration integration);
    void settleUses(Integration integration);
    PendingUses& pending(Integration integration) const;
    // list_workers without arguments: the published result, else one written
    // now and published.
    CallToolResult listWorkersOfCurrentAccount();

    Executor* quickExecutor_ = nullptr;
    mutable std::mutex publishedMutex_;
    std::shared_ptr<const Published> published_;
    std::shared_ptr<PendingUses> mcpUses_;
    std::shared_ptr<PendingUses> raycastUses_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace tolvik
