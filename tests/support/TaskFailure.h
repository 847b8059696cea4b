#pragma once

#include <stdexcept>
#include <utility>

#include "TolvikCore/Async/ManualExecutor.h"
#include "TolvikCore/Async/StartedTask.h"
#include "TolvikCore/Async/Task.h"

namespace tolvik::testing {

// The error of type E the finished task failed with. A task that still runs or
// succeeded throws std::logic_error, and one that failed otherwise rethrows its
// own error, so the test fails with a message that says which it was.
//
//   EXPECT_EQ(failureOf<CloudflareError>(task), CloudflareError::unauthorized());
template <class E, class T>
E failureOf(StartedTask<T>& task) {
    if (!task.isDone()) throw std::logic_error("the task has not finished");
    try {
        task.result();
    } catch (const E& error) {
        return error;
    }
    throw std::logic_error("the task succeeded, a failure was expected");
}

// Starts the task and runs the executor until idle (no time passes), then as above.
template <class E, class T>
E failureOf(ManualExecutor& executor, Task<T> task) {
    auto started = startTask(executor, std::move(task));
    executor.runUntilIdle();
    return failureOf<E>(started);
}

}  // namespace tolvik::testing
