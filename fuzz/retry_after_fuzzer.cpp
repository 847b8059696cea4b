// Retry-After header values: a number of seconds or nothing; the pause it
// gives can always be written as a date and read back.

#include <cmath>

#include "TolvikCore/Cloudflare/CloudflareAPI.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvik;
    auto seconds = CloudflareAPI::retryAfterSeconds(fuzz::text(data, size));
    if (!seconds) return 0;
    fuzz::require(std::isfinite(*seconds) && *seconds >= 0, "a finite, non-negative pause");
    const Date pauseEnd = Date::fromUnix(1714564800) + *seconds;
    auto reread = Date::parseISO8601(pauseEnd.iso8601(true));
    fuzz::require(reread.has_value(), "the pause end reads back");
    (void)pauseEnd.utc();
    return 0;
}
