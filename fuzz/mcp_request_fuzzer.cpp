// Requests of local agents to the MCP endpoint: the body goes through the
// stateless transport's checks and the server's methods to a tool handler
// that, like the real tools, reads the arguments it is given. Every outcome
// must be an HTTP answer.

#include <string>
#include <vector>

#include "TolvikCore/Async/ManualExecutor.h"
#include "TolvikCore/Async/StartedTask.h"
#include "TolvikCore/MCP/MCPServer.h"
#include "TolvikCore/MCP/StatelessHTTPTransport.h"
#include "fuzz/FuzzSupport.h"

namespace {

tolvik::Task<tolvik::CallToolResult> readArguments(std::string name, tolvik::Json arguments) {
    tolvik::Json copy = arguments;
    co_return tolvik::CallToolResult::success(name + " " + copy.dump(), tolvik::OrderedJson(copy));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvik;
    ManualExecutor executor;
    StatelessHTTPTransport transport;
    MCPServer server{MCPServerInfo{"Fuzz", "1.0", "Fuzz", ""}};
    server.setListToolsHandler([]() -> const std::string& {
        static const std::string none = MCPServer::toolsListResult({});
        return none;
    });
    server.setCallToolHandler([](std::string name, Json arguments) {
        return readArguments(std::move(name), std::move(arguments));
    });
    server.start(transport);

    MCPHTTPRequest request{"POST",
                           {{"Content-Type", "application/json"},
                            {"Accept", "application/json, text/event-stream"},
                            {"Host", "127.0.0.1:47823"}},
                           Bytes(fuzz::text(data, size)),
                           "/mcp"};
    auto response = runToCompletion(executor, transport.handleRequest(std::move(request)));
    fuzz::require(response.statusCode >= 200 && response.statusCode < 600, "an HTTP status");
    return 0;
}
