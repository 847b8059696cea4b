#include "TolvikCore/MCP/JSONRPC.h"

#include <utility>

namespace tolvik {

namespace {

bool isValidRequestID(const Json& id) {
    return id.is_string() || id.is_number_integer();
}

// Whether the arrays and objects of `text` nest deeper than `limit`; text that
// is no JSON may give either answer, as it is refused anyway. Brackets inside
// strings do not count.
bool nestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                --depth;
                break;
            default:
                break;
        }
    }
    return false;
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
    // The parser keeps its own stack, but what is done with its value later
    // does not; invalid UTF-8 is a parse error like any other.
    if (nestsDeeperThan(body, maximumNesting)) return std::nullopt;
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

std::pair<std::string, std::string> jsonRPCResultFrame(const Json& id) {
    return {R"({"jsonrpc":"2.0","id":)" + serializeJSON(id) + R"(,"result":)", "}"};
}

std::string jsonRPCResultText(const Json& id, std::string_view result) {
    const auto [before, after] = jsonRPCResultFrame(id);
    std::string answer;
    answer.reserve(before.size() + result.size() + after.size());
    answer += before;
    answer += result;
    answer += after;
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
