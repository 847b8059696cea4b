/*
 * Builds tool results and turns them into the JSON text of a tools/call answer. A result holds
 * either separate members or one finished text shared by pointer; `serialized` returns a copy of
 * the finished text when there is one and otherwise writes the members out. Structured content is
 * text by then, so it is spliced in without being parsed or checked.
 */
#include "TolvikCore/MCP/CallToolResult.h"

#include <utility>

#include "TolvikCore/MCP/JSONRPC.h"
#include "TolvikCore/Support/JsonWriter.h"

namespace tolvik {

CallToolResult CallToolResult::success(std::string text, const OrderedJson& structured) {
    return CallToolResult{{std::move(text)}, serializeJSON(structured), false, {}};
}

CallToolResult CallToolResult::written(std::string text, std::string structuredJSON) {
    return CallToolResult{{std::move(text)}, std::move(structuredJSON), false, {}};
}

CallToolResult CallToolResult::failure(std::string message) {
    return CallToolResult{{std::move(message)}, std::nullopt, true, {}};
}

// A null `text` leaves an empty result, which `serialized` writes as {"content":[]}.
CallToolResult CallToolResult::alreadySerialized(std::shared_ptr<const std::string> text) {
    CallToolResult result;
    result.serializedText = std::move(text);
    return result;
}

std::string CallToolResult::serialized() const {
    if (serializedText) return *serializedText;
    std::string text;
    std::size_t size = structuredContent ? structuredContent->size() : 0;
    for (const auto& item : texts) size += item.size();
    // An estimate, with room for some escapes and the fixed keys: 800 bytes of content reserve
    // 964.
    text.reserve(size + size / 8 + 64);
    JsonWriter out(text, JsonWriter::InvalidUTF8::replace);
    out.beginObject();
    out.key("content");
    out.beginArray();
    for (const auto& item : texts) {
        out.beginObject();
        out.key("type");
        out.string("text");
        out.key("text");
        out.string(item);
        out.endObject();
    }
    out.endArray();
    if (structuredContent) {
        out.key("structuredContent");
        out.raw(*structuredContent);
    }
    if (isError) {
        out.key("isError");
        out.boolean(true);
    }
    out.endObject();
    return text;
}

}  // namespace tolvik
