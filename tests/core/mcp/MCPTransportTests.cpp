// Our MCP server library on its own: JSON-RPC framing, the server's methods
// and the stateless HTTP transport's request checks.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/Async/ManualExecutor.h"
#include "TolvikCore/Async/StartedTask.h"
#include "TolvikCore/MCP/JSONRPC.h"
#include "TolvikCore/MCP/MCPServer.h"
#include "TolvikCore/MCP/StatelessHTTPTransport.h"

namespace tolvik::testing {
namespace {

// Sends hand-written requests through a server and its transport and compares status, headers and
// body with exact expected text. The table-driven transport and server tests build a fresh
// TransportFixture for each case, so no case sees what another left behind; its send drives the
// transport's task on a ManualExecutor until the answer is there. The message readers, the member
// lookup and the result frame are also called directly, without a server. errorBody gives the
// expected text of errors whose id is null; bodies are compared as strings, so the order of
// members counts and OrderedJson has to keep it.
std::string errorBody(int code, const std::string& message) {
    return OrderedJson{{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}, {"id", nullptr}}
        .dump();
}

// A coroutine, so both parameters are taken by value: they then live in its frame and stay valid
// if the task runs after the caller's own strings are gone. The answer repeats the arguments as
// the server passed them, which lets a test see that a call without arguments arrives as null ("y
// null").
Task<CallToolResult> echoTool(std::string name, Json arguments) {
    // The two names throw different kinds of exception on purpose: the plain one must become a 500
    // answer, the MCPError a JSON-RPC error inside a 200 answer.
    if (name == "fail") throw std::runtime_error("the disk is on fire");
    if (name == "refuse") throw MCPError::invalidParams("Unknown tool: refuse");
    co_return CallToolResult::success(name + " " + arguments.dump(), OrderedJson{{"ok", true}});
}

// Members are destroyed in reverse order of declaration, so the server goes first, then the
// transport it was started on, then the executor. Keep the server below the transport.
struct TransportFixture {
    ManualExecutor executor;
    StatelessHTTPTransport transport;
    MCPServer server{MCPServerInfo{"Test", "1.0", "Test Server", "Be kind."}};

    TransportFixture() {
        // The return type is spelt out because a lambda would otherwise deduce a plain std::string
        // and return a copy. The reference needs a string that outlives the call, hence the
        // static, which is built on first use and shared by all fixtures.
        server.setListToolsHandler([]() -> const std::string& {
            static const std::string none = MCPServer::toolsListResult({});
            return none;
        });
        // This lambda is no coroutine itself. It moves its parameters into echoTool's frame before
        // it returns, so nothing in the task refers back to them.
        server.setCallToolHandler(
            [](std::string name, Json arguments) { return echoTool(std::move(name), std::move(arguments)); });
        // Connects the two; a transport on which no server was started answers 500 even to a ping,
        // as WithoutServerEveryRequestFails shows.
        server.start(transport);
    }

    // Takes one request from start to finish: the transport's task is run on the fixture's
    // executor and its answer returned, so a test can go on as if the call were synchronous.
    MCPHTTPResponse send(MCPHTTPRequest request) {
        return runToCompletion(executor, transport.handleRequest(std::move(request)));
    }
};

// Passes all the transport's checks as it stands, so a test that changes one part knows that part
// decides the answer. There is no Origin header, which the transport accepts.
MCPHTTPRequest goodRequest(std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})") {
    return MCPHTTPRequest{"POST",
                          {{"Content-Type", "application/json"},
                           {"Accept", "application/json, text/event-stream"},
                           {"Host", "127.0.0.1:47823"}},
                          std::move(body),
                          "/mcp"};
}

