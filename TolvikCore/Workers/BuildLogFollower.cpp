#include "TolvikCore/Workers/BuildLogFollower.h"

#include <exception>
#include <utility>

#include "TolvikCore/Async/Cancellation.h"
#include "TolvikCore/Engine/EngineFace.h"

namespace tolvik {

BuildLogFollower::BuildLogFollower(Build build, Worker worker, EngineFace& engine)
    : build_(std::move(build)), worker_(std::move(worker)), engine_(engine) {
    auto cached = engine_.openCachedBuildLog(build_.get().id);
    if (!cached) return;
    lines_.set(cached->lines);
    position_ = BuildLogPosition{cached->cursor, cached->linesAfterCursor};
    isComplete_ = cached->isComplete;
}

Task<void> BuildLogFollower::run() {
    if (isComplete_) {
        setState(State::finished());
        co_return;
    }
    while (true) {
        if (co_await isCancelled()) co_return;
        if (co_await cycle() == CycleEnd::stop) co_return;
        bool waited = true;
        try {
            co_await engine_.sleep(pollInterval);
        } catch (...) {
            waited = false;
        }
        if (!waited) co_return;
    }
}

Task<void> BuildLogFollower::retry() {
    setState(State::loading());
    co_await run();
}

Task<BuildLogFollower::CycleEnd> BuildLogFollower::cycle() {
    if (auto found = engine_.build(build_.get().id, worker_.id())) {
        if (build_.set(std::move(found->build))) observation_.notify(Property::build);
    }
    // The status as known before the first request decides whether the log
    // can be final: a Build that ends meanwhile may still add lines after the
    // last page read here.
    const bool wasInProgress = isInProgress(build_.get().status);
    const std::string buildID = build_.get().id;
    const std::string accountID = worker_.accountID;

    bool truncated = false;
    bool cancelled = false;
    std::optional<CloudflareError> failure;
    try {
        for (int page = 0; page < EngineFace::buildLogPagesPerRead; ++page) {
            EngineFace::BuildLogPageRead read =
                co_await engine_.fetchBuildLogPage(buildID, accountID, position_.cursor);
            appendPage(position_.take(std::move(read.lines), read.cursor));
            truncated = read.truncated;
            if (!truncated) break;
        }
    } catch (const CloudflareError& error) {
        failure = error;
    } catch (const CancelledError&) {
        cancelled = true;
    } catch (const std::exception& error) {
        failure = CloudflareError::transport(error.what());
    } catch (...) {
        failure = CloudflareError::transport("unknown failure");
    }

    // The window that ran us is gone or restarts us; what it showed stays.
    if (cancelled) co_return CycleEnd::stop;
    if (failure) {
        if (failure->is(CloudflareError::Kind::rateLimited)) {
            // Whatever Retry-After said: while the backoff lasts the budget
            // refuses the next cycles without sending anything.
            setState(State::paused());
            co_return CycleEnd::again;
        }
        if (failure->is(CloudflareError::Kind::api) && failure->status() == 404) {
            setState(State::unavailable());
        } else {
            setState(State::failed(*failure));
        }
        co_return CycleEnd::stop;
    }

    const bool isFinal = !wasInProgress && !truncated;
    isComplete_ = isFinal && !lines().empty();
    engine_.storeBuildLog(buildID, lines(), position_.cursor, isComplete_, position_.linesAfterCursor);
    if (isFinal) {
        setState(lines().empty() ? State::unavailable() : State::finished());
        co_return CycleEnd::stop;
    }
    setState(lines().empty() ? State::waitingToStart() : State::following());
    co_return CycleEnd::again;
}

void BuildLogFollower::appendPage(std::vector<BuildLogLine> fresh) {
    // Every page tells, even one that brought nothing new: the window learns
    // that a page arrived.
    lines_.mutableValue().append(std::move(fresh));
    observation_.notify(Property::lines);
}

void BuildLogFollower::setState(State state) {
    if (state_.set(std::move(state))) observation_.notify(Property::state);
}

}  // namespace tolvik
