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
    // The quota is read only once fraction() has a value. Used 1 of 3 gives 33.33…, then 3333
    // after scaling and rounding, and so 33.33; used 1500 of 1000 gives 150, as nothing caps the
    // result at 100.
    if (!item.fraction()) return std::nullopt;
    return std::round(item.used * 100 / *item.quota * 100) / 100;
}

// Writes one value in either case, so a key already written is not left without its value.
void writeNumber(JsonWriter& out, std::optional<double> number) {
    if (number) {
        out.number(*number);
    } else {
        out.null();
    }
}

// As writeNumber, for text: an empty string is written as "" and stays distinct from null.
void writeText(JsonWriter& out, const std::optional<std::string>& text) {
    if (text) {
        out.string(*text);
    } else {
        out.null();
    }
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
    // Reached only by a value outside the three named levels.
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
    // Only the kind `other` gets here by its case; its text goes out unchanged.
    return source.otherText();
}

}  // namespace

// Every service named here, with no default: a new service does not compile
// until it has its snake_case name, rather than going out as its raw value.
std::string_view MCPEndpoint::serviceIdentifier(UsageService service) {
    switch (service.value()) {
        case UsageService::workers:
            return "workers";
        case UsageService::r2:
            return "r2";
        case UsageService::d1:
            return "d1";
        case UsageService::kv:
            return "kv";
        case UsageService::durableObjects:
            return "durable_objects";
        case UsageService::browserRun:
            return "browser_run";
        case UsageService::stream:
            return "stream";
    }
    // The named services have all returned by now; this line keeps control from running off the
    // end of the function.
    return service.rawValue();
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
    // For a value outside the enum. "count" is also the unit that appendUsageLine leaves
    // unprinted.
    return "count";
}

std::string MCPEndpoint::dateText(Date date) {
    return date.iso8601(false);
}

OrderedJson MCPEndpoint::dateValue(std::optional<Date> date) {
    // Both branches name OrderedJson because the conditional needs one common type.
    return date ? OrderedJson(dateText(*date)) : OrderedJson(nullptr);
}

void MCPEndpoint::writeDate(JsonWriter& out, std::optional<Date> date) {
    if (date) {
        // Formatted in a buffer on the stack, where dateText would make a string for every date of
        // a large answer.
        Date::ISO8601Buffer buffer;
        out.string(date->iso8601(buffer));
    } else {
        out.null();
    }
}

std::string MCPEndpoint::mcpUsageID(std::string_view usageID) {
    // Only the first dot splits, so later ones stay in the metric: "durableObjects.a.b" becomes
    // "durable_objects.a.b".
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
    std::string text;
    appendNumberText(text, number);
    return text;
}

void MCPEndpoint::appendNumberText(std::string& text, double number) {
    char buffer[64];
    const double whole = std::round(number);
    std::to_chars_result written;
    // The size test comes before the cast, so the value fits std::int64_t. 520.0 gives "520" and
    // -0.0 gives "0"; 0.5 rounds to 1, differs, and is written as "0.5"; 1e15 fails the size test
    // and comes out as "1e+15". NaN equals nothing and infinity is too large, so neither reaches
    // the cast.
    if (whole == number && std::fabs(whole) < 1e15)
        written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(whole));
    else
        written = std::to_chars(buffer, buffer + sizeof buffer, number);
    // On failure the buffer's content is unspecified, so the number is formatted again another
    // way.
    if (written.ec != std::errc()) {
        text += std::to_string(number);
        return;
    }
    // to_chars writes no terminating zero; written.ptr marks the end of the text.
    text.append(buffer, written.ptr);
}

std::string MCPEndpoint::mcpUsageID(const UsageItem& item) {
    std::string id;
    appendMCPUsageID(id, item);
    return id;
}

void MCPEndpoint::appendMCPUsageID(std::string& text, const UsageItem& item) {
    // As mcpUsageID(item.id()), without reading the service back from the id.
    // An empty metric leaves the id as it is, as there.
    text += item.metric.empty() ? item.service.rawValue() : serviceIdentifier(item.service);
    // Added even when the metric is empty, which gives the raw name and a dot, such as
    // "durableObjects.".
    text += '.';
    text += item.metric;
}

std::string MCPEndpoint::usageItemValue(const UsageItem& item) {
    std::string text;
    // The writer fills `text` as it goes, so the string is whole only after endObject.
    JsonWriter out(text, JsonWriter::InvalidUTF8::replace);
    out.beginObject();
    writeUsageItemMembers(out, item);
    out.endObject();
    return text;
}

