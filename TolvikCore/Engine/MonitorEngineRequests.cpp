/*
 * Starts the engine's coroutines for callers that cannot await: each request method hands one to
 * the engine's scope, with a label, and returns no result.
 */
#include "TolvikCore/Engine/MonitorEngine.h"

namespace tolvik {

namespace {

// Both parameters are taken by value, so the coroutine frame keeps them alive after the request
// method has returned.
Task<void> thenTell(Task<void> operation, std::function<void()> finished) {
    co_await std::move(operation);
    // Reached only when the operation ends normally: an exception leaves at the await and skips
    // the callback. Calling an empty function would throw.
    if (finished) finished();
}

}  // namespace

void MonitorEngine::requestRefreshFromButton(std::function<void()> finished) {
    scope.spawn(thenTell(refreshFromButton(), std::move(finished)), "refresh button");
}

void MonitorEngine::requestPopoverRefresh() {
    // A repeat within 30 seconds for the same account ends without fetching.
    scope.spawn(refreshForPopover(), "popover refresh");
}

void MonitorEngine::requestCurrentUsageRefresh() {
    scope.spawn(refreshCurrentUsage(), "refreshCurrentUsage");
}

void MonitorEngine::requestPlanChoice(std::optional<WorkersPlan> plan, std::string accountID) {
    scope.spawn(choosePlan(plan, std::move(accountID)), "choosePlan");
}

void MonitorEngine::requestPaidUntil(std::optional<Date> date, std::string accountID) {
    scope.spawn(setPaidUntil(date, std::move(accountID)), "setPaidUntil");
}

void MonitorEngine::requestUserRemoval(std::string userID) {
    scope.spawn(removeUser(std::move(userID)), "removeUser");
}

}  // namespace tolvik
