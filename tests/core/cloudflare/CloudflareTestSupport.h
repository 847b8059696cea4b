/*
 * Lets gtest show a CloudflareError by its description when a comparison fails.
 */
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "TolvikCore/Cloudflare/CloudflareError.h"
#include "support/TaskFailure.h"

namespace tolvik {

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of
// CloudflareError.
inline void PrintTo(const CloudflareError& error, std::ostream* out) {
    *out << error.description();
}

}  // namespace tolvik
