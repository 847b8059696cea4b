/*
 * Names a Workers plan for display; any value but paid reads Free.
 */
#include "Tolvik/Display/WorkersPlanTitle.h"

#include "Tolvik/Display/QtText.h"

namespace tolvik {

QString workersPlanTitle(WorkersPlan plan) {
    return plan == WorkersPlan::paid ? qtr("Workers Paid") : qtr("Workers Free");
}

}  // namespace tolvik
