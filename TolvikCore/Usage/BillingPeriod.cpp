#include "TolvikCore/Usage/BillingPeriod.h"

#include <array>
#include <string>

#include <fmt/format.h>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/JsonWriter.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Support/Text.h"
#include "TolvikCore/Usage/UsageJson.h"

namespace tolvik {

BillingPeriod BillingPeriod::month(Date containing) {
    Date start = containing.startOfUTCMonth();
    return BillingPeriod{Kind::monthly, start, start.addingUTCMonths(1)};
}

BillingPeriod BillingPeriod::day(Date containing) {
    Date start = containing.startOfUTCDay();
    return BillingPeriod{Kind::daily, start, start.addingUTCDays(1)};
}

namespace {

// The short time style: "7:00 PM" in English, "19:00" in Chinese.
std::string shortTime(const Calendar::Components& wall, bool chinese) {
    if (chinese) return fmt::format("{:02}:{:02}", wall.hour, wall.minute);
    int hour12 = wall.hour % 12 == 0 ? 12 : wall.hour % 12;
    return fmt::format("{}:{:02} {}", hour12, wall.minute, wall.hour < 12 ? "AM" : "PM");
}

// Abbreviated month and day: "Feb 1" in English, "2月1日" in Chinese.
std::string monthAndDay(const Calendar::Components& wall, bool chinese) {
    if (chinese) return fmt::format("{}月{}日", wall.month, wall.day);
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return fmt::format("{} {}", months.at(static_cast<std::size_t>(wall.month - 1)), wall.day);
}

// The date is written the way the sentence around it is: a text the catalogue
// translated (only Chinese has a catalogue) gets Chinese date formats, an English
// one English formats, so a sentence never mixes the two.
template <class Format>
std::string describe(const char* text, const Calendar::Components& wall, Format format) {
    std::string translated = tr(text);
    bool chinese = translated != text;
    return fillPlaceholders(std::move(translated), {format(wall, chinese)});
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
    auto wallEnd = calendar.components(end);
    if (kind == Kind::daily) {
        if (calendar.isInSameDay(end, now)) return describe("Resets today at %s", wallEnd, shortTime);
        if (calendar.isInNextDay(end, now)) return describe("Resets tomorrow at %s", wallEnd, shortTime);
    }
    return describe("Resets %s", wallEnd, monthAndDay);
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
    std::size_t seed = std::hash<tolvik::BillingPeriod::Kind>{}(period.kind);
    tolvik::usage_json::hashCombine(seed, std::hash<tolvik::Date>{}(period.start));
    tolvik::usage_json::hashCombine(seed, std::hash<tolvik::Date>{}(period.end));
    return seed;
}
