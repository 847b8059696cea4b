#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "TolvikCore/Async/Task.h"
#include "TolvikCore/MCP/JSONRPC.h"
#include "TolvikCore/MCP/MCPHTTPMessage.h"

namespace tolvik {

// Turns one HTTP request into one JSON answer, with no session and no event
// stream. Before a message reaches the server the request is checked, in this
// order, and the first failing check answers with a JSON-RPC error body:
//
//   method other than POST            405 (with "Allow: POST")
//   no body or an empty one           400 parse error
//   body that is no single message    400 parse error
//   Host not a loopback name + port   421   (a missing Host passes)
//   Origin not http on loopback+port  403   (a missing Origin passes)
//   Accept without application/json   406
//   Content-Type not application/json 415
//   unsupported MCP-Protocol-Version  400   (not checked on initialize)
//
// Then a notification or a response gets 202 with no body and a request 200
// with the server's answer; a server that fails while answering gives 500.
//
// Main thread only; one server at a time.
class StatelessHTTPTransport {
public:
    // Gives the answer to a request as compact JSON text, nothing for other
    // messages.
    using MessageHandler = std::function<Task<std::optional<std::string>>(JSONRPCMessage message)>;

    StatelessHTTPTransport() = default;
    StatelessHTTPTransport(const StatelessHTTPTransport&) = delete;
    StatelessHTTPTransport& operator=(const StatelessHTTPTransport&) = delete;

    // Throws std::logic_error when a server is connected already.
    void connect(MessageHandler handler);
    void disconnect() { handler_ = nullptr; }
    bool isConnected() const { return static_cast<bool>(handler_); }

    // Never throws: every outcome is an answer.
    Task<MCPHTTPResponse> handleRequest(MCPHTTPRequest request);

    // The request's message, as the plain reader reads it, when it is a
    // JSON-RPC request of the plain shape that passes every check above, so
    // that its answer is the server's; nothing otherwise (other requests are
    // for handleRequest), and nothing when a checked header comes in two
    // spellings (which one counts would depend on the order). Pure: for
    // answers made away from a server (any thread).
    static std::optional<JSONRPCMessage::Plain> passingRequest(const HTTPRequestView& request);
    // The answer carrying a server's answer `body` to a request.
    static MCPHTTPResponse resultAnswer(std::string body);

private:
    MessageHandler handler_;
};

}  // namespace tolvik
