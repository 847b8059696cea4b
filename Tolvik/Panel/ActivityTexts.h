#pragma once

#include <QString>
#include <QStringList>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Workers/Build.h"
#include "TolvikCore/Workers/Deployment.h"

namespace tolvik {

// The words shown for a Build or a Deployment, in the applied language; shared
// by the Deployments tab and the Build Log windows.

// "Queued", "Building", "Build succeeded", "Build failed", "Build cancelled".
QString title(Build::Status status);

// The first line of the commit message trimmed of spaces and tabs; without
// one, "Build #" and the first 7 characters of the hash; else "Build".
QString title(const Build& build);

// The detail parts of a Build at `now`, in order: the status title (when asked
// for, and always for a failed Build), the branch, the running time, the author
// (when asked for). Empty branch and author texts are left out.
QStringList facts(const Build& build, Date now, bool includeStatus, bool includeAuthor);

// A number of seconds in minutes and seconds only ("1m 15s", "45s", "120m 3s"):
// longer runs keep counting in minutes; zero units are left out; fractions are
// dropped.
QString durationText(double seconds);

// Parts joined with " · ".
QString joinedFacts(const QStringList& parts);

}  // namespace tolvik
