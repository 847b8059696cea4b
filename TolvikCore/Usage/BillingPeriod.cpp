#include "TolvikCore/Usage/BillingPeriod.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/Localization.h"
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

// Dates and times follow the language the texts are shown in, so a sentence never
// mixes a Chinese frame with an English date.
bool usesChineseFormats() {
    switch (currentLanguage()) {
        case AppLanguage::english:
            return false;
        case AppLanguage::simplifiedChinese:
            return true;
        case AppLanguage::system:
            break;
    }
    // The same variables, in the same order, that pick gettext's catalogue.
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return std::strncmp(value, "zh", 2) == 0;
    }
    return false;
}

// The short time style: "7:00 PM" in English, "19:00" in Chinese.
std::string shortTime(const Calendar::Components& wall) {
    if (usesChineseFormats()) return fmt::format("{:02}:{:02}", wall.hour, wall.minute);
    int hour12 = wall.hour % 12 == 0 ? 12 : wall.hour % 12;
    return fmt::format("{}:{:02} {}", hour12, wall.minute, wall.hour < 12 ? "AM" : "PM");
}

// Abbreviated month and day: "Feb 1" in English, "2月1日" in Chinese.
std::string monthAndDay(const Calendar::Components& wall) {
    if (usesChineseFormats()) return fmt::format("{}月{}日", wall.month, wall.day);
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return fmt::format("{} {}", months.at(static_cast<std::size_t>(wall.month - 1)), wall.day);
}

std::string fillIn(const std::string& localizedFormat, const std::string& value) {
    std::string result = localizedFormat;
    auto placeholder = result.find("%s");
    if (placeholder != std::string::npos) result.replace(placeholder, 2, value);
    return result;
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
        if (calendar.isInSameDay(end, now)) return fillIn(tr("Resets today at %s"), shortTime(wallEnd));
        if (calendar.isInNextDay(end, now)) return fillIn(tr("Resets tomorrow at %s"), shortTime(wallEnd));
    }
    return fillIn(tr("Resets %s"), monthAndDay(wallEnd));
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
