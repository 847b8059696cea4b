#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "TolvikCore/Usage/UsageService.h"

namespace tolvik {

// The user's display order of the services from its stored text
// ("usageServiceOrder"): the raw values named, in order (exact matches only),
// then every service not named, in catalogue order.
std::vector<UsageService> parseServiceOrder(std::string_view text);
// The stored text of an order: raw values joined by ",".
std::string formatServiceOrder(const std::vector<UsageService>& order);

// Moves `dragged` to the place `target` holds, shifting the services between
// them one place back toward the dragged one's old place. An order without
// either, or with dragged == target, is returned unchanged.
std::vector<UsageService> movingService(std::vector<UsageService> order, UsageService dragged,
                                        UsageService target);

}  // namespace tolvik
