/*
 * Sends HTTP requests to the MCP endpoint and checks each gate they pass: the path, the Bearer
 * token, the start of the server, and then the protocol answer. The order of the gates shows in
 * the engine's lastUsed map, which the tests read after a request: a wrong path or token leaves it
 * empty, while a token that passes is recorded even if the server then fails or refuses the
 * request. Most tests start from a request that would be served and change one thing in it.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/MCP/StatelessHTTPTransport.h"
#include "TolvikCore/Support/BuildInfo.h"
#include "TolvikCore/Support/Text.h"
#include "core/mcp/MCPTestSupport.h"

namespace tolvik::testing {
namespace {

const std::string unauthorizedBody =
    R"({"error":"Missing or wrong Bearer token. Copy it again from Tolvik's Settings › Integrations."})";
const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// Every refusal must look the same, whether the token is missing, malformed, wrong or of an
// integration that is off. The headers are compared as a whole, so an additional one fails too.
void expectUnauthorized(const HTTPResponse& answer) {
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body, unauthorizedBody);
    EXPECT_EQ(answer.headers,
              (HTTPHeaders{{"Content-Type", "application/json"}, {"WWW-Authenticate", "Bearer"}}));
}

TEST(MCPEndpoint, ServesOnlyItsPath) {
    struct Case {
        std::string target;
        bool served;
    };
    // The query is ignored and the path is percent-decoded before the comparison: %6D is m, so
    // /%6Dcp is served. Otherwise the match is exact, which rules out other case, a trailing slash
    // and anything below the path.
    const std::vector<Case> cases{
        {"/mcp", true}, {"/mcp?session=1", true}, {"/%6Dcp", true},    {"/mcp2", false},
        {"/", false},   {"/MCP", false},          {"/mcp/sub", false}, {"/mcp/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        MCPFixture f;
        auto answer = f.send(f.request(ping, c.target));
        if (c.served) {
            EXPECT_EQ(answer.status, 200);
            EXPECT_EQ(answer.body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
        } else {
            EXPECT_EQ(answer.status, 404);
            EXPECT_EQ(answer.body, "Not Found");
            EXPECT_EQ(answer.headers, (HTTPHeaders{{"Content-Type", "text/plain"}}));
            EXPECT_TRUE(f.engine->lastUsed().empty()) << "a wrong path reads no token and records no use";
        }
    }
}

TEST(MCPEndpoint, ReadsTheBearerToken) {
    struct Case {
        const char* name;
        HTTPHeaders headers;
        std::optional<std::string> token;
    };
    // Scheme and header name are matched in any case, but only spaces may separate scheme and
    // token, so a tab there gives none. Blanks after the token are cut off. In the last case only
    // the first scheme is removed and the rest comes back in one piece, comma included.
    const std::vector<Case> cases{
        {"plain", {{"Authorization", "Bearer abc"}}, "abc"},
        {"scheme in lower case", {{"Authorization", "bearer abc"}}, "abc"},
        {"scheme in upper case", {{"Authorization", "BEARER abc"}}, "abc"},
        {"header name in any case", {{"aUTHORIZATION", "Bearer abc"}}, "abc"},
        {"spaces and tabs after the token", {{"Authorization", "Bearer abc \t "}}, "abc"},
        {"spaces before the scheme", {{"Authorization", "   Bearer abc"}}, "abc"},
        {"a run of spaces after the scheme", {{"Authorization", "Bearer    abc"}}, "abc"},
        {"no header", {{"Accept", "application/json"}}, std::nullopt},
        {"scheme alone", {{"Authorization", "Bearer"}}, std::nullopt},
        {"scheme and one space", {{"Authorization", "Bearer "}}, std::nullopt},
        {"tab between scheme and token", {{"Authorization", "Bearer\tabc"}}, std::nullopt},
        {"basic scheme", {{"Authorization", "Basic abc"}}, std::nullopt},
        {"empty value", {{"Authorization", ""}}, std::nullopt},
        // Several Authorization lines bring no token, whichever would count:
        // two spellings are two entries, a name repeated letter for letter
        // one entry of joined values.
        {"two spellings",
         {{"AUTHORIZATION", "Bearer first"}, {"authorization", "Bearer second"}},
         std::nullopt},
        {"two spellings, the second empty",
         {{"Authorization", "Bearer abc"}, {"authorization", ""}},
         std::nullopt},
        {"one name repeated", {{"Authorization", "Bearer abc, Bearer abc"}}, "abc, Bearer abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls the parser directly, because a full request would only show accepted or refused
        // and not which text was taken as the token.
        HTTPRequest request("POST", *Url::parse("http://127.0.0.1:1/mcp"), c.headers, std::string(ping));
        EXPECT_EQ(MCPEndpoint::bearerToken(request), c.token);
    }
}

TEST(MCPEndpoint, RefusesMissingOrWrongTokensAlikeAndRecordsNoUse) {
    MCPFixture f;
    const std::vector<std::optional<std::string>> authorizations{
        std::nullopt,
        "Bearer",
        "Bearer ",
        "Basic " + f.mcpToken(),
        "Bearer\t" + f.mcpToken(),
        "Bearer " + f.mcpToken() + "x",
        "Bearer " + f.mcpToken().substr(1),
        "Bearer " + f.raycastToken(),  // Raycast is off
    };
    for (const auto& authorization : authorizations) {
        SCOPED_TRACE(authorization.value_or("(none)"));
        auto request = f.request(ping);
        // The fixture's request already carries a valid token, so it has to go first or the case
        // without a header would be served.
        request.headers.erase("Authorization");
        if (authorization) request.headers["Authorization"] = *authorization;
        expectUnauthorized(f.send(request));
    }
    // Checked once after all the requests, as a single recorded use by any of them would remain in
    // the map.
    EXPECT_TRUE(f.engine->lastUsed().empty());
}

TEST(MCPEndpoint, EachTokenCountsOnlyWhileItsIntegrationIsOn) {
    struct Case {
        bool mcpOn;
        bool raycastOn;
        bool mcpServed;
        bool raycastServed;
    };
    // Both tokens go to the same path, so the endpoint serves a Raycast token even with MCP off.
    // Each switch affects only its own token, which takes all four combinations to show.
    const std::vector<Case> cases{
        {true, false, true, false},
        {false, true, false, true},
        {true, true, true, true},
        {false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mcp " << c.mcpOn << ", raycast " << c.raycastOn);
        MCPFixture f;
        f.engine->setMCPEnabled(c.mcpOn);
        f.engine->setRaycastEnabled(c.raycastOn);
        for (auto [integration, token, served] :
             {std::tuple{Integration::mcp, f.mcpToken(), c.mcpServed},
              std::tuple{Integration::raycast, f.raycastToken(), c.raycastServed}}) {
            auto request = f.request(ping);
            request.headers["Authorization"] = "Bearer " + token;
            auto answer = f.send(request);
            EXPECT_EQ(answer.status, served ? 200 : 401) << rawValue(integration);
            // Use is recorded under the integration whose token was sent, so with only one of them
            // on, the other must have no entry.
            EXPECT_EQ(f.engine->lastUsed().contains(integration), served) << rawValue(integration);
        }
    }
}

TEST(MCPEndpoint, AnswersFiveHundredWhenItsServerCannotStart) {
    MCPFixture f;
    StatelessHTTPTransport elsewhere;  // outlives the server, which detaches from it
    int made = 0;
    // Replaces the endpoint's server with one that already runs on another transport, which makes
    // the endpoint's own start throw. The exception's text ends up in the body of the 500. The
    // counter shows whether a request got as far as making a server.
    f.endpoint.serverFactory = [&] {
        ++made;
        auto server = f.endpoint.makeServer();
        server->start(elsewhere);  // running already: the endpoint's start throws
        return server;
    };
    auto answer = f.send(ping);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.headers, (HTTPHeaders{{"Content-Type", "application/json"}}));
    EXPECT_EQ(answer.body, R"({"error":"The MCP server couldn't start: the server is already running"})");
    EXPECT_TRUE(f.engine->lastUsed().contains(Integration::mcp)) << "the token passed before the start";
    EXPECT_FALSE(elsewhere.isConnected()) << "the failed server is gone with its request";

    // A wrong token is refused before any server is made.
    auto request = f.request(ping);
    request.headers["Authorization"] = "Bearer wrong";
    expectUnauthorized(f.send(request));
    // Still 1 from the first request: the refused one never reached the factory.
    EXPECT_EQ(made, 1);
}

TEST(MCPEndpoint, RecordsUseBeforeTheLibraryAnswersWhateverItAnswers) {
    struct Case {
        const char* name;
        std::string method;
        HTTPHeaders changes;
        int status;
    };
    // Each status belongs to one broken property of the request: 405 for the method, 406 for the
    // accepted type, 415 for the body's type. All come after the token check, so even these
    // refusals count as a use.
    const std::vector<Case> cases{
        {"GET", "GET", {}, 405},
        {"no JSON accepted", "POST", {{"Accept", "text/html"}}, 406},
        {"text body", "POST", {{"Content-Type", "text/plain"}}, 415},
        {"served", "POST", {}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MCPFixture f;
        // Moves the clock away from its start, so the recorded date can only match if it was taken
        // at the time of the request.
        f.executor.advance(90);
        auto request = f.request(ping);
        request.method = c.method;
        for (const auto& [name, value] : c.changes) request.headers[name] = value;
        auto answer = f.send(request);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(f.engine->lastUsed(), (std::map<Integration, Date>{{Integration::mcp, f.clock->now()}}));
        if (c.status == 405) {
            EXPECT_EQ(answer.headerValue("Allow"), "POST");
            EXPECT_EQ(
                answer.body,
                R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: Method Not Allowed"},"id":null})");
        }
    }
}

TEST(MCPEndpoint, InitializeNamesTolvikWithItsInstructionsAndToolsCapability) {
    MCPFixture f;
    Json answer = f.rpc("initialize", {{"protocolVersion", "2025-06-18"},
                                       {"capabilities", Json::object()},
                                       {"clientInfo", {{"name", "agent"}, {"version", "1"}}}});
    const Json& result = answer["result"];
    EXPECT_EQ(result["protocolVersion"], "2025-06-18");
    EXPECT_EQ(result["serverInfo"],
              (Json{{"name", "Tolvik"}, {"title", "Tolvik"}, {"version", std::string(buildinfo::version)}}));
    // The list of tools is announced as fixed, in line with the catalogue being the same on every
    // request.
    EXPECT_EQ(result["capabilities"], (Json{{"tools", {{"listChanged", false}}}}));

    const std::string instructions = result["instructions"];
    // The total length pins the whole text although only three of its lines are quoted below. Any
    // change of wording in the instructions has to update this number, even in the lines that
    // aren't compared.
    EXPECT_EQ(instructions.size(), 809u);
    const auto lines = split(instructions, '\n');
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0],
              "Tolvik monitors Cloudflare Accounts and reports each Usage against its Quota in the current "
              "Billing Period.");
    EXPECT_EQ(lines[3],
              "- The Workers plan isn't read from Cloudflare: the user sets it in Tolvik. When plan_source "
              "isn't \"chosen\", tell the user the Quotas assume that plan.");
    EXPECT_EQ(lines[5], "- account_id defaults to the Account the user currently shows in Tolvik.");
}

TEST(MCPEndpoint, NotificationsAndResponsesGet202WithAnEmptyBody) {
    // The first body has no id and the second no method, so neither is a request that JSON-RPC
    // would answer. HTTP still needs a reply, hence 202 without content.
    for (const std::string body : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                                   R"({"jsonrpc":"2.0","id":"x","result":{}})"}) {
        SCOPED_TRACE(body);
        MCPFixture f;
        auto answer = f.send(body);
        EXPECT_EQ(answer.status, 202);
        EXPECT_EQ(answer.body, "");
    }
}

TEST(MCPEndpoint, UnknownToolIsAProtocolError) {
    MCPFixture f;
    // Tool names are matched by exact case, so two spellings of list_accounts are as unknown as an
    // invented name. The answer is a JSON-RPC error without a result, unlike a tool that was found
    // and failed, which gives a result with isError set.
    for (const std::string name : {"LIST_ACCOUNTS", "List_accounts", "nothing"}) {
        Json answer = f.rpc("tools/call", {{"name", name}});
        EXPECT_EQ(answer["error"],
                  (Json{{"code", -32602}, {"message", "Invalid params: Unknown tool: " + name}}));
        EXPECT_FALSE(answer.contains("result"));
    }
}

}  // namespace
}  // namespace tolvik::testing
