#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "TolvikCore/Cloudflare/HTTPResponse.h"
#include "TolvikCore/Support/Log.h"

// Answers with something odd in them, and what the log said of them. The JSON
// library writes only UTF-8, so an answer is built with a marker text where
// the odd bytes go, then the marker is replaced.
namespace tolvik::testing {

// `answer` with the first `marker` of its body replaced by `bytes`.
inline HTTPResponse withBytes(HTTPResponse answer, std::string_view marker, std::string_view bytes) {
    const auto at = answer.body.find(marker);
    EXPECT_NE(at, std::string::npos) << "no " << marker << " in " << answer.body;
    if (at != std::string::npos) answer.body.replace(at, marker.size(), bytes);
    return answer;
}

// How many captured entries of `level` contain `text`.
inline std::size_t loggedCount(const ScopedLogCapture& capture, LogLevel level, std::string_view text) {
    std::size_t count = 0;
    for (const auto& entry : capture.entries()) {
        if (entry.level == level && entry.message.find(text) != std::string::npos) ++count;
    }
    return count;
}

}  // namespace tolvik::testing
