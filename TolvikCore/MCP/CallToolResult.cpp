#include "TolvikCore/MCP/CallToolResult.h"

#include <utility>

namespace tolvik {

CallToolResult CallToolResult::success(std::string text, OrderedJson structured) {
    return CallToolResult{{std::move(text)}, std::move(structured), false};
}

CallToolResult CallToolResult::failure(std::string message) {
    return CallToolResult{{std::move(message)}, std::nullopt, true};
}

OrderedJson CallToolResult::json() const {
    OrderedJson content = OrderedJson::array();
    for (const auto& text : texts) content.push_back(OrderedJson{{"type", "text"}, {"text", text}});
    OrderedJson result = OrderedJson::object();
    result["content"] = std::move(content);
    if (structuredContent) result["structuredContent"] = *structuredContent;
    if (isError) result["isError"] = true;
    return result;
}

}  // namespace tolvik