// Each case breaks its own check and every check after it, so the status
// shows both the check and that no later one ran first.
TEST(StatelessHTTPTransport, ChecksRunInOrderAndTheFirstFailingOneAnswers) {
    struct Case {
        const char* name;
        std::string method;
        // nullopt is a request without a body, "" one with an empty body; both must end in the
        // same parse error.
        std::optional<std::string> body;
        HTTPHeaders headers;
        int status;
        int code;
        // The whole message as sent, including the text that goes with the code: "Invalid Request:
        // " for -32600 and "Parse error: Invalid JSON: " for -32700.
        std::string message;
    };
    // The headers stand in the order in which the transport checks them. Method and body come
    // before all of them, so the cases for those two can use this set unchanged.
    const HTTPHeaders allWrong{{"Host", "evil.example:80"},
                               {"Origin", "http://evil.example"},
                               {"Accept", "text/html"},
                               {"Content-Type", "text/plain"},
                               {"MCP-Protocol-Version", "1999-01-01"}};
    // Removing Host or Origin gets a request past that check, since both may be absent. Removing
    // Accept or Content-Type does not, as the cases "no Accept" and "no Content-Type" show; to get
    // past those two, a case has to put in a good value instead.
    auto without = [&](std::vector<std::string> names) {
        HTTPHeaders headers = allWrong;
        for (const auto& name : names) headers.erase(name);
        return headers;
    };
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // Sorted by check: method, body, Host, Origin, Accept, Content-Type, protocol version. The
    // method "post" in lower case gets 400 for its empty body rather than 405, so the method's
    // case does not matter. A new check needs its cases at its own place in this order, and a
    // wrong value in allWrong if it reads a header.
    const std::vector<Case> cases{
        {"GET", "GET", std::nullopt, allWrong, 405, -32600, "Invalid Request: Method Not Allowed"},
        {"DELETE with a body", "DELETE", ping, allWrong, 405, -32600, "Invalid Request: Method Not Allowed"},
        {"no body", "POST", std::nullopt, allWrong, 400, -32700,
         "Parse error: Invalid JSON: Empty request body"},
        {"empty body", "post", "", allWrong, 400, -32700, "Parse error: Invalid JSON: Empty request body"},
        {"no JSON", "POST", "{", allWrong, 400, -32700,
         "Parse error: Invalid JSON: Invalid JSON-RPC message"},
        {"batch", "POST", "[" + ping + "]", allWrong, 400, -32700,
         "Parse error: Invalid JSON: Invalid JSON-RPC message"},
        {"no method, result or error", "POST", R"({"jsonrpc":"2.0","id":1})", allWrong, 400, -32700,
         "Parse error: Invalid JSON: Invalid JSON-RPC message"},
        {"method not a string", "POST", R"({"id":1,"method":7})", allWrong, 400, -32700,
         "Parse error: Invalid JSON: Invalid JSON-RPC message"},
        {"result without id", "POST", R"({"jsonrpc":"2.0","result":{}})", allWrong, 400, -32700,
         "Parse error: Invalid JSON: Invalid JSON-RPC message"},
        {"request id neither string nor integer", "POST", R"({"id":{"a":1},"method":"ping"})", allWrong, 400,
         -32700, "Parse error: Invalid JSON: Invalid JSON-RPC message"},
        {"foreign host", "POST", ping, allWrong, 421, -32600,
         "Invalid Request: Misdirected Request: Host header not allowed"},
        {"host without port", "POST", ping,
         [&] {
             // The name is a loopback one and is accepted as "localhost:1" in
             // AcceptedRequestsReachTheServer; here only the missing port makes it fail.
             auto h = allWrong;
             h["Host"] = "localhost";
             return h;
         }(),
         421, -32600, "Invalid Request: Misdirected Request: Host header not allowed"},
        {"port of non-ASCII digits", "POST", ping,
         [&] {
             // A digit test that also counts digits of other scripts would read this as port 80
             // and let the request through to the Origin check, giving 403 instead of 421.
             auto h = allWrong;
             h["Host"] = "127.0.0.1:\xef\xbc\x98\xef\xbc\x90";  // fullwidth 8 and 0
             return h;
         }(),
         421, -32600, "Invalid Request: Misdirected Request: Host header not allowed"},
        {"foreign origin", "POST", ping, without({"Host"}), 403, -32600,
         "Invalid Request: Forbidden: Origin not allowed"},
        {"https origin", "POST", ping,
         [&] {
             // Host has to go first, or its check would answer 421 before the origin is looked at.
             // The address is loopback and has a port, so what is left to refuse is the scheme.
             auto h = without({"Host"});
             h["Origin"] = "https://127.0.0.1:47823";
             return h;
         }(),
         403, -32600, "Invalid Request: Forbidden: Origin not allowed"},
        {"origin without port", "POST", ping,
         [&] {
             auto h = without({"Host"});
             h["Origin"] = "http://localhost";
             return h;
         }(),
         403, -32600, "Invalid Request: Forbidden: Origin not allowed"},
        {"accepts no JSON", "POST", ping, without({"Host", "Origin"}), 406, -32600,
         "Invalid Request: Not Acceptable: Client must accept application/json"},
        {"accepts only the wildcard", "POST", ping,
         [&] {
             // In HTTP the wildcard covers application/json too, but this transport wants the type
             // named.
             auto h = without({"Host", "Origin"});
             h["Accept"] = "*/*";
             return h;
         }(),
         406, -32600, "Invalid Request: Not Acceptable: Client must accept application/json"},
        {"no Accept", "POST", ping, without({"Host", "Origin", "Accept"}), 406, -32600,
         "Invalid Request: Not Acceptable: Client must accept application/json"},
        {"text body", "POST", ping,
         [&] {
             // JSON stands second in the list, which is enough for the Accept check. Content-Type
             // is still text/plain and the version still wrong, so 415 shows that the media type
             // is checked before the version.
             auto h = without({"Host", "Origin"});
             h["Accept"] = "text/event-stream, application/json";
             return h;
         }(),
         415, -32600, "Invalid Request: Unsupported Media Type: Content-Type must be application/json"},
        {"no Content-Type", "POST", ping,
         [&] {
             auto h = without({"Host", "Origin", "Content-Type"});
             h["Accept"] = "application/json";
             return h;
         }(),
         415, -32600, "Invalid Request: Unsupported Media Type: Content-Type must be application/json"},
        {"unsupported protocol version", "POST", ping,
         [&] {
             // All earlier checks are satisfied here, which leaves the version 1999-01-01 from
             // allWrong. The expected message lists the supported versions, so it has to change
             // whenever that list does.
             auto h = without({"Host", "Origin"});
             h["Accept"] = "application/json";
             h["Content-Type"] = "application/json";
             return h;
         }(),
         400, -32600,
         "Invalid Request: Bad Request: Unsupported protocol version: 1999-01-01. Supported: 2024-11-05, "
         "2025-03-26, 2025-06-18, 2025-11-25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransportFixture f;
        auto answer = f.send(MCPHTTPRequest{c.method, c.headers, c.body, "/mcp"});
        EXPECT_EQ(answer.statusCode, c.status);
        EXPECT_EQ(answer.body, errorBody(c.code, c.message));
        EXPECT_EQ(answer.headers.at("Content-Type"), "application/json");
        // Allow is required on a 405 answer and must not say POST on any other; comparing the two
        // bools below checks both directions. contains comes first because at needs the header to
        // be there.
        const bool allowsPost = answer.headers.contains("Allow") && answer.headers.at("Allow") == "POST";
        EXPECT_EQ(allowsPost, c.status == 405);
    }
}

// Shows where the checks are lenient. Each case starts from goodRequest and alters a few headers,
// and a 200 with the request's id means the server itself answered.
TEST(StatelessHTTPTransport, AcceptedRequestsReachTheServer) {
    struct Case {
        const char* name;
        HTTPHeaders changes;  // an empty value removes the header
        std::string body;
    };
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // The last case carries the version header that gets 400 on a ping above. On initialize it
    // must not, since the version is settled there through the params.
    const std::vector<Case> cases{
        {"no Host and no Origin", {{"Host", ""}}, ping},
        {"IPv6 loopback host and origin", {{"Host", "[::1]:8080"}, {"Origin", "http://[::1]:8080"}}, ping},
        {"localhost origin", {{"Host", "localhost:1"}, {"Origin", "http://localhost:3000"}}, ping},
        {"JSON among other types, with parameters", {{"Accept", "text/html,  application/json;q=0.9"}}, ping},
        {"charset parameter", {{"Content-Type", "application/json; charset=utf-8"}}, ping},
        {"header names in any case",
         {{"content-type", "application/json"}, {"ACCEPT", "application/json"}},
         ping},
        {"supported protocol version", {{"MCP-Protocol-Version", "2025-06-18"}}, ping},
        {"initialize with an unknown version header",
         {{"mcp-protocol-version", "1999-01-01"}},
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransportFixture f;
        auto request = goodRequest(c.body);
        // Turns the case's changes into edits of the good request: an empty value erases the
        // header, another one replaces it or adds it.
        for (const auto& [name, value] : c.changes) {
            if (value.empty())
                request.headers.erase(name);
            else
                request.headers[name] = value;
        }
        // The header map keeps names that differ in case apart, so setting "content-type" leaves
        // the good "Content-Type" beside it. That one must go, or the case would pass without the
        // lower-case name ever being read. The same holds for Accept.
        if (c.changes.contains("content-type")) request.headers.erase("Content-Type");
        if (c.changes.contains("ACCEPT")) request.headers.erase("Accept");
        auto answer = f.send(request);
        EXPECT_EQ(answer.statusCode, 200) << answer.body.value_or("");
        EXPECT_EQ(answer.headers.at("Content-Type"), "application/json");
        // A missing id reads as 0 and fails the comparison; all bodies above use id 1.
        EXPECT_EQ(Json::parse(answer.body.value()).value("id", 0), 1);
    }
}

// Arrays and objects `depth` levels deep, alternating, around a 0.
std::string nested(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += i % 2 ? R"({"k":)" : "[";
        // Closers are put in front, so that the bracket opened last is closed first. nested(3)
        // goes through "[", then [{"k": and then [{"k":[ while the closers grow to ]}] and the
        // result is [{"k":[0]}]. A depth of 0 gives a bare 0.
        close.insert(0, i % 2 ? "}" : "]");
    }
    return open + "0" + close;
}

TEST(StatelessHTTPTransport, NestingBeyondTheLimitIsNoMessage) {
    // Taken from the class, so the cases below move along when the limit changes.
    constexpr int limit = JSONRPCMessage::maximumNesting;
    // The envelope, params and arguments are three levels of their own.
    const auto call = [](const std::string& value) {
        return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"a":)" +
               value + "}}}";
    };
    struct Case {
        const char* name;
        std::string body;
        bool served;
    };
    const std::vector<Case> cases{
        {"arguments at the limit", call(nested(limit - 3)), true},
        {"arguments one level deeper", call(nested(limit - 2)), false},
        {"params of a method the server lacks",
         R"({"jsonrpc":"2.0","id":1,"method":"x","params":)" + nested(limit) + "}", false},
        {"notification", R"({"jsonrpc":"2.0","method":"x","params":)" + nested(limit) + "}", false},
        {"response", R"({"jsonrpc":"2.0","id":1,"result":)" + nested(limit) + "}", false},
        {"brackets inside strings do not nest", call('"' + std::string(10 * limit, '[') + '"'), true},
        {"an escaped quote does not end the string", call(R"("\")" + std::string(10 * limit, '[') + R"(\\")"),
         true},
        {"a bare array", nested(200'000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransportFixture f;
        auto answer = f.send(goodRequest(c.body));
        if (c.served) {
            EXPECT_EQ(answer.statusCode, 200) << answer.body.value_or("");
        } else {
            EXPECT_EQ(answer.statusCode, 400);
            EXPECT_EQ(answer.body, errorBody(-32700, "Parse error: Invalid JSON: Invalid JSON-RPC message"));
        }
    }
}

// A NUL byte ends the text for the JSON library, which would then serve the
// request before it and never see what follows.
TEST(StatelessHTTPTransport, ANulByteAfterTheMessageIsAParseError) {
    using namespace std::string_literals;
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // The s suffix is needed: a plain literal would be read as a C string and end at the NUL, so
    // nothing after the request would be added.
    for (const std::string& body : {request + "\0x"s, request + "\0"s, request + " \0 "s}) {
        // PrintToString writes the NUL as an escape, so the trace shows where it stands.
        SCOPED_TRACE(::testing::PrintToString(body));
        EXPECT_FALSE(JSONRPCMessage::parse(body));
        EXPECT_FALSE(JSONRPCMessage::parseDocument(body));
        TransportFixture f;
        auto answer = f.send(goodRequest(body));
        EXPECT_EQ(answer.statusCode, 400);
        EXPECT_EQ(answer.body, errorBody(-32700, "Parse error: Invalid JSON: Invalid JSON-RPC message"));
    }
    TransportFixture f;
    // The same text without a NUL is served, so the refusals above are due to the NUL alone.
    EXPECT_EQ(f.send(goodRequest(request)).statusCode, 200);
}

// The plain reader takes the common requests, and for every body it takes
// gives the very message the document reader gives: kind, method, params and
// the id with its type (which decides how the answer writes it).
TEST(JSONRPCMessage, PlainReadingGivesWhatTheDocumentGives) {
    struct Case {
        const char* name;
        std::string body;
        // Whether parsePlain must take the body. False does not mean malformed: 1.0 as an id or
        // UTF-8 in a string is good JSON that is left to the document reader.
        bool plain;
    };
    // The boundaries come in pairs. An id of 18 digits is taken and one of 19 refused; 18 digits
    // always fit a signed 64-bit integer, whose largest value has 19. Depth counts the envelope:
    // params, "a" and "b" make four levels with it, and an object as "c" is the fifth and refused.
    // A repeated member matters only where it has a meaning, so "extra" twice is taken but "id"
    // twice is not.
    const std::vector<Case> cases{
        {"tools/list", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", true},
        {"a call with empty arguments, spaces around",
         " {\"jsonrpc\": \"2.0\",\t\"id\" : \"a b\",\r\n\"method\":\"tools/call\",\"params\":{\"name\":"
         "\"list_workers\",\"arguments\":{ }}} \n",
         true},
        {"notification", R"({"method":"notifications/initialized","jsonrpc":"2.0"})", true},
        {"negative id, null params, a repeated member of no meaning",
         R"({"id":-42,"method":"ping","params":null,"extra":true,"extra":false})", true},
        {"largest id taken, params four levels deep",
         R"({"id":123456789012345678,"method":"x","params":{"a":{"b":{"c":null}}}})", true},
        {"id 0, empty params", R"({"id":0,"method":"x","params":{}})", true},
        {"method twice", R"({"id":1,"method":"x","method":"y"})", false},
        {"id twice", R"({"id":1,"id":2,"method":"x"})", false},
        {"params twice", R"({"id":1,"method":"x","params":{},"params":{"a":1}})", false},
        {"a member twice inside params", R"({"id":1,"method":"x","params":{"a":1,"a":2}})", false},
        {"fraction", R"({"id":1.0,"method":"x"})", false},
        {"exponent", R"({"id":1e2,"method":"x"})", false},
        {"leading zero", R"({"id":01,"method":"x"})", false},
        {"minus zero", R"({"id":-0,"method":"x"})", false},
        {"19 digits", R"({"id":1234567890123456789,"method":"x"})", false},
        {"beyond 64 bits", R"({"id":123456789012345678901234567890,"method":"x"})", false},
        {"escape", R"({"id":"caf\u00e9","method":"x"})", false},
        {"UTF-8", "{\"id\":\"caf\xC3\xA9\",\"method\":\"x\"}", false},
        {"invalid UTF-8", "{\"id\":1,\"method\":\"x\xFF\"}", false},
        {"raw tab in a string", "{\"id\":1,\"method\":\"x\ty\"}", false},
        {"array", R"({"id":1,"method":"x","params":[1]})", false},
        {"five levels", R"({"id":1,"method":"x","params":{"a":{"b":{"c":{}}}}})", false},
        {"text after the object", R"({"id":1,"method":"x"} x)", false},
        {"unfinished", R"({"id":1,"method":"x")", false},
        {"byte order mark", "\xEF\xBB\xBF{\"id\":1,\"method\":\"x\"}", false},
        {"null id", R"({"id":null,"method":"x"})", false},
        {"method not a string", R"({"id":1,"method":2})", false},
        {"response", R"({"id":1,"result":{}})", false},
        {"misspelt literal", R"({"id":1,"method":"x","params":{"a":tru}})", false},
        {"trailing comma", R"({"id":1,"method":"x",})", false},
        {"empty object", "{}", false},
        {"not an object", R"("x")", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plain = JSONRPCMessage::parsePlain(c.body);
        EXPECT_EQ(plain.has_value(), c.plain);
        // Read without building the params, a body gives the same parts, the
        // params as their text.
        const auto read = JSONRPCMessage::readPlain(c.body);
        // readPlain must take whatever parsePlain takes, but may take more: with {"a":1,"a":2} as
        // params it still gives a message while parsePlain gives none.
        EXPECT_TRUE(read.has_value() || !c.plain);
        const auto document = JSONRPCMessage::parseDocument(c.body);
        if (read) {
            // Whatever the quick reader takes, the document reader must take too. ASSERT rather
            // than EXPECT, since the lines below dereference document.
            ASSERT_TRUE(document.has_value());
            EXPECT_EQ(read->kind, document->kind);
            EXPECT_EQ(read->method, document->method);
            EXPECT_EQ(read->id, document->id);
            // Compared apart from the value, because numbers of different types can be equal, as 1
            // and 1.0 are, and yet be written differently.
            EXPECT_EQ(read->id.type(), document->id.type());
            // Without params the document reader gives null, which the empty Json stands for here.
            EXPECT_EQ(read->params ? Json::parse(*read->params) : Json(), document->params);
        }
        if (!plain) continue;
        ASSERT_TRUE(document.has_value());
        EXPECT_EQ(plain->kind, document->kind);
        EXPECT_EQ(plain->method, document->method);
        EXPECT_EQ(plain->id, document->id);
        EXPECT_EQ(plain->id.type(), document->id.type());
        EXPECT_EQ(plain->params, document->params);
        // The text is compared as well, since equality can pass over a number's type inside the
        // params.
        EXPECT_EQ(plain->params.dump(), document->params.dump());
    }
    // The params' own repeated members are noticed only when they are built.
    const auto repeatedInside = JSONRPCMessage::readPlain(R"({"id":1,"method":"x","params":{"a":1,"a":2}})");
    ASSERT_TRUE(repeatedInside.has_value());
    // The text comes back unchanged with both members still in it, so whoever builds the params
    // later has to deal with the repetition.
    EXPECT_EQ(repeatedInside->params, R"({"a":1,"a":2})");
}

// The members a quick answer looks up in the params' text are found where
// they lie, only at the object's own level; a name held twice finds nothing,
// as readers differ on which one counts.
TEST(JSONRPCMessage, PlainMembersAreFoundWhereTheyLie) {
    using Found = std::optional<std::array<std::optional<std::string_view>, 2>>;
    // The two levels of optional mean different things: an outer nullopt says the text was refused
    // as a whole, an inner one that this member is missing. Values are the raw text, so a string
    // keeps its quotes and "{ }" its space. An array is refused even as a value, although it is
    // valid JSON.
    const std::vector<std::tuple<const char*, std::string_view, Found>> cases{
        {"both", R"({"name":"list_workers","arguments":{}})",
         Found{{std::string_view(R"("list_workers")"), std::string_view("{}")}}},
        {"spaces around, other order", " { \"arguments\" : { } ,\t\"name\":\"x\" } ",
         Found{{std::string_view(R"("x")"), std::string_view("{ }")}}},
        {"one missing", R"({"name":"x","other":{"arguments":1}})",
         Found{{std::string_view(R"("x")"), std::nullopt}}},
        {"empty object", "{}", Found{{std::nullopt, std::nullopt}}},
        {"a member of no interest twice", R"({"a":1,"a":2,"arguments":null})",
         Found{{std::nullopt, std::string_view("null")}}},
        {"a name twice", R"({"name":"a","arguments":{},"name":"b"})", std::nullopt},
        {"not an object", R"("name")", std::nullopt},
        {"unfinished", R"({"name":"a")", std::nullopt},
        {"text after it", R"({"name":"a"} x)", std::nullopt},
        {"an array", R"({"name":"a","arguments":[]})", std::nullopt},
    };
    for (const auto& [name, text, expected] : cases) {
        SCOPED_TRACE(name);
        // Results follow the order of the names asked for, not that of the text: "name" comes
        // first even where "arguments" is written before it.
        EXPECT_EQ((plainMembers<2>(text, {"name", "arguments"})), expected);
    }
}

// The answer's frame writes integer ids itself; every id must come out as the
// serializer writes it, at both ends of either integer type too.
TEST(JSONRPCResultFrame, WritesTheIdAsTheSerializerDoes) {
    // The smallest signed value is the hard one: its positive counterpart does not fit the type,
    // so code that negates first and then writes digits would overflow. The last id read from a
    // request has 19 digits, more than the plain reader takes. String ids need the serializer's
    // escaping.
    const std::vector<std::pair<const char*, Json>> cases{
        {"zero", Json(0)},
        {"one, unsigned", Json(std::uint64_t{1})},
        {"minus one", Json(-1)},
        {"largest unsigned", Json(std::numeric_limits<std::uint64_t>::max())},
        {"largest signed", Json(std::numeric_limits<std::int64_t>::max())},
        {"smallest signed", Json(std::numeric_limits<std::int64_t>::min())},
        {"read from a request", JSONRPCMessage::parse(R"({"id":123456789012345678,"method":"x"})")->id},
        {"read beyond 18 digits", JSONRPCMessage::parse(R"({"id":-9223372036854775808,"method":"x"})")->id},
        {"string with escapes", Json("a\"b\\c\n\x01")},
        {"empty string", Json("")},
    };
    for (const auto& [name, id] : cases) {
        SCOPED_TRACE(name);
        const auto [before, after] = jsonRPCResultFrame(id);
        EXPECT_EQ(before, R"({"jsonrpc":"2.0","id":)" + serializeJSON(id) + R"(,"result":)");
        EXPECT_EQ(after, "}");
        // Any result text between the two halves must give a complete message; "{}" is the
        // shortest object to try it with.
        EXPECT_EQ(Json::parse(before + "{}" + after).at("id"), id);
    }
}

// These messages expect no reply. The second calls the tool that throws, yet still gets 202, so a
// failure there is not reported to the sender. An error with a null id counts as a response.
TEST(StatelessHTTPTransport, NotificationsAndResponsesGet202WithoutBody) {
    for (const std::string body : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                                   R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"fail"}})",
                                   R"({"jsonrpc":"2.0","id":4,"result":{}})",
                                   R"({"jsonrpc":"2.0","id":null,"error":{"code":1,"message":"x"}})"}) {
        SCOPED_TRACE(body);
        TransportFixture f;
        auto answer = f.send(goodRequest(body));
        EXPECT_EQ(answer.statusCode, 202);
        // nullopt, not an empty string: the answer has no body at all, and so no Content-Type
        // either.
        EXPECT_EQ(answer.body, std::nullopt);
        EXPECT_TRUE(answer.headers.empty());
    }
}

