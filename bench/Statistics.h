#pragma once

// Statistics of a benchmark's rounds, for comparing a measurement with its
// floor like with like: median with median, least with least.

#include <algorithm>
#include <vector>

namespace tolvik::bench {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double least(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

}  // namespace tolvik::bench
