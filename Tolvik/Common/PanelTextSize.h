#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tolvik {

class Preferences;

// The text size of the popover, chosen in the Display settings and stored
// under "panelTextSize" as the raw value.
enum class PanelTextSize { small, medium, large };

inline constexpr std::array allPanelTextSizes{PanelTextSize::small, PanelTextSize::medium,
                                              PanelTextSize::large};
inline constexpr const char* panelTextSizeKey = "panelTextSize";
inline constexpr PanelTextSize defaultPanelTextSize = PanelTextSize::medium;

std::string_view rawValue(PanelTextSize size);
// None for any text but the three raw values.
std::optional<PanelTextSize> panelTextSizeFromRawValue(std::string_view rawValue);
// 1.0, 1.12, 1.25: what every scaled length and font of the popover is multiplied by.
double panelScale(PanelTextSize size);

// The stored choice: medium when the key is absent or holds anything else (the
// stored text is left as it is until the user picks a size).
PanelTextSize storedPanelTextSize(const Preferences& preferences);

}  // namespace tolvik
