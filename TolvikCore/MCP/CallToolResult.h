#pragma once

#include <memory>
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
    // The structured content as compact JSON text: large answers are written
    // straight to text (JsonWriter) instead of through a tree.
    std::optional<std::string> structuredContent;
    bool isError = false;
    // The whole result written already (kept between requests); when set,
    // the members above are not used.
    std::shared_ptr<const std::string> serializedText;

    static CallToolResult success(std::string text, const OrderedJson& structured);
    // With structured content written as compact JSON text already.
    static CallToolResult written(std::string text, std::string structuredJSON);
    static CallToolResult failure(std::string message);
    static CallToolResult alreadySerialized(std::shared_ptr<const std::string> text);

    // {"content": [{"type": "text", "text": ...}], "structuredContent": ...,
    // "isError": true}; the last two only when set. Compact JSON text.
    std::string serialized() const;
};

}  // namespace tolvik
