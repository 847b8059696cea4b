/*
 * Builds UTC month and day periods, words their reset moment for the user, and converts them to
 * and from their stored form. Boundaries are computed in UTC, while the reset text reads the same
 * end instant through the caller's calendar, so its wall-clock day can differ from the UTC one.
 * The period writers pass both dates through storableDate and take the kind's name from caseName,
 * which keeps the tree and text forms in step.
 */
#include "TolvikCore/Usage/BillingPeriod.h"

#include <string>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/JsonWriter.h"
#include "TolvikCore/Support/LocaleFormat.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Support/Text.h"
#include "TolvikCore/Usage/UsageJson.h"

namespace tolvik {

BillingPeriod BillingPeriod::month(Date containing) {
    Date start = containing.startOfUTCMonth();
    // An instant on 15 June gives 1 June to 1 July, both at 00:00 UTC.
    return BillingPeriod{Kind::monthly, start, start.addingUTCMonths(1)};
}

BillingPeriod BillingPeriod::day(Date containing) {
    Date start = containing.startOfUTCDay();
    return BillingPeriod{Kind::daily, start, start.addingUTCDays(1)};
}

namespace {

// The date is written in the language of the sentence around it (so a
// sentence never mixes two) and in the forms of the user's region.
template <class Format>
std::string describe(const char* text, Format format) {
    return fillPlaceholders(tr(text), {format(languageOf(text))});
}

const char* caseName(BillingPeriod::Kind kind) {
    return kind == BillingPeriod::Kind::monthly ? "monthly" : "daily";
}

template <class J>
void writePeriod(J& json, const BillingPeriod& period) {
    json = J::object();
    json["kind"] = period.kind;
    json["start"] = usage_json::storableDate(period.start);
    json["end"] = usage_json::storableDate(period.end);
}

}  // namespace

std::string BillingPeriod::resetDescription(Date now, const Calendar& calendar) const {
    // The offset is taken at the end, not at `now`, so a daylight saving change in between still
    // gives the right wall-clock time.
    const int offset = calendar.utcOffset(end);
    auto time = [&](TextLanguage language) { return formatShortTime(end, offset, language); };
    auto date = [&](TextLanguage language) { return formatMonthDay(end, offset, language); };
    if (kind == Kind::daily) {
        // A day ending 2 June 00:00 UTC falls on 1 June 19:00 five hours west of UTC, so during
        // that local day it resets today; in a UTC calendar it resets tomorrow.
        if (calendar.isInSameDay(end, now)) return describe("Resets today at %s", time);
        if (calendar.isInNextDay(end, now)) return describe("Resets tomorrow at %s", time);
    }
    return describe("Resets %s", date);
}

void to_json(nlohmann::json& json, const BillingPeriod::Kind& kind) {
    json = usage_json::caseObject<nlohmann::json>(caseName(kind));
}
void to_json(nlohmann::ordered_json& json, const BillingPeriod::Kind& kind) {
    json = usage_json::caseObject<nlohmann::ordered_json>(caseName(kind));
}

void from_json(const nlohmann::json& json, BillingPeriod::Kind& kind) {
    auto name = usage_json::readCaseObject(json, {"daily", "monthly"});
    kind = name == "monthly" ? BillingPeriod::Kind::monthly : BillingPeriod::Kind::daily;
}

void to_json(nlohmann::json& json, const BillingPeriod& period) {
    writePeriod(json, period);
}
void to_json(nlohmann::ordered_json& json, const BillingPeriod& period) {
    writePeriod(json, period);
}

void writeJson(JsonWriter& out, const BillingPeriod& period) {
    // Keys go out in alphabetical order, the order in which nlohmann::json's default sorted map
    // dumps them.
    out.beginObject();
    out.key("end");
    out.number(usage_json::storableDate(period.end).seconds);
    out.key("kind");
    out.caseObject(caseName(period.kind));
    out.key("start");
    out.number(usage_json::storableDate(period.start).seconds);
    out.endObject();
}

void from_json(const nlohmann::json& json, BillingPeriod& period) {
    requireObject(json, "");
    period.kind = requiredMember<BillingPeriod::Kind>(json, "kind");
    period.start = requiredMember<Date>(json, "start");
    period.end = requiredMember<Date>(json, "end");
}

}  // namespace tolvik

std::size_t std::hash<tolvik::BillingPeriod>::operator()(const tolvik::BillingPeriod& period) const noexcept {
    // Covers the same three fields as the defaulted equality, so equal periods hash alike.
    std::size_t seed = std::hash<tolvik::BillingPeriod::Kind>{}(period.kind);
    tolvik::usage_json::hashCombine(seed, std::hash<tolvik::Date>{}(period.start));
    tolvik::usage_json::hashCombine(seed, std::hash<tolvik::Date>{}(period.end));
    return seed;
}
