#pragma once

#include <optional>
#include <string>

#include "TolvikCore/Cloudflare/HTTPRequest.h"
#include "TolvikCore/Support/Bytes.h"

namespace tolvik {

// One HTTP request as the MCP server library's transport takes it: the
// endpoint builds it from the core's HTTPRequest, with the path already
// decoded and without the query. Header names match without regard to case
// (headerValue).
struct MCPHTTPRequest {
    std::string method;
    HTTPHeaders headers;
    std::optional<Bytes> body;
    std::string path;
};

// The transport's answer; a body only where one is written.
struct MCPHTTPResponse {
    int statusCode = 200;
    HTTPHeaders headers;
    std::optional<Bytes> body;
};

}  // namespace tolvik
