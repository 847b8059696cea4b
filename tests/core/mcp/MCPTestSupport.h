#pragma once

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "TolvikCore/Cloudflare/HTTPRequest.h"
#include "TolvikCore/Cloudflare/HTTPResponse.h"
#include "TolvikCore/MCP/MCPEndpoint.h"
#include "TolvikCore/Support/Json.h"
#include "support/EngineFixture.h"

namespace tolvik::testing {

// An engine with the MCP integration switched on (Raycast off, but with a
// token) and the endpoint over it.
struct MCPFixture : EngineFixture {
    MCPEndpoint endpoint{*engine};

    MCPFixture() {
        engine->setMCPEnabled(true);
        engine->regenerateRaycastToken();
    }

    const std::string& mcpToken() const { return *engine->mcpToken(); }
    const std::string& raycastToken() const { return *engine->raycastToken(); }

    // A request as an MCP client on this machine sends it.
    HTTPRequest request(std::string body, std::string target = "/mcp") const {
        HTTPHeaders headers{{"Authorization", "Bearer " + mcpToken()},
                            {"Content-Type", "application/json"},
                            {"Accept", "application/json, text/event-stream"},
                            {"Host", "127.0.0.1:47823"}};
        return HTTPRequest("POST", *Url::parse("http://127.0.0.1:47823" + target), std::move(headers),
                           std::move(body));
    }

    HTTPResponse send(HTTPRequest request) { return run(endpoint.handle(std::move(request))); }
    HTTPResponse send(std::string body) { return send(request(std::move(body))); }

    // The JSON-RPC answer of one request, checked to be a 200 JSON answer.
    Json rpc(const std::string& method, Json params = nullptr, Json id = 1) {
        Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
        if (!params.is_null()) message["params"] = std::move(params);
        HTTPResponse answer = send(message.dump());
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.headerValue("Content-Type"), "application/json");
        return Json::parse(answer.body);
    }

    // The result of a tools/call that succeeded as a JSON-RPC exchange.
    Json callTool(const std::string& name, std::optional<Json> arguments = std::nullopt) {
        Json params = {{"name", name}};
        if (arguments) params["arguments"] = *arguments;
        Json answer = rpc("tools/call", params);
        EXPECT_TRUE(answer.contains("result")) << answer.dump();
        return answer.value("result", Json::object());
    }

    // A tool's successful answer: its summary text and structured content.
    struct ToolAnswer {
        std::string text;
        Json value;
    };
    ToolAnswer answer(const std::string& name, Json arguments = Json::object()) {
        Json result = callTool(name, std::move(arguments));
        EXPECT_FALSE(result.contains("isError")) << result.dump();
        EXPECT_EQ(result["content"].size(), 1u) << result.dump();
        return ToolAnswer{result["content"][0].value("text", ""), result.value("structuredContent", Json())};
    }

    // The message of a tool's own failure, checked to be an error result
    // with that message as its only content.
    std::string toolError(const std::string& name, Json arguments = Json::object()) {
        Json result = callTool(name, std::move(arguments));
        EXPECT_EQ(result.value("isError", false), true) << result.dump();
        EXPECT_FALSE(result.contains("structuredContent")) << result.dump();
        EXPECT_EQ(result["content"].size(), 1u) << result.dump();
        return result["content"][0].value("text", "");
    }
};

}  // namespace tolvik::testing
