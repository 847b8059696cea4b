#pragma once

#include <vector>

#include "TolvikCore/Engine/EngineProperty.h"

namespace tolvik {

// Everything MonitorEngine::menuBarStatus() reads: observers follow the
// status by subscribing to each of them.
const std::vector<EngineProperty>& menuBarStatusInputs();

}  // namespace tolvik
