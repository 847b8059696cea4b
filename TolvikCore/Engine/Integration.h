#pragma once

#include <array>
#include <string_view>

namespace tolvik {

// The two local integrations served by the MCP endpoint.
enum class Integration { mcp, raycast };

inline constexpr std::array<Integration, 2> allIntegrations{Integration::mcp, Integration::raycast};

inline std::string_view rawValue(Integration integration) {
    return integration == Integration::mcp ? "mcp" : "raycast";
}

}  // namespace tolvik
