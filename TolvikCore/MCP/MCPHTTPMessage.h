#pragma once

#include <cstddef>
#include <memory>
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

// An answer whose body is `before`, the shared bytes and `after` in a row: a
// large body kept between requests goes out as it is, not copied into each
// answer; so do headers that many answers have alike.
struct SharedBodyResponse {
    int statusCode = 200;
    std::shared_ptr<const HTTPHeaders> headers;
    std::string before;
    std::shared_ptr<const std::string> shared;
    std::string after;

    std::size_t bodySize() const { return before.size() + (shared ? shared->size() : 0) + after.size(); }
};

}  // namespace tolvik
