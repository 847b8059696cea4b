// The JSON values and summary lines that the tools build their answers from.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "TolvikCore/MCP/MCPEndpoint.h"

namespace tolvik {

namespace {

// used × 100 / quota to two decimals, halves away from zero.
std::optional<double> percentOf(const UsageItem& item) {
    if (!item.fraction()) return std::nullopt;
    return std::round(item.used * 100 / *item.quota * 100) / 100;
}

OrderedJson optionalNumber(std::optional<double> number) {
    return number ? OrderedJson(*number) : OrderedJson(nullptr);
}

OrderedJson optionalText(const std::optional<std::string>& text) {
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

std::string_view levelIdentifier(UsageItem::Level level) {
    switch (level) {
        case UsageItem::Level::normal:
            return "normal";
        case UsageItem::Level::warning:
            return "warning";
        case UsageItem::Level::exceeded:
            return "exceeded";
    }
    return "normal";
}

// The five named sources by their lower-case names, any other by its own text.
std::string sourceText(const Deployment::Source& source) {
    switch (source.kind()) {
        case Deployment::Source::Kind::wrangler:
            return "wrangler";
        case Deployment::Source::Kind::dashboard:
            return "dashboard";
        case Deployment::Source::Kind::api:
            return "api";
        case Deployment::Source::Kind::terraform:
            return "terraform";
        case Deployment::Source::Kind::rollback:
            return "rollback";
        case Deployment::Source::Kind::other:
            break;
    }
    return source.otherText();
}

}  // namespace

std::string_view MCPEndpoint::serviceIdentifier(UsageService service) {
    switch (service.value()) {
        case UsageService::durableObjects:
            return "durable_objects";
        case UsageService::browserRun:
            return "browser_run";
        default:
            return service.rawValue();
    }
}

std::string_view MCPEndpoint::unitIdentifier(UsageUnit unit) {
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
            return "gigabyte_seconds";
    }
    return "count";
}

std::string MCPEndpoint::dateText(Date date) {
    return date.iso8601(false);
}

OrderedJson MCPEndpoint::dateValue(std::optional<Date> date) {
    return date ? OrderedJson(dateText(*date)) : OrderedJson(nullptr);
}

std::string MCPEndpoint::mcpUsageID(std::string_view usageID) {
    const auto dot = usageID.find('.');
    if (dot == std::string_view::npos) return std::string(usageID);
    // A split that drops empty pieces: ".x", "x." and "x" alone are no pair.
    const std::string_view first = usageID.substr(0, dot);
    const std::string_view rest = usageID.substr(dot + 1);
    if (first.empty() || rest.empty()) return std::string(usageID);
    auto service = UsageService::fromRawValue(first);
    if (!service) return std::string(usageID);
    return std::string(serviceIdentifier(*service)) + "." + std::string(rest);
}

std::string MCPEndpoint::numberText(double number) {
    const double whole = std::round(number);
    if (whole == number && std::fabs(whole) < 1e15) return std::to_string(static_cast<std::int64_t>(whole));
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    if (error != std::errc()) return std::to_string(number);
    return std::string(buffer, end);
}

OrderedJson MCPEndpoint::usageItemValue(const UsageItem& item) {
    OrderedJson period = OrderedJson::object();
    period["kind"] = item.period.kind == BillingPeriod::Kind::daily ? "daily" : "monthly";
    period["start"] = dateValue(item.period.start);
    period["end"] = dateValue(item.period.end);

    std::optional<double> remaining;
    if (item.quota) remaining = std::max(*item.quota - item.used, 0.0);

    OrderedJson value = OrderedJson::object();
    value["id"] = mcpUsageID(item.id());
    value["service"] = serviceIdentifier(item.service);
    value["metric"] = item.metric;
    value["used"] = item.used;
    value["quota"] = optionalNumber(item.quota);
    value["remaining"] = optionalNumber(remaining);
    value["unit"] = unitIdentifier(item.unit);
    value["percent"] = optionalNumber(percentOf(item));
    value["level"] = levelIdentifier(item.level());
    value["billed_beyond_quota"] = item.isBilledBeyondQuota;
    value["overage_unit_price"] = optionalNumber(item.overageUnitPrice);
    value["estimated_overage_cost"] = optionalNumber(item.estimatedOverageCost());
    value["period"] = std::move(period);
    value["resets"] = item.resets();
    return value;
}

std::string MCPEndpoint::usageLine(const UsageItem& item) {
    // Appended piece by piece: g++ 12 at -O3 reports a false overlap
    // (-Wrestrict) in some inlined `"literal" + std::string` concatenations.
    std::string line = mcpUsageID(item.id());
    line += ' ';
    line += numberText(item.used);
    if (auto percent = percentOf(item)) {
        line += " / ";
        line += numberText(*item.quota);
        line += " (";
        line += numberText(*percent);
        line += "%)";
    } else {
        line += " (no Quota)";
    }
    if (item.unit != UsageUnit::count) {
        line += ' ';
        line += unitIdentifier(item.unit);
    }
    if (item.resets()) {
        line += ", resets ";
        line += dateText(item.period.end);
    }
    return line;
}

OrderedJson MCPEndpoint::activityValue(const Activity& activity) {
    OrderedJson value = OrderedJson::object();
    if (const Build* build = activity.build()) {
        value["kind"] = "build";
        value["id"] = build->id;
        value["created_on"] = dateValue(build->createdOn);
        value["status"] = caseName(build->status);
        value["started_on"] = dateValue(build->startedOn);
        value["stopped_on"] = dateValue(build->stoppedOn);
        value["branch"] = optionalText(build->branch);
        value["commit_hash"] = optionalText(build->commitHash);
        value["commit_message"] = optionalText(build->commitMessage);
        value["author"] = optionalText(build->author);
    } else if (const Deployment* deployment = activity.deployment()) {
        value["kind"] = "deployment";
        value["id"] = deployment->id;
        value["created_on"] = dateValue(deployment->createdOn);
        value["source"] = sourceText(deployment->source);
        value["author_email"] = optionalText(deployment->authorEmail);
        value["message"] = optionalText(deployment->message);
    }
    return value;
}

std::string MCPEndpoint::activityLine(const Activity& activity) {
    if (const Build* build = activity.build()) {
        std::string line = "build " + build->id + " " + std::string(caseName(build->status));
        if (build->branch) line += " on " + *build->branch;
        if (build->commitHash) line += " (" + build->commitHash->substr(0, 7) + ")";
        return line + " at " + dateText(build->createdOn);
    }
    const Deployment& deployment = *activity.deployment();
    std::string line = "deployment " + deployment.id + " via " + sourceText(deployment.source) + " at " +
                       dateText(deployment.createdOn);
    if (deployment.authorEmail) line += " by " + *deployment.authorEmail;
    if (deployment.message) line += ": " + *deployment.message;
    return line;
}

}  // namespace tolvik
