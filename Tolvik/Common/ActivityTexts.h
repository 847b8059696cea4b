#pragma once

#include <QString>
#include <QStringList>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Workers/Activity.h"
#include "TolvikCore/Workers/Build.h"
#include "TolvikCore/Workers/Deployment.h"

namespace tolvik {

// The words shown for a Build or a Deployment wherever an activity is listed:
// the Deployments tab (titles, detail lines, Worker summaries) and the Build
// Log window's header. All texts are in the applied language. Running times
// are the engine's durationText ("1m 15s"), as its notices word them.

// "Queued", "Building", "Build succeeded", "Build failed", "Build cancelled",
// "Skipped".
QString title(Build::Status status);

// The first line of the commit message, trimmed of spaces and tabs; else
// "Build #" and the first 7 characters of the commit hash; else "Build". A
// message whose first line is blank gives no title, whatever follows it.
QString title(const Build& build);

// The detail parts of a Build at `now`, in order: its status word (with
// `includeStatus`, and always for a failed Build), the branch, the running
// time, the author (with `includeAuthor`). Empty texts are left out.
QStringList facts(const Build& build, Date now, bool includeStatus, bool includeAuthor);

// The deployment's message trimmed at both ends (all of its lines), else
// "Deployed via " and the source's name.
QString title(const Deployment& deployment);

// The source's name when the title came from the message (so it is named
// once), then the author's e-mail when present — an empty one included.
QStringList facts(const Deployment& deployment);

// How long ago `since` was, in the two largest units that apply (days, hours,
// minutes, seconds), short units: "5 min, 3 sec", "2 days, 4 hr". A time after
// `now` counts as now.
QString elapsedText(Date since, Date now);

// The detail line of a history entry: a Build's facts without its status
// (unless failed) but with its author; a Deployment's facts.
QString detailText(const Activity& activity, Date now);

// True when the activity's texts change with the time: a Build that has not
// stopped and has a start (its running time counts up).
bool isLive(const Activity& activity);

}  // namespace tolvik