TEST(StatelessHTTPTransport, ServerFailureIs500AndProtocolErrorsAre200) {
    // Both requests go to one fixture, which also shows that the server goes on answering after a
    // failed call.
    TransportFixture f;
    auto failed =
        f.send(goodRequest(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"fail"}})"));
    // The request had id 1, but the body expected here carries a null id, as the transport's own
    // errors do.
    EXPECT_EQ(failed.statusCode, 500);
    EXPECT_EQ(failed.body,
              errorBody(-32603, "Internal error: Error processing request: the disk is on fire"));

    auto refused =
        f.send(goodRequest(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"refuse"}})"));
    // The tool's MCPError is an answer of the protocol, so HTTP reports success and the request's
    // id 2 is given back.
    EXPECT_EQ(refused.statusCode, 200);
    EXPECT_EQ(
        refused.body,
        R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params: Unknown tool: refuse"},"id":2})");
}

TEST(StatelessHTTPTransport, WithoutServerEveryRequestFails) {
    ManualExecutor executor;
    StatelessHTTPTransport transport;
    auto answer = runToCompletion(executor, transport.handleRequest(goodRequest()));
    EXPECT_EQ(answer.statusCode, 500);
}

TEST(StatelessHTTPTransport, InvalidUTF8FromOutsideIsReplacedInTheAnswer) {
    TransportFixture f;
    auto request = goodRequest();
    // The refused version is quoted in the error message, which brings these two bytes, not valid
    // UTF-8, into the answer's JSON.
    request.headers["MCP-Protocol-Version"] = "v\xff\xfe";
    auto answer = f.send(request);
    EXPECT_EQ(answer.statusCode, 400);
    const Json body = Json::parse(answer.body.value());  // valid UTF-8, or this throws
    // Looks for the first replacement character, U+FFFD, right after the "v"; how many follow is
    // left open.
    EXPECT_NE(body["error"]["message"].get<std::string>().find("version: v\xef\xbf\xbd"), std::string::npos);
}

