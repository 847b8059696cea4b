// Requests of local agents to the MCP endpoint: the body goes through the
// stateless transport's checks and the server's methods to a tool handler
// that, like the real tools, reads the arguments it is given. Every outcome
// must be an HTTP answer.

#include <array>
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

// The plain reader, which answers the common request without a document,
// must give what the document reader gives wherever it gives anything: the
// message whole, or (read without building its params) the params' text and
// the members the quick answers look up in it.
void plainReadingAgrees(std::string_view body) {
    using namespace tolvik;
    const auto plain = JSONRPCMessage::readPlain(body);
    if (!plain) {
        fuzz::require(!JSONRPCMessage::parsePlain(body), "the plain reader takes what it does not read");
        return;
    }
    const auto document = JSONRPCMessage::parseDocument(body);
    fuzz::require(document && document->kind == plain->kind && document->method == plain->method &&
                      document->id == plain->id && document->id.type() == plain->id.type(),
                  "a plain reading is the document's message");
    const Json params = plain->params ? Json::parse(*plain->params) : Json(nullptr);
    fuzz::require(params == document->params, "the plain params' text is the document's params");
    if (const auto whole = JSONRPCMessage::parsePlain(body)) {
        fuzz::require(whole->params == document->params && whole->params.dump() == document->params.dump() &&
                          whole->id == document->id && whole->method == document->method,
                      "the plain message is the document's");
    }
    if (!plain->params) return;
    constexpr std::array<std::string_view, 2> names{"name", "arguments"};
    const auto members = plainMembers<2>(*plain->params, names);
    if (!members) return;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto found = params.find(names[i]);
        fuzz::require((*members)[i].has_value() == (found != params.end()), "a member found as the document has it");
        if ((*members)[i]) fuzz::require(Json::parse(*(*members)[i]) == *found, "a member's text is its value");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvik;
    plainReadingAgrees(fuzz::text(data, size));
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
