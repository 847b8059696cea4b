#pragma once

#include <optional>
#include <string_view>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

// The popover tab that has news for the user.
enum class AttentionArea { usage, deployments };

// "usage" or "deployments".
std::string_view rawValue(AttentionArea area);
// Exactly one of the two texts; nothing for any other.
std::optional<AttentionArea> attentionAreaFromRawValue(std::string_view text);

// Stored as its text; any other text throws DecodingError.
void to_json(Json& json, const AttentionArea& area);
void from_json(const Json& json, AttentionArea& area);

}  // namespace tolvik
