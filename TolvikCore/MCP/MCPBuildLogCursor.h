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
// It also names its Build: a position means nothing in another Build's log,
// and read there it would hand out that log from the middle.
namespace MCPBuildLogCursor {

// Nothing for the start of the log (reading without a cursor gives the same).
std::optional<std::string> encode(std::string_view buildID, const BuildLogPosition& position);
// The position of a cursor that encode made for `buildID`; nothing for any
// other text, a cursor of another Build included.
std::optional<BuildLogPosition> decode(std::string_view cursor, std::string_view buildID);

}  // namespace MCPBuildLogCursor

}  // namespace tolvik
