#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "TolvikCore/Async/ManualExecutor.h"
#include "TolvikCore/Async/StartedTask.h"
#include "TolvikCore/Cloudflare/CloudflareError.h"

namespace tolvik {

inline void PrintTo(const CloudflareError& error, std::ostream* out) {
    *out << error.description();
}

// Runs the task to its end and returns the CloudflareError it failed with; a
// task that succeeds or fails otherwise fails the test.
template <class T>
CloudflareError cloudflareFailureOf(ManualExecutor& executor, Task<T> task) {
    try {
        runToCompletion(executor, std::move(task));
    } catch (const CloudflareError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "failed with another error: " << error.what();
        return CloudflareError::transport("<another error>");
    }
    ADD_FAILURE() << "the task succeeded, a CloudflareError was expected";
    return CloudflareError::transport("<no failure>");
}

}  // namespace tolvik
