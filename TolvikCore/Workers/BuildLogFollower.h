#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Async/Observation.h"
#include "TolvikCore/Async/Task.h"
#include "TolvikCore/Cloudflare/CloudflareError.h"
#include "TolvikCore/Workers/Build.h"
#include "TolvikCore/Workers/BuildLogLines.h"
#include "TolvikCore/Workers/BuildLogPosition.h"
#include "TolvikCore/Workers/Worker.h"

namespace tolvik {

class EngineFace;

// Reads one Build's log and keeps reading while the Build runs, for a Build
// Log window that shows the lines as they arrive. Starts from and writes to
// the engine's Build Log cache, so a window opened again continues where the
// last one stopped (and a finished log costs no request).
//
// Main thread only. One run at a time; the engine must outlive the follower,
// and the follower the task that runs it.
//
//   BuildLogFollower follower(build, worker, engine);
//   auto subscription = follower.observe(BuildLogFollower::Property::lines, redraw);
//   co_await follower.run();  // until final, failed, or the task is cancelled
class BuildLogFollower final {
public:
    static constexpr double pollInterval = 2;  // seconds between cycles, and after a rate limit

    class State {
    public:
        enum class Kind { failed, loading, waitingToStart, following, paused, finished, unavailable };

        static State failed(CloudflareError error) { return State(Kind::failed, std::move(error)); }
        static State loading() { return State(Kind::loading); }
        // The Build runs and its log has no line yet.
        static State waitingToStart() { return State(Kind::waitingToStart); }
        // Lines are there and the Build still runs, or more pages wait.
        static State following() { return State(Kind::following); }
        // The last cycle was refused by the rate limit.
        static State paused() { return State(Kind::paused); }
        // The Build has ended and its whole log was read.
        static State finished() { return State(Kind::finished); }
        // Cloudflare has no log: the Build ended without a line, or 404.
        static State unavailable() { return State(Kind::unavailable); }

        Kind kind() const { return kind_; }
        // failed only.
        const std::optional<CloudflareError>& error() const { return error_; }

        bool operator==(const State&) const = default;

    private:
        explicit State(Kind kind, std::optional<CloudflareError> error = std::nullopt)
            : kind_(kind), error_(std::move(error)) {}
        Kind kind_;
        std::optional<CloudflareError> error_;
    };

    enum class Property { lines, state, build };

    // Sends nothing. Takes the cached log of the Build when there is one (and
    // marks it most recently used).
    BuildLogFollower(Build build, Worker worker, EngineFace& engine);
    BuildLogFollower(const BuildLogFollower&) = delete;
    BuildLogFollower& operator=(const BuildLogFollower&) = delete;

    [[nodiscard]] Subscription observe(Property property, std::function<void()> onChange) {
        return observation_.subscribe(property, std::move(onChange));
    }

    // Every line read so far, oldest first; grows page by page. The engine's
    // cache shares these lines rather than copying them each cycle.
    const BuildLogLines& lines() const { return lines_.get(); }
    const State& state() const { return state_.get(); }
    // Refreshed from the engine's Workers before every cycle.
    const Build& build() const { return build_.get(); }
    const Worker& worker() const { return worker_; }

    // Reads until the log is final, an error ends it, or the calling task is
    // cancelled (which leaves the state as it was). Never throws: errors
    // become states.
    Task<void> run();
    // Starts again from `loading`, keeping the lines and the position read.
    Task<void> retry();

private:
    enum class CycleEnd { again, stop };
    // One cycle: refresh the Build, read up to ten pages, store, set the state.
    Task<CycleEnd> cycle();
    void appendPage(std::vector<BuildLogLine> fresh);
    void setState(State state);

    Observed<BuildLogLines> lines_;
    Observed<State> state_{State::loading()};
    Observed<Build> build_;
    const Worker worker_;
    EngineFace& engine_;
    BuildLogPosition position_;
    bool isComplete_ = false;
    ObservationRegistrar<Property> observation_;
};

}  // namespace tolvik
