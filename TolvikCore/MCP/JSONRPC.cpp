#include "TolvikCore/MCP/JSONRPC.h"

#include <utility>

namespace tolvik {

namespace {

bool isValidRequestID(const Json& id) {
    return id.is_string() || id.is_number_integer();
}

}  // namespace

MCPError MCPError::parseError(std::string_view detail) {
    return MCPError(JSONRPCErrorCode::parseError, "Parse error: " + std::string(detail));
}
MCPError MCPError::invalidRequest(std::string_view detail) {
    return MCPError(JSONRPCErrorCode::invalidRequest, "Invalid Request: " + std::string(detail));
}
MCPError MCPError::methodNotFound(std::string_view detail) {
    return MCPError(JSONRPCErrorCode::methodNotFound, "Method not found: " + std::string(detail));
}
MCPError MCPError::invalidParams(std::string_view detail) {
    return MCPError(JSONRPCErrorCode::invalidParams, "Invalid params: " + std::string(detail));
}
MCPError MCPError::internalError(std::string_view detail) {
    return MCPError(JSONRPCErrorCode::internalError, "Internal error: " + std::string(detail));
}

std::optional<JSONRPCMessage> JSONRPCMessage::parse(std::string_view body) {
    // The parser keeps its own stack, so a deeply nested body cannot exhaust
    // ours; invalid UTF-8 is a parse error like any other.
    Json json = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;

    JSONRPCMessage message;
    auto method = json.find("method");
    auto id = json.find("id");
    if (method != json.end()) {
        if (!method->is_string()) return std::nullopt;
        message.method = method->get<std::string>();
        auto params = json.find("params");
        if (params != json.end()) message.params = std::move(*params);
        if (id == json.end()) {
            message.kind = Kind::notification;
            return message;
        }
        if (!isValidRequestID(*id)) return std::nullopt;
        message.kind = Kind::request;
        message.id = std::move(*id);
        return message;
    }
    if (!json.contains("result") && !json.contains("error")) return std::nullopt;
    if (id == json.end() || !(isValidRequestID(*id) || id->is_null())) return std::nullopt;
    message.kind = Kind::response;
    message.id = std::move(*id);
    return message;
}

std::string jsonRPCResultText(const Json& id, std::string_view result) {
    constexpr std::string_view head = R"({"jsonrpc":"2.0","id":)";
    constexpr std::string_view beforeResult = R"(,"result":)";
    const std::string idText = serializeJSON(id);
    std::string answer;
    answer.reserve(head.size() + idText.size() + beforeResult.size() + result.size() + 1);
    answer += head;
    answer += idText;
    answer += beforeResult;
    answer += result;
    answer += '}';
    return answer;
}

OrderedJson jsonRPCError(const Json& id, int code, std::string message) {
    OrderedJson answer = OrderedJson::object();
    answer["jsonrpc"] = "2.0";
    answer["error"] = OrderedJson{{"code", code}, {"message", std::move(message)}};
    answer["id"] = OrderedJson(id);
    return answer;
}

std::string serializeJSON(const OrderedJson& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, OrderedJson::error_handler_t::replace);
}

std::string serializeJSON(const Json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

}  // namespace tolvik
