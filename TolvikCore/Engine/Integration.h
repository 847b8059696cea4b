#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tolvik {

// The two local integrations served by the MCP endpoint.
enum class Integration { mcp, raycast };

inline constexpr std::array<Integration, 2> allIntegrations{Integration::mcp, Integration::raycast};

inline std::string_view rawValue(Integration integration) {
    return integration == Integration::mcp ? "mcp" : "raycast";
}

// Exactly "mcp" or "raycast", case-sensitive.
inline std::optional<Integration> integrationFromRawValue(std::string_view text) {
    if (text == "mcp") return Integration::mcp;
    if (text == "raycast") return Integration::raycast;
    return std::nullopt;
}

}  // namespace tolvik
