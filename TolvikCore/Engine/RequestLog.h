#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Cloudflare/HTTPRequest.h"
#include "TolvikCore/Support/Date.h"

namespace tolvik {

// The requests sent per access token over a sliding window. Written from the
// Cloudflare client's sends, which run off the main thread, so it is the one
// engine structure guarded by a lock; the lock is held only for an append, a
// count or a minimum.
class RequestLog final {
public:
    explicit RequestLog(double window = 300) : window_(window) {}

    // Records one sent request under its bearer token. A request without an
    // "Authorization" header (exact name) is not recorded.
    void record(const HTTPRequest& request, Date date);
    // Requests of `token` after `now - window` (a date exactly at the window's
    // start is outside); prunes the token's older entries.
    int count(const std::string& token, Date now);
    // The earliest of those dates; changes nothing.
    std::optional<Date> oldest(const std::string& token, Date now) const;

    double window() const { return window_; }

    // The key a request is recorded under: its "Authorization" value with
    // every "Bearer " removed; nullopt without that header.
    static std::optional<std::string> tokenKey(const HTTPRequest& request);

private:
    mutable std::mutex lock_;
    std::map<std::string, std::vector<Date>> sent_;
    const double window_;
};

}  // namespace tolvik
