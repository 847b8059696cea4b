#pragma once

#include <exception>
#include <optional>
#include <vector>

#include "TolvikCore/Usage/UsageItem.h"
#include "TolvikCore/Usage/UsageService.h"

namespace tolvik {

// The outcome of fetching one service of an account: its items, the failure
// (any error, not only Cloudflare's), or both when Cloudflare answered only
// part of what was asked (the items hold what it did answer, the error says
// what went wrong with the rest).
struct ServiceUsageFetch {
    UsageService service;
    std::optional<std::vector<UsageItem>> items;  // absent when nothing was read
    std::exception_ptr error;                     // null when all was read
};

}  // namespace tolvik
