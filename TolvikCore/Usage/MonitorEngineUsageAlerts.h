#pragma once

#include <string>
#include <vector>

#include "TolvikCore/Usage/UsageItem.h"

namespace tolvik {

// "<account>|<usage id>|<period start, Unix seconds, or current>|<80 or 100>".
std::string usageAlertKey(const std::string& accountID, const UsageItem& item, double threshold);
// The keys of the item that stay valid: none when billed beyond the quota;
// for storage only those of thresholds it is still at or above.
std::vector<std::string> usageAlertKeys(const UsageItem& item, const std::string& accountID);

}  // namespace tolvik
