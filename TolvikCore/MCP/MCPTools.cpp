// The tool catalogue and the dispatcher.

#include <string>
#include <utility>
#include <vector>

#include "TolvikCore/MCP/JSONRPC.h"
#include "TolvikCore/MCP/MCPEndpoint.h"

namespace tolvik {

const std::vector<MCPTool>& MCPEndpoint::tools() {
    static const std::vector<MCPTool> catalogue;
    return catalogue;
}

Task<CallToolResult> MCPEndpoint::callTool(std::string name, Json arguments) {
    (void)arguments;
    throw MCPError::invalidParams("Unknown tool: " + name);
    co_return CallToolResult{};
}

}  // namespace tolvik
