// Dates from outside (ISO 8601 and Cloudflare's timestamps), and any finite
// date the engine may compute: written without throwing, read back to the
// millisecond.

#include <cmath>
#include <cstring>
#include <limits>

#include "TolvikCore/Cloudflare/CloudflareAPI.h"
#include "TolvikCore/Support/Date.h"
#include "fuzz/FuzzSupport.h"

namespace {

void writesAndReadsBack(tolvik::Date date) {
    auto written = date.iso8601(true);
    auto reread = tolvik::Date::parseISO8601(written);
    tolvik::fuzz::require(reread.has_value(), "a written date reads back");
    (void)date.utc();
    (void)date.iso8601(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvik;
    auto text = fuzz::text(data, size);
    if (auto date = Date::parseISO8601(text)) {
        auto reread = Date::parseISO8601(date->iso8601(true));
        fuzz::require(reread.has_value(), "a date read from ISO 8601 is written so that it reads back");
        // Inside the four-digit years it reads back to the millisecond (and
        // the double's own precision, which far from 2001 is some microseconds).
        const bool writable = *date >= Date::earliestCalendarDate() && *date <= Date::latestCalendarDate();
        const double precision =
            0.0005 + 4 * std::numeric_limits<double>::epsilon() * std::fabs(date->seconds);
        fuzz::require(!writable || std::fabs(reread->seconds - date->seconds) <= precision,
                      "an ISO 8601 date reads back to the millisecond");
    }
    if (auto date = CloudflareAPI::parseDate(text)) writesAndReadsBack(*date);
    if (size >= sizeof(double)) {
        double seconds = 0;
        std::memcpy(&seconds, data, sizeof seconds);
        if (std::isfinite(seconds)) writesAndReadsBack(Date{seconds});
    }
    return 0;
}
