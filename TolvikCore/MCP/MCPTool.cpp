/*
 * Turns a catalogue entry into its tools/list object, gathering the hints first so that they can
 * go in as one nested member.
 */
#include "TolvikCore/MCP/MCPTool.h"

namespace tolvik {

OrderedJson MCPTool::json() const {
    OrderedJson hints = OrderedJson::object();
    // A tool with no hint set still gets "annotations", as an empty object.
    setOptional(hints, "title", annotations.title);
    setOptional(hints, "readOnlyHint", annotations.readOnlyHint);
    setOptional(hints, "destructiveHint", annotations.destructiveHint);
    setOptional(hints, "idempotentHint", annotations.idempotentHint);
    setOptional(hints, "openWorldHint", annotations.openWorldHint);

    OrderedJson tool = OrderedJson::object();
    tool["name"] = name;
    tool["title"] = title;
    tool["description"] = description;
    tool["inputSchema"] = inputSchema;
    tool["outputSchema"] = outputSchema;
    tool["annotations"] = std::move(hints);
    return tool;
}

}  // namespace tolvik
