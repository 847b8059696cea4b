#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "TolvikCore/Support/Date.h"

namespace tolvik::testing {

// The most requests one token sent within any window that ends at one of its
// requests. `Sent` has the send time `at` and the bearer token `token`.
struct BudgetPeak {
    std::string token;
    Date end;
    int count = 0;
};

template <class Sent>
BudgetPeak busiestWindow(const std::vector<Sent>& sent, double window = 300) {
    std::map<std::string, std::vector<Date>> byToken;
    for (const auto& request : sent) {
        if (request.token) byToken[*request.token].push_back(request.at);
    }
    BudgetPeak peak;
    for (auto& [token, times] : byToken) {
        std::sort(times.begin(), times.end());
        std::size_t first = 0;
        for (std::size_t last = 0; last < times.size(); ++last) {
            // A request exactly one window earlier no longer counts.
            while (times[last] - times[first] >= window) ++first;
            const int count = static_cast<int>(last - first + 1);
            if (count > peak.count) peak = {token, times[last], count};
        }
    }
    return peak;
}

}  // namespace tolvik::testing
