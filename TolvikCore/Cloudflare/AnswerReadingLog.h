#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

// Says in the log what reading Cloudflare's answers let pass (text that was
// not UTF-8, records left out of their lists), so that an odd answer is seen
// instead of silently costing data. The first time an endpoint brings one kind
// of it, that is a warning; later ones of that kind from that endpoint are
// logged at debug level only, since an answer read again on every poll would
// otherwise fill the log. "Once" is kept per endpoint name (its path with the
// identifiers left out: "accounts/{account}/workers/scripts") and kind, for as
// long as this object lives: the engine's, so the process's.
class AnswerReadingLog {
public:
    // Safe from any thread. Nothing is logged for empty notes.
    void report(std::string_view endpoint, const DecodingNotes& notes,
                std::string_view category = LogCategory::engine);

private:
    enum class Kind { invalidUTF8, leftOut };
    // Whether this is the first report of `kind` from `endpoint`.
    bool isFirst(std::string_view endpoint, Kind kind);

    std::mutex mutex_;
    std::set<std::pair<std::string, Kind>> reported_;
};

}  // namespace tolvik
