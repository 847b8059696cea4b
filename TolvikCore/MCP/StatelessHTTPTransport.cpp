/*
 * Answers MCP over HTTP, one JSON-RPC message per POST, with no session kept between requests.
 * handleRequest checks method and body, parses the message, applies the header checks in refusal
 * and then awaits the handler, which connect must have set before. passingRequest applies the same
 * checks without awaiting anything and returns the parsed message, or nothing if one fails, so the
 * exact error comes from handleRequest. Refusals carry an HTTP status and a JSON-RPC error as
 * body.
 */
#include "TolvikCore/MCP/StatelessHTTPTransport.h"

#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "TolvikCore/MCP/MCPServer.h"
#include "TolvikCore/Support/Text.h"

namespace tolvik {

namespace {

constexpr std::string_view jsonContentType = "application/json";

MCPHTTPResponse jsonAnswer(int status, std::string body, HTTPHeaders extraHeaders = {}) {
    HTTPHeaders headers = std::move(extraHeaders);
    // Set after the extra headers are taken over, so it wins over a Content-Type among them.
    headers["Content-Type"] = std::string(jsonContentType);
    return MCPHTTPResponse{status, std::move(headers), std::move(body)};
}

// The id is null because a refusal can come before the message, and with it the id, has been read.
MCPHTTPResponse errorAnswer(int status, const MCPError& error, HTTPHeaders extraHeaders = {}) {
    return jsonAnswer(status, serializeJSON(jsonRPCError(Json(nullptr), error.code(), error.message())),
                      std::move(extraHeaders));
}

bool isASCIIDigits(std::string_view text) {
    // Without this the loop would accept an empty port, as in "localhost:".
    if (text.empty()) return false;
    for (char c : text) {
        // Only ASCII digits: a port written with other digits is no port.
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// "127.0.0.1", "localhost" or "[::1]", a colon and a port of ASCII digits.
bool isLoopbackAuthority(std::string_view text) {
    for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
        // The size check keeps text[host.size()] in range, and the colon check stops longer names:
        // "localhost:8080" passes, "localhost.example:80" and a bare "localhost" don't.
        if (text.size() > host.size() && text.substr(0, host.size()) == host && text[host.size()] == ':')
            return isASCIIDigits(text.substr(host.size() + 1));
    }
    return false;
}

// A browser page on another site may post to a loopback port: only pages
// served from the loopback host itself may call.
bool isAllowedOrigin(std::string_view origin) {
    constexpr std::string_view scheme = "http://";
    // The scheme must be http, so an https origin or the literal "null" is refused.
    return origin.substr(0, scheme.size()) == scheme && isLoopbackAuthority(origin.substr(scheme.size()));
}

bool acceptsJSON(std::string_view accept) {
    for (std::size_t start = 0; start <= accept.size();) {
        const auto end = std::min(accept.find(',', start), accept.size());
        if (trimmedView(accept.substr(start, end - start)).starts_with(jsonContentType)) return true;
        start = end + 1;
    }
    return false;
}

bool isJSONContentType(std::string_view contentType) {
    // Cuts off parameters, so "application/json; charset=utf-8" passes.
    return trimmedView(contentType.substr(0, contentType.find(';'))) == jsonContentType;
}


bool isSupportedProtocolVersion(std::string_view version) {
    for (const auto& supported : MCPServer::supportedProtocolVersions()) {
        if (supported == version) return true;
    }
    return false;
}

// The headers the checks read, in this order.
constexpr std::array<std::string_view, 5> checkedHeaders{"Host", "Origin", "Accept", "Content-Type",
                                                          "MCP-Protocol-Version"};

// The first failing check's answer; nothing when the request may reach the
// server. `found` holds the values of checkedHeaders, nothing for an absent one.
std::optional<MCPHTTPResponse> refusal(const std::array<std::optional<std::string_view>, 5>& found,
                                       bool isInitialize) {
    // Unpacks by position: the order must stay that of checkedHeaders.
    const auto [host, origin, accept, contentType, version] = found;
    // Host and Origin are checked only when present, as clients other than browsers usually send
    // no Origin. Accept and Content-Type must be there.
    if (host && !isLoopbackAuthority(*host))
        return errorAnswer(421, MCPError::invalidRequest("Misdirected Request: Host header not allowed"));
    if (origin && !isAllowedOrigin(*origin))
        return errorAnswer(403, MCPError::invalidRequest("Forbidden: Origin not allowed"));
    if (!accept || !acceptsJSON(*accept))
        return errorAnswer(406,
                           MCPError::invalidRequest("Not Acceptable: Client must accept application/json"));
    if (!isJSONContentType(contentType.value_or(std::string_view())))
        return errorAnswer(
            415, MCPError::invalidRequest("Unsupported Media Type: Content-Type must be application/json"));
    // initialize is exempt because the version is only negotiated by that message. A missing
    // header is accepted.
    if (version && !isInitialize && !isSupportedProtocolVersion(*version)) {
        std::string detail = "Bad Request: Unsupported protocol version: " + std::string(*version) +
                             ". Supported: " + join(MCPServer::supportedProtocolVersions(), ", ");
        return errorAnswer(400, MCPError::invalidRequest(detail));
    }
    return std::nullopt;
}

}  // namespace

std::optional<JSONRPCMessage::Plain> StatelessHTTPTransport::passingRequest(const HTTPRequestView& request) {
    if (!equalsIgnoringCase(request.method, "POST") || !request.body || request.body->empty()) return std::nullopt;
    const auto found = findHeaders<5>(request.headers, checkedHeaders);
    if (!found) return std::nullopt;
    auto message = JSONRPCMessage::readPlain(*request.body);
    // Only requests pass; a notification takes handleRequest, which answers it with 202.
    if (!message || message->kind != JSONRPCMessage::Kind::request ||
        refusal(*found, message->isRequest("initialize")))
        return std::nullopt;
    return message;
}

MCPHTTPResponse StatelessHTTPTransport::resultAnswer(std::string body) {
    return jsonAnswer(200, std::move(body));
}

void StatelessHTTPTransport::connect(MessageHandler handler) {
    // One transport serves one server; a second connect throws and leaves the first handler in
    // place.
    if (handler_) throw std::logic_error("the transport already serves a server");
    handler_ = std::move(handler);
}

Task<MCPHTTPResponse> StatelessHTTPTransport::handleRequest(MCPHTTPRequest request) {
    if (!equalsIgnoringCase(request.method, "POST"))
        co_return errorAnswer(405, MCPError::invalidRequest("Method Not Allowed"), {{"Allow", "POST"}});
    if (!request.body || request.body->empty())
        co_return errorAnswer(400, MCPError::parseError("Invalid JSON: Empty request body"));
    // Parsed before the header checks, since refusal needs to know whether this is initialize. An
    // unreadable body therefore gives 400 even if the Host is wrong too.
    auto message = JSONRPCMessage::parse(*request.body);
    if (!message) co_return errorAnswer(400, MCPError::parseError("Invalid JSON: Invalid JSON-RPC message"));
    if (auto refused = refusal(findHeaders<5>(request.headers, checkedHeaders), message->isRequest("initialize")))
        co_return std::move(*refused);

    std::string failure;
    try {
        if (!handler_) throw std::logic_error("no server is running on the transport");
        // Read before the message is moved into the handler.
        const bool isRequest = message->kind == JSONRPCMessage::Kind::request;
        std::optional<std::string> answer = co_await handler_(std::move(*message));
        // A notification or response gets no JSON-RPC answer, just 202 without a body.
        if (!isRequest) co_return MCPHTTPResponse{202, {}, std::nullopt};
        if (!answer) throw std::logic_error("the server gave no answer to a request");
        co_return resultAnswer(std::move(*answer));
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown error";
    }
    co_return errorAnswer(500, MCPError::internalError("Error processing request: " + failure));
}

}  // namespace tolvik
