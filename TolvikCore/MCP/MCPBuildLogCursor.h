#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "TolvikCore/Workers/BuildLogPosition.h"

namespace tolvik {

// The cursor get_build_log hands to an agent. Cloudflare's own cursor is not
// enough: its last page carries none, so a read that goes on from there asks
// the same position again and must skip the lines it already gave. The
// agent's cursor therefore carries the whole position, opaquely (URL-safe
// base64 of a small JSON array), and only cursors of that form are read back.
namespace MCPBuildLogCursor {

// Nothing for the start of the log (reading without a cursor gives the same).
std::optional<std::string> encode(const BuildLogPosition& position);
// The position of a cursor that encode made; nothing for any other text.
std::optional<BuildLogPosition> decode(std::string_view cursor);

}  // namespace MCPBuildLogCursor

}  // namespace tolvik
