/*
 * Speaks the MCP side of one connection: JSON-RPC messages come in from a transport, and compact
 * JSON text goes back. start gives the transport a callback into handle, which drops everything
 * but requests, lets result choose the answer by method name, and wraps that text with the
 * request's id. An MCPError thrown on that path becomes a JSON-RPC error answer, while other
 * exceptions pass on to whoever awaits. The transport is held by bare pointer, so it must outlive
 * the server or be detached with stop first.
 */
#include "TolvikCore/MCP/MCPServer.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "TolvikCore/MCP/StatelessHTTPTransport.h"

namespace tolvik {

namespace {

// The params of a request as an object, taken out of it: absent params count
// as none.
Json takeParamsObject(Json& params) {
    if (params.is_null()) return Json::object();
    // JSON-RPC also allows params as an array of positional values; that form is refused here,
    // since tools/call looks its params up by name.
    if (!params.is_object()) throw MCPError::invalidParams("params must be an object");
    return std::move(params);
}

}  // namespace

MCPServer::~MCPServer() {
    // The callback given to the transport holds this server's address, so it has to be withdrawn
    // before the members go.
    stop();
}

OrderedJson MCPServer::capabilities() const {
    OrderedJson capabilities = OrderedJson::object();
    // With neither handler set the object stays empty, and result answers both tools methods as
    // not found.
    if (listTools_ || callTool_) capabilities["tools"] = OrderedJson{{"listChanged", false}};
    return capabilities;
}

void MCPServer::start(StatelessHTTPTransport& transport) {
    if (transport_) throw std::logic_error("the server is already running");
    // Connected before transport_ is set: if connect throws, the server does not count as running,
    // and a later stop leaves the transport alone.
    transport.connect([this](JSONRPCMessage message) { return handle(std::move(message)); });
    transport_ = &transport;
}

void MCPServer::stop() {
    if (!transport_) return;
    transport_->disconnect();
    transport_ = nullptr;
}

const std::vector<std::string>& MCPServer::supportedProtocolVersions() {
    static const std::vector<std::string> versions{"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};
    return versions;
}

std::string MCPServer::negotiatedProtocolVersion(const Json& requested) {
    const auto& versions = supportedProtocolVersions();
    if (requested.is_string()) {
        for (const auto& version : versions) {
            // Matched as exact text: "2025-03-26" comes back as it is, while "2025-01-01", or a
            // value that is no string, falls through to "2025-11-25".
            if (requested.get_ref<const std::string&>() == version) return version;
        }
    }
    // Relies on the list's order: a newer version must be added at the end.
    return versions.back();
}

OrderedJson MCPServer::initializeResult(const Json& params) const {
    Json requested;
    if (params.is_object() && params.contains("protocolVersion")) requested = params.at("protocolVersion");

    OrderedJson serverInfo = OrderedJson::object();
    serverInfo["name"] = info_.name;
    serverInfo["title"] = info_.title;
    serverInfo["version"] = info_.version;

    OrderedJson result = OrderedJson::object();
    result["protocolVersion"] = negotiatedProtocolVersion(requested);
    result["capabilities"] = capabilities();
    result["serverInfo"] = std::move(serverInfo);
    if (!info_.instructions.empty()) result["instructions"] = info_.instructions;
    return result;
}

std::string MCPServer::toolsListResult(const std::vector<MCPTool>& tools) {
    OrderedJson list = OrderedJson::array();
    for (const auto& tool : tools) list.push_back(tool.json());
    return serializeJSON(OrderedJson{{"tools", std::move(list)}});
}

Task<std::string> MCPServer::result(JSONRPCMessage request) {
    // The reference stays good across the co_await below, because request lives in the coroutine's
    // own frame and only its params are moved from.
    const std::string& method = request.method;
    if (method == "initialize") co_return serializeJSON(initializeResult(request.params));
    if (method == "ping") co_return "{}";
    if (method == "tools/list" && listTools_) co_return listTools_();
    if (method == "tools/call" && callTool_) {
        Json params = takeParamsObject(request.params);
        auto name = params.find("name");
        if (name == params.end() || !name->is_string()) throw MCPError::invalidParams("Missing tool name");
        std::string toolName = std::move(name->get_ref<std::string&>());
        Json arguments;
        auto given = params.find("arguments");
        if (given != params.end() && !given->is_null()) {
            if (!given->is_object()) throw MCPError::invalidParams("arguments must be an object");
            arguments = std::move(*given);
        }
        CallToolResult called = co_await callTool_(std::move(toolName), std::move(arguments));
        co_return called.serialized();
    }
    throw MCPError::methodNotFound(method);
}

Task<std::optional<std::string>> MCPServer::handle(JSONRPCMessage message) {
    if (message.kind != JSONRPCMessage::Kind::request) co_return std::nullopt;
    // Taken out before the message is moved on, since both the result and the error answer need
    // it.
    const Json id = std::move(message.id);
    std::optional<MCPError> failure;
    try {
        const std::string answer = co_await result(std::move(message));
        co_return jsonRPCResultText(id, answer);
    } catch (const MCPError& error) {
        failure = error;
    }
    co_return serializeJSON(jsonRPCError(id, failure->code(), failure->message()));
}

}  // namespace tolvik
