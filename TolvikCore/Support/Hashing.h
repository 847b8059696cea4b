#pragma once

#include <cstddef>
#include <functional>

namespace tolvik {

// Mixes one more value into a running hash; the order of the calls matters, so
// equal values fed in the same order hash alike and swapped fields do not.
inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
void hashCombineValue(std::size_t& seed, const T& value) {
    hashCombine(seed, std::hash<T>{}(value));
}

}  // namespace tolvik
