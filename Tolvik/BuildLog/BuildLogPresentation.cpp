#include "Tolvik/BuildLog/BuildLogPresentation.h"

#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/UsageTexts.h"

namespace tolvik {

BuildLogPresentation BuildLogPresentation::of(const BuildLogFollower::State& state, std::size_t lineCount) {
    using Kind = BuildLogFollower::State::Kind;
    BuildLogPresentation p;
    const QString limited = qtr("Cloudflare is limiting requests. Reading continues shortly.");
    if (lineCount == 0) {
        switch (state.kind()) {
            case Kind::failed:
                p.area = Area::placeholder;
                p.symbol = "exclamationmark.triangle";
                p.title = qtr("Couldn't Load the Build Log");
                p.description = state.error() ? cloudflareErrorMessage(*state.error()) : QString();
                p.offersTryAgain = true;
                p.offersDashboardLink = true;
                break;
            case Kind::unavailable:
                p.area = Area::placeholder;
                p.symbol = "doc.text.magnifyingglass";
                p.title = qtr("No Build Log");
                p.description = qtr("Cloudflare doesn't have a Build Log for this Build.");
                p.offersDashboardLink = true;
                break;
            case Kind::paused:
                p.area = Area::placeholder;
                p.symbol = "pause.circle";
                p.title = qtr("Paused");
                p.description = limited;
                break;
            case Kind::waitingToStart:
                p.area = Area::placeholder;
                p.symbol = "clock";
                p.title = qtr("Waiting for the Build to Start");
                p.description = qtr("Its Build Log shows up here as soon as it starts.");
                break;
            case Kind::loading:
            case Kind::following:
            case Kind::finished:
                p.area = Area::progress;
                break;
        }
        return p;
    }
    p.area = Area::text;
    switch (state.kind()) {
        case Kind::loading:
        case Kind::waitingToStart:
        case Kind::following:
            p.statusPart = StatusPart::followingLive;
            p.statusText = qtr("Following live");
            break;
        case Kind::paused:
            p.statusPart = StatusPart::paused;
            p.statusText = limited;
            break;
        case Kind::failed:
            p.statusPart = StatusPart::failed;
            p.statusText = state.error() ? cloudflareErrorMessage(*state.error()) : QString();
            p.offersTryAgain = true;
            break;
        case Kind::finished:
        case Kind::unavailable:
            p.statusPart = StatusPart::lineCount;
            p.statusText = qtr("%s lines", {QString::number(lineCount)});
            break;
    }
    return p;
}

}  // namespace tolvik
