/*
 * Converts the popover's tabs to their stored names and back; the two functions must use the same
 * spellings.
 */
#include "Tolvik/Common/PopoverTab.h"

namespace tolvik {

std::string_view rawValue(PopoverTab tab) {
    return tab == PopoverTab::deployments ? "deployments" : "usage";
}

std::optional<PopoverTab> popoverTabFromRawValue(std::string_view rawValue) {
    if (rawValue == "usage") return PopoverTab::usage;
    if (rawValue == "deployments") return PopoverTab::deployments;
    return std::nullopt;
}

}  // namespace tolvik
