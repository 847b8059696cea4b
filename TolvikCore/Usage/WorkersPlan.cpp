/*
 * Turns the two plan values and the three plan sources into their stored JSON forms and back. A
 * plan is stored as a bare string, a source as an object made from its case name. The writers take
 * their words from rawValue() and caseName(), so both JSON types and the text writer agree. The
 * readers spell the words out again, so a new or renamed word has to be changed on both sides.
 */
#include "TolvikCore/Usage/WorkersPlan.h"

#include <string>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/JsonWriter.h"
#include "TolvikCore/Usage/UsageJson.h"

namespace tolvik {

const std::vector<WorkersPlan>& WorkersPlan::allCases() {
    static const std::vector<WorkersPlan> cases{free, paid};
    return cases;
}

std::optional<WorkersPlan> WorkersPlan::fromRawValue(std::string_view rawValue) {
    if (rawValue == "free") return WorkersPlan(free);
    if (rawValue == "paid") return WorkersPlan(paid);
    return std::nullopt;
}

std::string_view WorkersPlan::rawValue() const {
    return value_ == paid ? "paid" : "free";
}

namespace {

const char* caseName(PlanSource source) {
    switch (source) {
        case PlanSource::chosen:
            return "chosen";
        case PlanSource::assumed:
            return "assumed";
        case PlanSource::paidEnded:
            return "paidEnded";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; it then counts
    // as assumed.
    return "assumed";
}

}  // namespace

void to_json(nlohmann::json& json, const WorkersPlan& plan) {
    json = std::string(plan.rawValue());
}
void to_json(nlohmann::ordered_json& json, const WorkersPlan& plan) {
    json = std::string(plan.rawValue());
}

void from_json(const nlohmann::json& json, WorkersPlan& plan) {
    auto raw = decodeValue<std::string>(json);
    auto parsed = WorkersPlan::fromRawValue(raw);
    // Thrown before the assignment below, so a failed read leaves the caller's plan as it was.
    if (!parsed) throw DecodingError("", "unknown Workers plan \"" + raw + "\"");
    plan = *parsed;
}

void to_json(nlohmann::json& json, const PlanSource& source) {
    json = usage_json::caseObject<nlohmann::json>(caseName(source));
}
void to_json(nlohmann::ordered_json& json, const PlanSource& source) {
    json = usage_json::caseObject<nlohmann::ordered_json>(caseName(source));
}

void writeJson(JsonWriter& out, PlanSource source) {
    out.caseObject(caseName(source));
}

void from_json(const nlohmann::json& json, PlanSource& source) {
    auto name = usage_json::readCaseObject(json, {"chosen", "assumed", "paidEnded"});
    // Assumed is the fall-through here: a name added to the list above but not to this chain would
    // be read as assumed.
    source = name == "chosen"      ? PlanSource::chosen
             : name == "paidEnded" ? PlanSource::paidEnded
                                   : PlanSource::assumed;
}

}  // namespace tolvik

std::size_t std::hash<tolvik::WorkersPlan>::operator()(tolvik::WorkersPlan plan) const noexcept {
    return std::hash<std::string_view>{}(plan.rawValue());
}
