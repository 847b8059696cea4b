#pragma once

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Usage/AccountUsage.h"

namespace tolvik {

// The usage without items whose billing period ended at or before `now`
// (storage items stay: they are a level, not a count that resets), then
// without duplicates. Start applies it to the cached usage it loads.
AccountUsage dropEndedUsage(AccountUsage usage, Date now);

}  // namespace tolvik
