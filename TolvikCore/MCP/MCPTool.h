#pragma once

#include <optional>
#include <string>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

// Hints a client may show or act on; unset hints are left out of the listing.
struct MCPToolAnnotations {
    std::optional<std::string> title;
    std::optional<bool> readOnlyHint;
    std::optional<bool> destructiveHint;
    std::optional<bool> idempotentHint;
    std::optional<bool> openWorldHint;

    bool operator==(const MCPToolAnnotations&) const = default;
};

// One tool as tools/list announces it.
struct MCPTool {
    std::string name;
    std::string title;
    std::string description;
    OrderedJson inputSchema;
    OrderedJson outputSchema;
    MCPToolAnnotations annotations;

    // {"name", "title", "description", "inputSchema", "outputSchema", "annotations"}.
    OrderedJson json() const;
};

}  // namespace tolvik
