#pragma once

#include <cstddef>

// Every allocation through operator new in the program that links
// CountingAllocator.cpp is counted, on every thread: what is live now, the
// most that was live since a chosen moment, and a failure on demand.
namespace tolvik::testing::allocations {

// Bytes allocated and not yet freed.
std::size_t live();
// The peak starts again from what is live now.
void resetPeak();
// The most that was live at once since the last resetPeak.
std::size_t peak();
// How many allocations were made so far.
std::size_t made();
// The next allocation of at least `bytes`, on any thread, throws
// std::bad_alloc as running out of memory would; once.
void failNextOfAtLeast(std::size_t bytes);

}  // namespace tolvik::testing::allocations
