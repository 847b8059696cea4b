/*
 * Maps a follower's state and line count to a plain value that tells the window what to draw.
 * BuildLogPresentation::of picks one of two helpers by whether there are lines, and these fill the
 * value through placeholder or statusBar. The count is first reduced by countShown, which callers
 * can also use to tell beforehand whether a new count could change the result. Nothing is kept
 * between calls.
 */
#include "Tolvik/BuildLog/BuildLogPresentation.h"

#include <algorithm>

#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/UsageTexts.h"

namespace tolvik {

namespace {

using State = BuildLogFollower::State;
using Kind = State::Kind;

BuildLogPresentation placeholder(std::string_view symbol, const QString& title, const QString& description) {
    BuildLogPresentation p;
    p.area = BuildLogPresentation::Area::placeholder;
    p.symbol = symbol;
    p.title = title;
    p.description = description;
    return p;
}

BuildLogPresentation statusBar(BuildLogPresentation::StatusPart part, const QString& text) {
    BuildLogPresentation p;
    p.area = BuildLogPresentation::Area::text;
    p.statusPart = part;
    p.statusText = text;
    return p;
}

// Empty when the state carries no error, so a failure without details still gets its title or
// symbol.
QString errorText(const State& state) {
    return state.error() ? cloudflareErrorMessage(*state.error()) : QString();
}

QString limitedText() {
    return qtr("Cloudflare is limiting requests. Reading continues shortly.");
}

// Kinds that break out of the switch get a default-made value, whose area is progress.
BuildLogPresentation withoutLines(const State& state) {
    switch (state.kind()) {
        case Kind::failed: {
            auto p =
                placeholder("exclamationmark.triangle", qtr("Couldn't Load the Build Log"), errorText(state));
            p.offersTryAgain = true;
            p.offersDashboardLink = true;
            return p;
        }
        case Kind::unavailable: {
            auto p = placeholder("doc.text.magnifyingglass", qtr("No Build Log"),
                                 qtr("Cloudflare doesn't have a Build Log for this Build."));
            p.offersDashboardLink = true;
            return p;
        }
        case Kind::paused:
            return placeholder("pause.circle", qtr("Paused"), limitedText());
        case Kind::waitingToStart:
            return placeholder("clock", qtr("Waiting for the Build to Start"),
                               qtr("Its Build Log shows up here as soon as it starts."));
        case Kind::loading:
        case Kind::following:
        case Kind::finished:
            break;
    }
    return {};  // a progress indicator
}

// The count arrives already reduced by countShown, so it is the true number of lines just for the
// two kinds that print it. An unavailable log with lines reads like a finished one.
BuildLogPresentation withLines(const State& state, std::size_t lineCount) {
    using Part = BuildLogPresentation::StatusPart;
    switch (state.kind()) {
        case Kind::loading:
        case Kind::waitingToStart:
        case Kind::following:
            break;
        case Kind::paused:
            return statusBar(Part::paused, limitedText());
        case Kind::failed: {
            auto p = statusBar(Part::failed, errorText(state));
            p.offersTryAgain = true;
            return p;
        }
        case Kind::finished:
        case Kind::unavailable:
            return statusBar(Part::lineCount,
                             qtrCount("%s line", "%s lines", static_cast<long long>(lineCount)));
    }
    return statusBar(Part::followingLive, qtr("Following live"));
}

}  // namespace

BuildLogPresentation BuildLogPresentation::of(const BuildLogFollower::State& state, std::size_t lineCount) {
    return lineCount == 0 ? withoutLines(state) : withLines(state, countShown(state, lineCount));
}

std::size_t BuildLogPresentation::countShown(const BuildLogFollower::State& state, std::size_t lineCount) {
    // These must be the kinds for which withLines prints the count. Following with 5,000 lines
    // gives 1, finished with 5,000 gives 5,000; a kind that prints its count but is missing here
    // would print "1 line".
    const bool toldInStatusBar = state.kind() == Kind::finished || state.kind() == Kind::unavailable;
    return toldInStatusBar ? lineCount : std::min<std::size_t>(lineCount, 1);
}

}  // namespace tolvik
