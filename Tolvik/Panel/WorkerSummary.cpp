/*
 * Chooses the summary by the activity's kind: a Build gives its joined facts as of `now`,
 * otherwise the Deployment's source is named.
 */
#include "Tolvik/Panel/WorkerSummary.h"

#include "Tolvik/Common/ActivityTexts.h"
#include "Tolvik/Display/QtText.h"
#include "Tolvik/Display/ShownText.h"

namespace tolvik {

QString WorkerSummary::text(Date now) const {
    if (const Build* build = activity.build()) return joinedPieces(facts(*build, now, true, false));
    return qtr("Deployed via %s", {toQString(activity.deployment()->source.name())});
}

}  // namespace tolvik
