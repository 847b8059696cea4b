#include "TolvikCore/MCP/MCPEndpoint.h"

#include <exception>
#include <string>
#include <tuple>
#include <utility>

#include "TolvikCore/MCP/MCPHTTPMessage.h"
#include "TolvikCore/MCP/StatelessHTTPTransport.h"
#include "TolvikCore/Support/BuildInfo.h"
#include "TolvikCore/Support/Crypto.h"
#include "TolvikCore/Support/Text.h"

namespace tolvik {

namespace {

constexpr std::string_view serverName = "Tolvik";
constexpr std::string_view unauthorizedMessage =
    "Missing or wrong Bearer token. Copy it again from Tolvik's Settings › Integrations.";

HTTPResponse jsonErrorAnswer(int status, std::string message, HTTPHeaders headers = {}) {
    headers["Content-Type"] = "application/json";
    return HTTPResponse(status, std::move(headers),
                        serializeJSON(OrderedJson{{"error", std::move(message)}}));
}

// The answers to a request for another path and to one without a token that
// counts; written once, as they never change.
const HTTPResponse& notFoundAnswer() {
    static const HTTPResponse answer(404, {{"Content-Type", "text/plain"}}, "Not Found");
    return answer;
}

const HTTPResponse& unauthorizedAnswer() {
    static const HTTPResponse answer =
        jsonErrorAnswer(401, std::string(unauthorizedMessage), {{"WWW-Authenticate", "Bearer"}});
    return answer;
}

// An answer that lives as long as the program, shared without an owner.
SharedBodyResponse sharedAnswer(const HTTPResponse& answer) {
    SharedBodyResponse shared;
    shared.statusCode = answer.status;
    shared.headers = std::shared_ptr<const HTTPHeaders>(std::shared_ptr<void>(), &answer.headers);
    shared.shared = std::shared_ptr<const std::string>(std::shared_ptr<void>(), &answer.body);
    return shared;
}

// Spaces and tabs at both ends; other white space belongs to the token.
std::string_view trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A call's "arguments" text that holds none: absent, null or an object
// without members.
bool isNoArguments(std::optional<std::string_view> arguments) {
    if (!arguments || *arguments == "null") return true;
    if (!arguments->starts_with('{')) return false;
    const auto inside = arguments->substr(1, arguments->size() - 2);
    return inside.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

MCPEndpoint::~MCPEndpoint() {
    if (mcpUses_) mcpUses_->isEndpointGone = true;
    if (raycastUses_) raycastUses_->isEndpointGone = true;
}

std::optional<std::string_view> MCPEndpoint::bearerToken(const HTTPRequest& request) {
    std::optional<std::string_view> value;
    for (const auto& [name, headerValue] : request.headers) {
        if (!equalsIgnoringCase(name, "authorization")) continue;
        if (value) return std::nullopt;
        value = headerValue;
    }
    // A name repeated letter for letter came as one entry, its values joined
    // by ", ": its token holds a space, and no token does.
    return value ? bearerTokenIn(*value) : std::nullopt;
}

std::optional<std::string_view> MCPEndpoint::bearerToken(const HTTPHeaderFields& lines) {
    const auto authorization = findHeaders<1>(lines, {"authorization"});
    if (!authorization || !(*authorization)[0]) return std::nullopt;
    return bearerTokenIn(*(*authorization)[0]);
}

std::optional<std::string_view> MCPEndpoint::bearerTokenIn(std::string_view authorization) {
    // Split once at a space; spaces before the scheme make no piece, and the
    // spaces after the first one stay with the token (trimmed below).
    std::string_view text = authorization;
    const auto schemeStart = text.find_first_not_of(' ');
    if (schemeStart == std::string_view::npos) return std::nullopt;
    text.remove_prefix(schemeStart);
    const auto schemeEnd = text.find(' ');
    if (schemeEnd == std::string_view::npos || schemeEnd + 1 == text.size()) return std::nullopt;
    if (!equalsIgnoringCase(text.substr(0, schemeEnd), "bearer")) return std::nullopt;
    return trimSpacesAndTabs(text.substr(schemeEnd + 1));
}

std::string MCPEndpoint::version() {
    const std::string_view built = buildinfo::version;
    return built.empty() ? "dev" : std::string(built);
}

const std::string& MCPEndpoint::instructions() {
    static const std::string text = join(
        {
            "Tolvik monitors Cloudflare Accounts and reports each Usage against its Quota in the current "
            "Billing Period.",
            "- On a Free Workers plan the Quota is a hard limit: going over it fails requests. On Workers "
            "Paid "
            "it's an included allowance, and usage beyond it is billed (billed_beyond_quota, "
            "overage_unit_price, estimated_overage_cost).",
            "- Billing Periods are daily or monthly and reset at 00:00 UTC; every time is UTC ISO 8601. "
            "Storage is the size kept right now and doesn't reset.",
            "- The Workers plan isn't read from Cloudflare: the user sets it in Tolvik. When plan_source "
            "isn't "
            "\"chosen\", tell the user the Quotas assume that plan.",
            "- Usage is refreshed every 5 minutes or so; fetched_at says when. Values keep their unit "
            "(unit), "
            "unformatted.",
            "- account_id defaults to the Account the user currently shows in Tolvik.",
        },
        "\n");
    return text;
}

std::unique_ptr<MCPServer> MCPEndpoint::makeServer() {
    auto server = std::make_unique<MCPServer>(
        MCPServerInfo{std::string(serverName), version(), std::string(serverName), instructions()});
    server->setListToolsHandler([]() -> const std::string& { return toolsListResult(); });
    server->setCallToolHandler(
        [this](std::string name, Json arguments) { return callTool(std::move(name), std::move(arguments)); });
    return server;
}

Task<HTTPResponse> MCPEndpoint::handle(HTTPRequest request) {
    const std::string requestPath = request.url.path();
    if (requestPath != path) co_return notFoundAnswer();

    // One answer for every way the token can be wrong, so a caller learns
    // nothing about which check failed. The token itself is never logged.
    const auto token = bearerToken(request);
    const auto integration = token ? engine.integrationForToken(*token) : std::nullopt;
    if (!integration) co_return unauthorizedAnswer();
    engine.recordIntegrationUse(*integration);

    // The transport outlives the server: a server that dies first (also when
    // this frame is destroyed mid-request) detaches from a live transport.
    StatelessHTTPTransport transport;
    std::unique_ptr<MCPServer> server = serverFactory ? serverFactory() : makeServer();
    std::optional<std::string> startFailure;
    try {
        server->start(transport);
    } catch (const std::exception& error) {
        startFailure = error.what();
    }
    if (startFailure) co_return jsonErrorAnswer(500, "The MCP server couldn't start: " + *startFailure);

    // Built apart from the co_await: g++ 12 destroys a braced temporary in the
    // awaited call's arguments twice.
    MCPHTTPRequest libraryRequest{std::move(request.method), std::move(request.headers),
                                  std::move(request.body), requestPath};
    MCPHTTPResponse answer = co_await transport.handleRequest(std::move(libraryRequest));
    server->stop();
    co_return HTTPResponse(answer.statusCode, std::move(answer.headers),
                           std::move(answer.body).value_or(Bytes()));
}

// ---- Answers away from the main thread -------------------------------------------------

void MCPEndpoint::publishForQuickAnswers(Executor& executor) {
    if (quickExecutor_) return;
    quickExecutor_ = &executor;
    mcpUses_ = std::make_shared<PendingUses>();
    raycastUses_ = std::make_shared<PendingUses>();
    // Any change may touch what list_workers reads (its Workers, their order,
    // the accounts, mutes, …) or the tokens, so any change drops what was
    // published; but not the last use of an integration, which every request
    // writes and no answer reads.
    for (const EngineProperty property : allEngineProperties) {
        if (property == EngineProperty::lastUsed) continue;
        subscriptions_.push_back(engine.observe(property, [this] { republish(nullptr); }));
    }
    republish(nullptr);
}

std::shared_ptr<const MCPEndpoint::Published> MCPEndpoint::published() const {
    std::lock_guard lock(publishedMutex_);
    return published_;
}

void MCPEndpoint::republish(std::shared_ptr<const std::string> listWorkers) {
    auto fresh = std::make_shared<Published>();
    if (engine.mcpEnabled()) fresh->mcpToken = engine.mcpToken();
    if (engine.raycastEnabled()) fresh->raycastToken = engine.raycastToken();
    fresh->listWorkers = std::move(listWorkers);
    std::lock_guard lock(publishedMutex_);
    published_ = std::move(fresh);
}

CallToolResult MCPEndpoint::listWorkersOfCurrentAccount() {
    if (!quickExecutor_) return listWorkers(Json::object());
    if (auto kept = published()->listWorkers) return CallToolResult::alreadySerialized(std::move(kept));
    // Written and published in one go on the main thread: no change of the
    // engine can come in between.
    auto text = std::make_shared<const std::string>(listWorkers(Json::object()).serialized());
    republish(text);
    return CallToolResult::alreadySerialized(std::move(text));
}

MCPEndpoint::PendingUses& MCPEndpoint::pending(Integration integration) const {
    return integration == Integration::mcp ? *mcpUses_ : *raycastUses_;
}

// A quick answer's use is recorded on the main thread: the first at once, the
// ones that follow within a second together at its end, so a client asking
// again and again does not wake the main thread for every answer. The
// recorded time is never more than a second behind.
void MCPEndpoint::recordUseLater(Integration integration) {
    auto& uses = pending(integration);
    uses.used.store(true);
    if (uses.scheduled.exchange(true)) return;
    quickExecutor_->post(
        [this, uses = integration == Integration::mcp ? mcpUses_ : raycastUses_, integration] {
            if (!uses->isEndpointGone) recordUseNow(integration);
        });
}

void MCPEndpoint::recordUseNow(Integration integration) {
    auto& uses = pending(integration);
    uses.used.store(false);
    engine.recordIntegrationUse(integration);
    quickExecutor_->after(
        1.0, [this, owner = integration == Integration::mcp ? mcpUses_ : raycastUses_, integration] {
            if (!owner->isEndpointGone) settleUses(integration);
        });
}

// Cleared before the look at `used`: a use that comes after the look finds
// nothing scheduled and posts its own recording.
void MCPEndpoint::settleUses(Integration integration) {
    auto& uses = pending(integration);
    uses.scheduled.store(false);
    if (uses.used.load() && !uses.scheduled.exchange(true)) recordUseNow(integration);
}

std::optional<SharedBodyResponse> MCPEndpoint::quickAnswer(const HTTPRequest& request) {
    std::vector<HTTPHeaderField> headers;
    for (const auto& [name, value] : request.headers) headers.push_back({name, value});
    const std::string requestPath = request.url.path();
    return quickAnswer(
        HTTPRequestView{request.method, request.url, requestPath, headers,
                        request.body ? std::optional<std::string_view>(*request.body) : std::nullopt});
}

std::optional<SharedBodyResponse> MCPEndpoint::quickRefusal(const HTTPRequestView& request) const {
    if (!quickExecutor_) return std::nullopt;
    if (request.path != path) return sharedAnswer(notFoundAnswer());
    if (const auto token = bearerToken(request.headers)) {
        const auto state = published();
        if ((state->mcpToken && constantTimeEquals(*token, *state->mcpToken)) ||
            (state->raycastToken && constantTimeEquals(*token, *state->raycastToken)))
            return std::nullopt;
    }
    return sharedAnswer(unauthorizedAnswer());
}

std::optional<SharedBodyResponse> MCPEndpoint::quickAnswer(const HTTPRequestView& request) {
    if (!quickExecutor_ || request.path != path) return std::nullopt;
    const auto token = bearerToken(request.headers);
    if (!token) return std::nullopt;
    const auto state = published();
    std::optional<Integration> integration;
    if (state->mcpToken && constantTimeEquals(*token, *state->mcpToken)) {
        integration = Integration::mcp;
    } else if (state->raycastToken && constantTimeEquals(*token, *state->raycastToken)) {
        integration = Integration::raycast;
    } else {
        return std::nullopt;
    }
    auto message = StatelessHTTPTransport::passingRequest(request);
    if (!message) return std::nullopt;

    std::shared_ptr<const std::string> result;
    if (message->method == "tools/list") {
        // The catalogue lives as long as the program: shared without an owner.
        result = std::shared_ptr<const std::string>(std::shared_ptr<void>(), &toolsListResult());
    } else if (message->method == "tools/call" && message->params) {
        const auto members = plainMembers<2>(*message->params, {"name", "arguments"});
        if (members && (*members)[0] == R"("list_workers")" && isNoArguments((*members)[1]))
            result = state->listWorkers;
    }
    if (!result) return std::nullopt;

    recordUseLater(*integration);
    static const auto answer = StatelessHTTPTransport::resultAnswer({});
    SharedBodyResponse response;
    response.statusCode = answer.statusCode;
    // Alive as long as the program, as the catalogue is.
    response.headers = std::shared_ptr<const HTTPHeaders>(std::shared_ptr<void>(), &answer.headers);
    std::tie(response.before, response.after) = jsonRPCResultFrame(message->id);
    response.shared = std::move(result);
    return response;
}

}  // namespace tolvik
