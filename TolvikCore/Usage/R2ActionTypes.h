#pragma once

#include <optional>
#include <set>
#include <string>

namespace tolvik {

// R2 bills an operation by its action type: the 15 Class A types, every other
// type as Class B, except the 4 types that are free and not counted at all.
// Compared exactly, case included.
const std::set<std::string>& r2ClassAActionTypes();
const std::set<std::string>& r2UnbilledActionTypes();

// The metric an R2 operations row counts toward: "classA", "classB" (also for
// an empty action type), or nothing for an unbilled action.
std::optional<std::string> r2OperationMetric(const std::string& actionType);

}  // namespace tolvik
