#pragma once

#include <QString>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Workers/Activity.h"

namespace tolvik {

// The one line under a Worker's name about its newest activity: for a Build
// its status, branch and running time ("Building · main · 1m 15s", counting up
// while it runs); for a Deployment "Deployed via " and its source.
struct WorkerSummary {
    Activity activity;

    QString text(Date now) const;
};

}  // namespace tolvik
