#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "TolvikCore/Cloudflare/HTTPRequest.h"
#include "TolvikCore/Support/Bytes.h"

namespace tolvik {

// One HTTP answer, whatever its status. `status` may be a code that is no HTTP
// status: a transport reports 0 for an answer that was not HTTP at all. Header
// names arrive in whatever letter case the transport delivers, so read them
// through headerValue.
struct HTTPResponse {
    int status = 0;
    HTTPHeaders headers;
    Bytes body;

    HTTPResponse() = default;
    HTTPResponse(int status, HTTPHeaders headers, Bytes body)
        : status(status), headers(std::move(headers)), body(std::move(body)) {}

    // The value of the first header (in name order) whose name equals `name`
    // without regard to ASCII case.
    std::optional<std::string> headerValue(std::string_view name) const;
};

}  // namespace tolvik
