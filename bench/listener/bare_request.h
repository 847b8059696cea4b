#pragma once

// What the bare server of the listener benchmark does with a request's bytes,
// shared with the benchmark of the listener's own work as its floor.
#include <strings.h>

#include <cstdlib>
#include <string_view>

namespace bare {

// The request is complete once its head is and the body it announces has
// arrived; malformed input is answered all the same.
inline bool isComplete(std::string_view received) {
    auto end = received.find("\r\n\r\n");
    if (end == std::string_view::npos) return false;
    std::size_t length = 0;
    for (auto line = received.find("\r\n"); line < end; line = received.find("\r\n", line + 2)) {
        constexpr std::string_view name = "content-length:";
        if (strncasecmp(received.data() + line + 2, name.data(), name.size()) == 0) {
            length = std::strtoull(received.data() + line + 2 + name.size(), nullptr, 10);
        }
    }
    return received.size() - (end + 4) >= length;
}

}  // namespace bare
