#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

// The JSON-RPC 2.0 error codes our MCP server and its HTTP transport answer with.
namespace JSONRPCErrorCode {
inline constexpr int parseError = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internalError = -32603;
}  // namespace JSONRPCErrorCode

// A protocol error: a handler throws it to answer its request with a JSON-RPC
// error object instead of a result. The message is the kind of the code, ": "
// and the detail ("Invalid params: Unknown tool: x").
class MCPError : public std::exception {
public:
    static MCPError parseError(std::string_view detail);
    static MCPError invalidRequest(std::string_view detail);
    static MCPError methodNotFound(std::string_view detail);
    static MCPError invalidParams(std::string_view detail);
    static MCPError internalError(std::string_view detail);

    int code() const { return code_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // Spelled out: std::exception has no equality, so a defaulted one would
    // be deleted.
    bool operator==(const MCPError& other) const { return code_ == other.code_ && message_ == other.message_; }

private:
    MCPError(int code, std::string message) : code_(code), message_(std::move(message)) {}
    int code_;
    std::string message_;
};

// One received JSON-RPC message. Only single messages are understood: a batch
// (a JSON array) is no message.
struct JSONRPCMessage {
    // The deepest nesting of arrays and objects a message may have, its own
    // object counting as the first level. Parsing itself is safe at any depth,
    // but a parsed value is copied, compared and written by recursive code
    // whose stack a few hundred thousand levels exhaust; no MCP message needs
    // more than a handful.
    static constexpr int maximumNesting = 64;

    enum class Kind { request, notification, response };

    Kind kind = Kind::request;
    // Requests and responses: the id exactly as sent (a string or an integer;
    // a response may also carry null). Null for a notification.
    Json id;
    // Requests and notifications.
    std::string method;
    // Requests and notifications: the "params" member, null when absent.
    Json params;

    // A request: a string "method" and a string or integer "id"; a notification:
    // a string "method" and no "id"; a response: no "method" but a "result" or
    // an "error", with an "id". Anything else, including text that is no JSON,
    // gives nothing; so does a body nested deeper than maximumNesting.
    static std::optional<JSONRPCMessage> parse(std::string_view body);
    // The two ways `parse` reads a body. The plain reader takes only a request
    // or notification of a plain shape (one object whose members hold ASCII
    // strings without escapes, integers, true, false, null or objects of the
    // same, no arrays, nesting at most four deep, no member of its own
    // repeated) and gives nothing for any other body; what it gives is what
    // the document reader gives for the same body. It reads the common short
    // request without building a document.
    static std::optional<JSONRPCMessage> parsePlain(std::string_view body);
    static std::optional<JSONRPCMessage> parseDocument(std::string_view body);

    // A body the plain reader takes, read without building its params: the
    // parts where they lie in the body.
    struct Plain {
        Kind kind = Kind::request;
        Json id;
        std::string_view method;
        // The text of the "params" value, when there is one.
        std::optional<std::string_view> params;

        bool isRequest(std::string_view name) const { return kind == Kind::request && method == name; }
    };
    // What parsePlain reads of `body`, the params left as text: something
    // wherever parsePlain gives a message, and also where only the params'
    // own repeated members keep it from giving one (they are not built here);
    // nothing otherwise.
    static std::optional<Plain> readPlain(std::string_view body);

    bool isRequest(std::string_view name) const { return kind == Kind::request && method == name; }
};

// The texts of the members named `names` of `object`, the text of a JSON
// object of the plain shape (as readPlain leaves params), each where it lies;
// nothing for a name the object lacks. Nothing at all for text of another
// shape, or an object that holds one of the names twice (which of the two
// counts differs between readers).
bool plainMembers(std::string_view object, std::span<const std::string_view> names,
                  std::span<std::optional<std::string_view>> values);
template <std::size_t N>
std::optional<std::array<std::optional<std::string_view>, N>> plainMembers(
    std::string_view object, const std::array<std::string_view, N>& names) {
    std::array<std::optional<std::string_view>, N> values{};
    if (!plainMembers(object, names, values)) return std::nullopt;
    return values;
}

// The answer to a request, as text: {"jsonrpc": "2.0", "id": id, "result":
// result}, where `result` is compact JSON text written already.
std::string jsonRPCResultText(const Json& id, std::string_view result);
// What comes before and after the result's text in that answer.
std::pair<std::string, std::string> jsonRPCResultFrame(const Json& id);
// {"jsonrpc": "2.0", "error": {"code": code, "message": message}, "id": id}.
OrderedJson jsonRPCError(const Json& id, int code, std::string message);

// Compact JSON text as UTF-8 (non-ASCII characters unescaped). Text that came
// from outside may hold invalid UTF-8: such bytes are replaced by U+FFFD rather
// than failing the answer.
std::string serializeJSON(const OrderedJson& value);
std::string serializeJSON(const Json& value);

}  // namespace tolvik
