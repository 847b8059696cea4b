#pragma once

#include <QString>
#include <cstddef>
#include <string_view>

#include "TolvikCore/Workers/BuildLogFollower.h"

namespace tolvik {

// What the Build Log view shows for the follower's state and its number of
// lines: without lines a full-size placeholder (a progress indicator, or a
// symbol with a title, a description and its actions); with lines the text
// and a status bar whose left part tells the state.
struct BuildLogPresentation {
    enum class Area { progress, placeholder, text };
    enum class StatusPart { followingLive, paused, failed, lineCount };

    Area area = Area::progress;

    // Placeholder (area placeholder).
    std::string_view symbol;
    QString title;
    QString description;
    bool offersTryAgain = false;
    bool offersDashboardLink = false;

    // Status bar (area text).
    StatusPart statusPart = StatusPart::followingLive;
    QString statusText;

    static BuildLogPresentation of(const BuildLogFollower::State& state, std::size_t lineCount);
    // What of the line count a presentation shows: the count where the
    // status bar tells it, otherwise only whether there is a line. Two counts
    // alike by this make the same presentation in the same state.
    static std::size_t countShown(const BuildLogFollower::State& state, std::size_t lineCount);
    bool operator==(const BuildLogPresentation&) const = default;
};

}  // namespace tolvik
