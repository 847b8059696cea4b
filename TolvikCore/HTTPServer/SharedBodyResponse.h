#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "TolvikCore/Cloudflare/HTTPRequest.h"

namespace tolvik {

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
