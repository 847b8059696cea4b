#pragma once

#include <QMetaType>
#include <optional>
#include <string_view>

namespace tolvik {

// The popover's tabs. The raw value is what "popoverLastTab" stores.
enum class PopoverTab { usage, deployments };

std::string_view rawValue(PopoverTab tab);
// None for any text but the two raw values (case-sensitive).
std::optional<PopoverTab> popoverTabFromRawValue(std::string_view rawValue);

}  // namespace tolvik

Q_DECLARE_METATYPE(tolvik::PopoverTab)
