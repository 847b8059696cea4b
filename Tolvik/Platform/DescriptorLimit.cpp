/*
 * Raises the soft descriptor limit once and keeps the former one, which forked children get back
 * through a fork handler and others by calling the restore function themselves.
 */
#include "Tolvik/Platform/DescriptorLimit.h"

#include <pthread.h>
#include <sys/resource.h>
#include <algorithm>
#include <mutex>

namespace tolvik {

namespace {

// Written once, before any child is forked from then on; read in children.
rlimit original{};
bool raised = false;

}  // namespace

void restoreDescriptorLimitInChild() {
    if (raised) ::setrlimit(RLIMIT_NOFILE, &original);
}

std::size_t raiseDescriptorLimit(std::size_t wanted) {
    static std::once_flag once;
    std::call_once(once, [wanted] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
        // With soft 1,024, hard 524,288 and 4,096 wanted, this gives 4,096; a soft limit of 8,192
        // stays.
        const auto target = std::max(limit.rlim_cur, std::min(limit.rlim_max, static_cast<rlim_t>(wanted)));
        if (target == limit.rlim_cur) return;
        original = limit;
        limit.rlim_cur = target;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
        raised = true;
        ::pthread_atfork(nullptr, nullptr, &restoreDescriptorLimitInChild);
    });
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    // Zero if the limit cannot be read.
    return static_cast<std::size_t>(now.rlim_cur);
}

}  // namespace tolvik
