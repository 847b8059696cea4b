/*
 * Stores a unit as a case object and reads it back, with caseName as the one mapping between
 * enumerator and text. A new unit needs a case there and an entry in both lists of from_json.
 */
#include "TolvikCore/Usage/UsageUnit.h"

#include <string>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/JsonWriter.h"
#include "TolvikCore/Usage/UsageJson.h"

namespace tolvik {

namespace {

const char* caseName(UsageUnit unit) {
    switch (unit) {
        case UsageUnit::count:
            return "count";
        case UsageUnit::bytes:
            return "bytes";
        case UsageUnit::milliseconds:
            return "milliseconds";
        case UsageUnit::minutes:
            return "minutes";
        case UsageUnit::gigabyteSeconds:
            return "gigabyteSeconds";
    }
    // A value outside the enumeration is written as "count".
    return "count";
}

}  // namespace

void to_json(nlohmann::json& json, const UsageUnit& unit) {
    json = usage_json::caseObject<nlohmann::json>(caseName(unit));
}
void to_json(nlohmann::ordered_json& json, const UsageUnit& unit) {
    json = usage_json::caseObject<nlohmann::ordered_json>(caseName(unit));
}

void writeJson(JsonWriter& out, UsageUnit unit) {
    out.caseObject(caseName(unit));
}

void from_json(const nlohmann::json& json, UsageUnit& unit) {
    auto name =
        usage_json::readCaseObject(json, {"count", "bytes", "milliseconds", "minutes", "gigabyteSeconds"});
    // readCaseObject has already limited the name to its list, so one candidate matches. A name
    // added to that list but not to this one would leave the unit unchanged without an error.
    for (auto candidate : {UsageUnit::count, UsageUnit::bytes, UsageUnit::milliseconds, UsageUnit::minutes,
                           UsageUnit::gigabyteSeconds}) {
        if (name == caseName(candidate)) unit = candidate;
    }
}

}  // namespace tolvik
