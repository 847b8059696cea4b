#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

// What a tools/call answers: text content items, optional structured content,
// and whether the tool itself failed (a failed tool is still a successful
// JSON-RPC exchange).
struct CallToolResult {
    std::vector<std::string> texts;
    std::optional<OrderedJson> structuredContent;
    bool isError = false;

    static CallToolResult success(std::string text, OrderedJson structured);
    static CallToolResult failure(std::string message);

    // {"content": [{"type": "text", "text": ...}], "structuredContent": ...,
    // "isError": true}; the last two only when set.
    OrderedJson json() const;
};

}  // namespace tolvik
