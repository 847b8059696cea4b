/*
 * Turns a position in a Build's log into text an agent can hand back, and reads it again. encode
 * writes the Build id, Cloudflare's cursor or null, and the line count, in that order; decode
 * checks each of them and gives nothing at the first mismatch. The two must change together.
 */
#include "TolvikCore/MCP/MCPBuildLogCursor.h"

#include <cstdint>

#include "TolvikCore/MCP/JSONRPC.h"
#include "TolvikCore/Support/Crypto.h"
#include "TolvikCore/Support/Json.h"

namespace tolvik::MCPBuildLogCursor {

std::optional<std::string> encode(std::string_view buildID, const BuildLogPosition& position) {
    if (!position.cursor && position.linesAfterCursor == 0) return std::nullopt;
    Json fields = Json::array({std::string(buildID), position.cursor ? Json(*position.cursor) : Json(nullptr),
                               static_cast<std::uint64_t>(position.linesAfterCursor)});
    return base64URLEncode(serializeJSON(fields));
}

std::optional<BuildLogPosition> decode(std::string_view cursor, std::string_view buildID) {
    auto bytes = base64URLDecode(cursor);
    if (!bytes || holdsNULByte(*bytes)) return std::nullopt;
    // With exceptions off, text that isn't JSON gives a discarded value, which fails the array
    // check below.
    Json fields = Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (!fields.is_array() || fields.size() != 3) return std::nullopt;
    const Json& build = fields[0];
    const Json& cloudflareCursor = fields[1];
    const Json& count = fields[2];
    if (!build.is_string() || build.get_ref<const std::string&>() != buildID) return std::nullopt;
    // A negative or fractional count, such as -1 or 1.5, is refused here, so the conversion to
    // size_t below can't wrap around.
    if (!(cloudflareCursor.is_string() || cloudflareCursor.is_null()) || !count.is_number_unsigned())
        return std::nullopt;
    BuildLogPosition position;
    if (cloudflareCursor.is_string()) position.cursor = cloudflareCursor.get<std::string>();
    position.linesAfterCursor = count.get<std::size_t>();
    return position;
}

}  // namespace tolvik::MCPBuildLogCursor