// The caller must have an object open, and closes it. Every key is written for every item, with
// null where a value is unknown, so the members and their order do not vary.
void MCPEndpoint::writeUsageItemMembers(JsonWriter& out, const UsageItem& item) {
    std::optional<double> remaining;
    // Never negative: a quota of 1000 with 1200 used leaves 0, not -200. Without a quota it stays
    // empty and is written as null.
    if (item.quota) remaining = std::max(*item.quota - item.used, 0.0);

    out.key("id");
    out.string(mcpUsageID(item));
    out.key("service");
    out.string(serviceIdentifier(item.service));
    out.key("metric");
    out.string(item.metric);
    out.key("used");
    out.number(item.used);
    out.key("quota");
    writeNumber(out, item.quota);
    out.key("remaining");
    writeNumber(out, remaining);
    out.key("unit");
    out.string(unitIdentifier(item.unit));
    out.key("percent");
    // Null in the same cases where appendUsageLine writes "(no Quota)".
    writeNumber(out, percentOf(item));
    out.key("level");
    out.string(levelIdentifier(item.level()));
    out.key("billed_beyond_quota");
    out.boolean(item.isBilledBeyondQuota);
    out.key("overage_unit_price");
    writeNumber(out, item.overageUnitPrice);
    out.key("estimated_overage_cost");
    writeNumber(out, item.estimatedOverageCost());
    out.key("period");
    out.beginObject();
    out.key("kind");
    // Any kind other than daily is reported as monthly.
    out.string(item.period.kind == BillingPeriod::Kind::daily ? "daily" : "monthly");
    out.key("start");
    writeDate(out, item.period.start);
    out.key("end");
    writeDate(out, item.period.end);
    out.endObject();
    out.key("resets");
    // The same test decides whether appendUsageLine names a reset date; the date it prints is the
    // period's end above.
    out.boolean(item.resets());
}

std::string MCPEndpoint::usageLine(const UsageItem& item) {
    std::string line;
    appendUsageLine(line, item);
    return line;
}

// Appends to what the line already holds. With 512 of 2048 bytes used, the id is followed by " 512
// / 2048 (25%) bytes"; without a quota, by " 512 (no Quota) bytes".
void MCPEndpoint::appendUsageLine(std::string& line, const UsageItem& item) {
    appendMCPUsageID(line, item);
    line += ' ';
    appendNumberText(line, item.used);
    // A percentage exists only where there is a quota, which is what allows *item.quota below.
    if (auto percent = percentOf(item)) {
        line += " / ";
        appendNumberText(line, *item.quota);
        line += " (";
        appendNumberText(line, *percent);
        line += "%)";
    } else {
        line += " (no Quota)";
    }
    // Plain counts go without a unit, so the unit follows the bracket only for the other kinds.
    if (item.unit != UsageUnit::count) {
        line += ' ';
        line += unitIdentifier(item.unit);
    }
    if (item.resets()) {
        Date::ISO8601Buffer buffer;
        line += ", resets ";
        line += item.period.end.iso8601(buffer);
    }
}

std::string MCPEndpoint::activityValue(const Activity& activity) {
    std::string text;
    JsonWriter out(text, JsonWriter::InvalidUTF8::replace);
    writeActivity(out, activity);
    return text;
}

// "kind" tells a reader which members to expect, as the two shapes share only "id" and
// "created_on" besides it. Within a shape every key is written, missing values as null.
void MCPEndpoint::writeActivity(JsonWriter& out, const Activity& activity) {
    out.beginObject();
    if (const Build* build = activity.build()) {
        out.key("kind");
        out.string("build");
        out.key("id");
        out.string(build->id);
        out.key("created_on");
        writeDate(out, build->createdOn);
        out.key("status");
        out.string(caseName(build->status));
        out.key("started_on");
        writeDate(out, build->startedOn);
        out.key("stopped_on");
        writeDate(out, build->stoppedOn);
        out.key("branch");
        writeText(out, build->branch);
        out.key("commit_hash");
        writeText(out, build->commitHash);
        out.key("commit_message");
        writeText(out, build->commitMessage);
        out.key("author");
        writeText(out, build->author);
    } else if (const Deployment* deployment = activity.deployment()) {
        out.key("kind");
        out.string("deployment");
        out.key("id");
        out.string(deployment->id);
        out.key("created_on");
        writeDate(out, deployment->createdOn);
        out.key("source");
        out.string(sourceText(deployment->source));
        out.key("author_email");
        writeText(out, deployment->authorEmail);
        out.key("message");
        writeText(out, deployment->message);
    }
    out.endObject();
}

std::string MCPEndpoint::activityLine(const Activity& activity) {
    std::string line;
    appendActivityLine(line, activity);
    return line;
}

void MCPEndpoint::appendActivityLine(std::string& line, const Activity& activity) {
    // One buffer serves both branches, since a line carries a single date.
    Date::ISO8601Buffer buffer;
    if (const Build* build = activity.build()) {
        line += "build ";
        line += build->id;
        line += ' ';
        line += caseName(build->status);
        // Unlike the JSON form, the line leaves out a missing branch or commit altogether.
        if (build->branch) {
            line += " on ";
            line += *build->branch;
        }
        if (build->commitHash) {
            line += " (";
            // Counted in bytes from the start: "0123456789" gives "0123456", and a shorter hash is
            // taken whole. The view avoids copying the hash first.
            line += std::string_view(*build->commitHash).substr(0, 7);
            line += ')';
        }
        line += " at ";
        line += build->createdOn.iso8601(buffer);
        return;
    }
    // What is no Build must be a Deployment here, as the pointer is used without a test.
    // Deployment 42 from the api source, with no author and the message "rollout", gives
    // "deployment 42 via api at 2026-01-02T00:00:00Z: rollout".
    const Deployment& deployment = *activity.deployment();
    line += "deployment ";
    line += deployment.id;
    line += " via ";
    line += sourceText(deployment.source);
    line += " at ";
    line += deployment.createdOn.iso8601(buffer);
    if (deployment.authorEmail) {
        line += " by ";
        line += *deployment.authorEmail;
    }
    // The message goes last and uncut, so the fixed parts of the line come before any free text.
    if (deployment.message) {
        line += ": ";
        line += *deployment.message;
    }
}

}  // namespace tolvik