TEST(MCPServer, AnswersItsMethodsWithoutInitializeAndEchoesIDs) {
    struct Case {
        const char* name;
        std::string body;
        std::string answer;
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: an id that passed through one
    // would come back as 9007199254740992. Results are written with the id before them and errors
    // with the id last, and the exact comparison holds both orders fixed.
    const std::vector<Case> cases{
        {"ping with a string id", R"({"jsonrpc":"2.0","id":"a-1","method":"ping"})",
         R"({"jsonrpc":"2.0","id":"a-1","result":{}})"},
        {"large integer id", R"({"jsonrpc":"2.0","id":9007199254740993,"method":"ping"})",
         R"({"jsonrpc":"2.0","id":9007199254740993,"result":{}})"},
        {"negative id", R"({"jsonrpc":"2.0","id":-3,"method":"tools/list"})",
         R"({"jsonrpc":"2.0","id":-3,"result":{"tools":[]}})"},
        {"unknown method", R"({"jsonrpc":"2.0","id":5,"method":"resources/list"})",
         R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: resources/list"},"id":5})"},
        {"call without name", R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{}})",
         R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params: Missing tool name"},"id":6})"},
        {"arguments not an object",
         R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"x","arguments":[1]}})",
         R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params: arguments must be an object"},"id":7})"},
        {"call before any initialize",
         R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"x","arguments":{"a":"b"}}})",
         R"({"jsonrpc":"2.0","id":8,"result":{"content":[{"type":"text","text":"x {\"a\":\"b\"}"}],"structuredContent":{"ok":true}}})"},
        {"call without arguments", R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"y"}})",
         R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"type":"text","text":"y null"}],"structuredContent":{"ok":true}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransportFixture f;
        auto answer = f.send(goodRequest(c.body));
        EXPECT_EQ(answer.statusCode, 200);
        EXPECT_EQ(answer.body, c.answer);
    }
}

