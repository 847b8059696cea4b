#pragma once

#include <exception>
#include <vector>

#include "TolvikCore/Usage/UsageItem.h"
#include "TolvikCore/Usage/UsageService.h"

namespace tolvik {

// The outcome of fetching one service during a usage refresh: its items on
// success, or the failure (any error, not only Cloudflare's) with no items.
struct ServiceUsageFetch {
    UsageService service;
    std::vector<UsageItem> items;
    std::exception_ptr error;  // null on success
};

}  // namespace tolvik
