#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Async/Task.h"
#include "TolvikCore/MCP/CallToolResult.h"
#include "TolvikCore/MCP/JSONRPC.h"
#include "TolvikCore/MCP/MCPTool.h"
#include "TolvikCore/Support/Json.h"

namespace tolvik {

class StatelessHTTPTransport;

// Who the server says it is in its initialize answer.
struct MCPServerInfo {
    std::string name;
    std::string version;
    std::string title;
    std::string instructions;
};

// An MCP server that offers tools. It is not strict: every request is
// answered whether or not an initialize came first, so a stateless transport
// can give each HTTP request a server of its own.
//
// Main thread only. Handlers run on the thread that awaits `handle` and may
// suspend (a tool that reads the network); the server keeps nothing between
// requests but its handlers.
class MCPServer {
public:
    // The tools/list result as compact JSON text ({"tools": [...]}, see
    // toolsListResult), kept by the handler's owner: the catalogue does not
    // change, so it is written once rather than at every request.
    using ListToolsHandler = std::function<const std::string&()>;
    // Takes the tool name and the call's "arguments" (an object, or null when
    // the call has none). Throws MCPError to answer with a protocol error; any
    // other exception fails the request as a whole.
    using CallToolHandler = std::function<Task<CallToolResult>(std::string name, Json arguments)>;

    explicit MCPServer(MCPServerInfo info) : info_(std::move(info)) {}
    MCPServer(const MCPServer&) = delete;
    MCPServer& operator=(const MCPServer&) = delete;
    ~MCPServer();

    const MCPServerInfo& info() const { return info_; }

    void setListToolsHandler(ListToolsHandler handler) { listTools_ = std::move(handler); }
    void setCallToolHandler(CallToolHandler handler) { callTool_ = std::move(handler); }
    // {"tools": {"listChanged": false}} once a tools handler is registered; the
    // tool list never changes while a server lives.
    OrderedJson capabilities() const;

    // Hands the transport's messages to this server. Throws std::logic_error
    // when this server already runs or the transport serves another server.
    void start(StatelessHTTPTransport& transport);
    // Detaches from the transport; nothing when not running.
    void stop();
    bool isRunning() const { return transport_ != nullptr; }

    // The answer to a request (a result or a JSON-RPC error); nothing for a
    // notification or a response. initialize, ping, tools/list and tools/call
    // are served; any other method is answered "Method not found". Rethrows
    // what a handler throws other than MCPError. The answer is compact JSON text.
    Task<std::optional<std::string>> handle(JSONRPCMessage message);

    // {"tools": [each tool's json()]}: one page with every tool, the list
    // being short.
    static std::string toolsListResult(const std::vector<MCPTool>& tools);

    // The protocol versions this server speaks, oldest first.
    static const std::vector<std::string>& supportedProtocolVersions();
    // The client's version when this server speaks it, else the newest one.
    static std::string negotiatedProtocolVersion(const Json& requested);

private:
    // The result's compact JSON text.
    Task<std::string> result(JSONRPCMessage request);
    OrderedJson initializeResult(const Json& params) const;

    MCPServerInfo info_;
    ListToolsHandler listTools_;
    CallToolHandler callTool_;
    StatelessHTTPTransport* transport_ = nullptr;
};

}  // namespace tolvik
