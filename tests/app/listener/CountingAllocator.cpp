/*
 * Replaces the global operator new and delete, so that memory use can be measured and a failure
 * provoked. The forms of new shown here go through allocate() and those of delete through
 * release(), which keep shared atomic counters without a lock. Sizes are what malloc_usable_size
 * reports, which can be more than was asked for, but the same measure is used on both sides, so a
 * freed block takes off exactly what it added.
 */
#include "CountingAllocator.h"

#include <malloc.h>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace tolvik::testing::allocations {
namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};
std::atomic<std::size_t> madeCount{0};
constexpr std::size_t noFailure = std::numeric_limits<std::size_t>::max();
// Holds noFailure while no failure is armed.
std::atomic<std::size_t> failAtLeast{noFailure};

void* allocate(std::size_t size, std::size_t alignment, bool throws) {
    if (size >= failAtLeast.load(std::memory_order_relaxed)) {
        std::size_t armed = failAtLeast.load();
        // The exchange lets one thread alone take the failure. Armed at 1000 with two threads
        // asking for 4096 each, one fails and disarms it, and the other goes on to allocate.
        if (size >= armed && failAtLeast.compare_exchange_strong(armed, noFailure)) {
            if (throws) throw std::bad_alloc();
            return nullptr;
        }
    }
    void* block = nullptr;
    // malloc already aligns for max_align_t, so only stricter requests, such as 64, need
    // posix_memalign. The plain forms of new pass 0 and end up here too.
    if (alignment <= alignof(std::max_align_t)) {
        // malloc(0) may return null, which would look like a failure, while new must give a valid
        // pointer even for size 0.
        block = std::malloc(size == 0 ? 1 : size);
    } else if (::posix_memalign(&block, alignment, size == 0 ? 1 : size) != 0) {
        block = nullptr;
    }
    if (!block) {
        if (throws) throw std::bad_alloc();
        return nullptr;
    }
    madeCount.fetch_add(1, std::memory_order_relaxed);
    // fetch_add returns the value before adding, so the block's size is added once more: 100 live
    // and a block of 24 give 124.
    const auto now = liveBytes.fetch_add(::malloc_usable_size(block), std::memory_order_relaxed) +
                     ::malloc_usable_size(block);
    auto seen = peakBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once another thread has recorded a peak
    // at least as high.
    while (now > seen && !peakBytes.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return block;
}

void release(void* block) noexcept {
    if (!block) return;
    // The size must be read before free, as the block may not be touched afterwards.
    liveBytes.fetch_sub(::malloc_usable_size(block), std::memory_order_relaxed);
    std::free(block);
}

}  // namespace

std::size_t live() {
    return liveBytes.load();
}

void resetPeak() {
    peakBytes.store(liveBytes.load());
}

std::size_t peak() {
    return peakBytes.load();
}

std::size_t made() {
    return madeCount.load();
}

// Stays armed until a large enough request comes, and a new call replaces the earlier threshold.
// The nothrow forms return null instead of throwing.
void failNextOfAtLeast(std::size_t bytes) {
    failAtLeast.store(bytes);
}

}  // namespace tolvik::testing::allocations

using tolvik::testing::allocations::allocate;
using tolvik::testing::allocations::release;

void* operator new(std::size_t size) {
    return allocate(size, 0, true);
}
void* operator new[](std::size_t size) {
    return allocate(size, 0, true);
}
// Must not throw: an exception leaving a noexcept function would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0, false);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, 0, false);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment), true);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment), true);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment), false);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment), false);
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
// The size passed in is not needed, since release() asks the allocator.
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    release(block);
}
// Called when a constructor throws after the matching nothrow new.
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release(block);
}