TEST(MCPServer, NegotiatesTheProtocolVersion) {
    struct Case {
        Json requested;
        std::string answered;
    };
    // A supported version is given back as asked. Anything else, whether newer, older, a number or
    // absent, gets 2025-11-25, the newest one, instead of an error.
    const std::vector<Case> cases{
        {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
        {"2025-11-25", "2025-11-25"}, {"2026-01-01", "2025-11-25"}, {"2024-10-07", "2025-11-25"},
        {20250618, "2025-11-25"},     {nullptr, "2025-11-25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested.dump());
        TransportFixture f;
        Json params = Json::object();
        // The null case sends params without the member, not with a null in it.
        if (!c.requested.is_null()) params["protocolVersion"] = c.requested;
        Json message = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", params}};
        auto answer = f.send(goodRequest(message.dump()));
        ASSERT_EQ(answer.statusCode, 200);
        EXPECT_EQ(Json::parse(*answer.body)["result"]["protocolVersion"], c.answered);
    }
}

// The transport is declared first and so outlives both servers.
TEST(MCPServer, StartsOnOneTransportAtATime) {
    StatelessHTTPTransport transport;
    MCPServer first{MCPServerInfo{"A", "1", "A", ""}};
    MCPServer second{MCPServerInfo{"B", "1", "B", ""}};
    first.start(transport);
    // Covers both ways to connect twice: the same server again, then another server on a transport
    // already taken.
    EXPECT_THROW(first.start(transport), std::logic_error);
    EXPECT_THROW(second.start(transport), std::logic_error);
    first.stop();
    EXPECT_FALSE(transport.isConnected());
    // stop must free the transport for another server, and the start that threw above must not
    // keep the second server from starting now.
    EXPECT_NO_THROW(second.start(transport));
}

}  // namespace
}  // namespace tolvik::testing
