#pragma once

#include <QString>

#include "TolvikCore/Usage/WorkersPlan.h"

namespace tolvik {

// "Workers Free" or "Workers Paid", localized.
QString workersPlanTitle(WorkersPlan plan);

}  // namespace tolvik
