#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "TolvikCore/Usage/UsageService.h"

namespace tolvik {

// The display order of the services as the user defaults keep it under
// "usageServiceOrder": raw values joined by "," without spaces.

// The services named in `stored`, in its order (pieces matched exactly, empty
// and unknown pieces skipped, a name given twice kept twice), followed by every
// service it does not name, in catalogue order.
std::vector<UsageService> parseServiceOrder(std::string_view stored);

// The raw values joined by ","; the empty list gives "".
std::string formatServiceOrder(const std::vector<UsageService>& order);

}  // namespace tolvik
