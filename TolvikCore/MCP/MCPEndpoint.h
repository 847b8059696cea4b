#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TolvikCore/Async/Task.h"
#include "TolvikCore/Cloudflare/HTTPRequest.h"
#include "TolvikCore/Cloudflare/HTTPResponse.h"
#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/MCP/CallToolResult.h"
#include "TolvikCore/MCP/MCPServer.h"
#include "TolvikCore/MCP/MCPTool.h"
#include "TolvikCore/Support/Json.h"

namespace tolvik {

// Turns one local HTTP request into one MCP answer. The path and the bearer
// token are checked here; a request that passes records its integration's use
// and gets a server and transport of its own, which end with it. Nothing of a
// request outlives it but that record (and whatever Build Log the called tool
// read into the engine's cache).
//
// Main thread only: `handle` is awaited there, and the tools read the engine
// there. Several requests may be in progress at once; they interleave only
// while one waits (get_build_log reading from Cloudflare).
class MCPEndpoint final {
public:
    static constexpr std::string_view path = "/mcp";

    explicit MCPEndpoint(MonitorEngine& engine) : engine(engine) {}
    MCPEndpoint(const MCPEndpoint&) = delete;
    MCPEndpoint& operator=(const MCPEndpoint&) = delete;

    // Never throws: every outcome, failures included, is an answer.
    Task<HTTPResponse> handle(HTTPRequest request);

    // The token of the first "Authorization" header (name in any case) of the
    // form "Bearer <token>" (scheme in any case, spaces around the token
    // ignored); nothing for any other form.
    static std::optional<std::string> bearerToken(const HTTPRequest& request);

    // A new server with this application's identity and both tool handlers.
    std::unique_ptr<MCPServer> makeServer();
    // The build's version; "dev" when the build has none.
    static std::string version();
    // What the server tells an agent about the data behind the tools.
    static const std::string& instructions();

    // The six tools, in the order tools/list announces them. Built once.
    static const std::vector<MCPTool>& tools();
    // Runs the tool named exactly `name` with the call's arguments (an object,
    // or null when the call has none). A name outside the catalogue throws
    // MCPError (invalid params); a tool's own failure is a result marked as an
    // error.
    Task<CallToolResult> callTool(std::string name, Json arguments);

    MonitorEngine& engine;
};

}  // namespace tolvik
