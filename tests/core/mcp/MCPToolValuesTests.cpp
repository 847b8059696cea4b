/*
 * Pins how MCPEndpoint writes engine values for its tools: numbers, usage ids, dates, usage items,
 * builds and deployments. The functions under test are called without an engine or an endpoint, so
 * each test is a table of inputs and exact results, in any order. Items and activities have two
 * forms, a JSON text that is parsed here and compared member by member or as a whole, and one
 * summary line that is compared as a string. The two forms differ on purpose in places, such as a
 * shortened commit hash, so a change to one needs a look at the other.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/MCP/MCPEndpoint.h"
#include "support/UsageItemSeeds.h"

namespace tolvik::testing {
namespace {

TEST(MCPToolValues, NumberText) {
    struct Case {
        double number;
        std::string text;
    };
    // Whole numbers below 1e15 are written out, even where an exponent would be shorter (100000,
    // not 1e+05), and 1e15 itself becomes 1e+15. Size alone does not decide, as the 18-digit
    // number is written out too: doubles near it are 16 apart, and the nearest to the literal is
    // 123456789012345680. Fractions get as many digits as it takes to read the same double back,
    // so 0.1 + 0.2 shows all 17. Minus zero loses its sign.
    const std::vector<Case> cases{
        {3.0, "3"},
        {-0.0, "0"},
        {0.125, "0.125"},
        {0.5, "0.5"},
        {52.35, "52.35"},
        {-2.5, "-2.5"},
        {100000.0, "100000"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1e+15"},
        {-1e15, "-1e+15"},
        {123456789012345678.0, "123456789012345680"},
        {1.5e300, "1.5e+300"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(MCPEndpoint::numberText(c.number), c.text) << c.text;
}

TEST(MCPToolValues, UsageIDInToolForm) {
    struct Case {
        std::string id;
        std::string tool;
    };
    // Only the part before the first dot is translated, and only if it is exactly the name of a
    // known service, upper and lower case included. The metric keeps its spelling and may contain
    // dots itself. With nothing before or after the dot, or with no dot at all, the id comes back
    // unchanged.
    const std::vector<Case> cases{
        {"durableObjects.rowsRead", "durable_objects.rowsRead"},
        {"browserRun.browserTime", "browser_run.browserTime"},
        {"kv.writes", "kv.writes"},
        {"kv.a.b", "kv.a.b"},
        {"unknown.writes", "unknown.writes"},
        {"durableObjects.", "durableObjects."},
        {".rowsRead", ".rowsRead"},
        {"durableObjects", "durableObjects"},
        {"DurableObjects.rowsRead", "DurableObjects.rowsRead"},
    };
    for (const auto& c : cases) EXPECT_EQ(MCPEndpoint::mcpUsageID(c.id), c.tool) << c.id;

    // An item's id in tool form is written from its service and metric
    // without reading the id back; it must come out the same.
    for (UsageService service : UsageService::allCases()) {
        // The metrics are the awkward ones: capitals that must stay, a dot of its own, and none at
        // all. With the empty one the item's form has to agree with the string form, which leaves
        // an id like `durableObjects.` untranslated.
        for (const char* metric : {"rowsRead", "a.b", ""}) {
            const UsageItem item = usageItem(service, metric, 1, std::nullopt);
            EXPECT_EQ(MCPEndpoint::mcpUsageID(item), MCPEndpoint::mcpUsageID(item.id())) << item.id();
        }
    }
}

TEST(MCPToolValues, DatesAreUTCWithWholeSeconds) {
    EXPECT_EQ(MCPEndpoint::dateValue(std::nullopt), nullptr);
    // The fraction is cut off, not rounded: 7.75 seconds give 07, where rounding would give 08.
    EXPECT_EQ(MCPEndpoint::dateValue(Date::fromUTC(2026, 3, 4, 5, 6, 7.75)), "2026-03-04T05:06:07Z");
}

struct UsageCase {
    const char* name;
    UsageItem item;
    // Json rather than double, so that a case can expect null, which is not the same as 0: a quota
    // of 0 is reported as 0, a missing one as null.
    Json quota, remaining, percent;
    std::string level;
    Json overageUnitPrice, estimatedCost;
    bool resets;
    std::string line;
};

// Sets what the seed function is not given here. The item is taken by value, so the caller's
// expression is left alone; a price of nullopt means that none is known.
UsageItem priced(UsageItem item, std::optional<double> price, UsageUnit unit = UsageUnit::count) {
    item.overageUnitPrice = price;
    item.unit = unit;
    return item;
}

TEST(MCPToolValues, UsageItemValueAndLine) {
    // The end of the line for items that reset. It matches the end of the period checked below,
    // and the storage case, which does not reset, goes without it.
    const std::string resets = ", resets 2026-02-01T00:00:00Z";
    // Cost is the use beyond the quota times the price, (1200 - 1000) * 0.5 = 100, and is null
    // rather than 0 if the item is not billed or still within its quota. What remains stops at 0
    // and does not become -200. The level goes by the exact share, not the rounded one: 799.99 of
    // 1000 shows 80 % but is normal, 800 is a warning. A quota of 0 has no percent, and the line
    // calls it no Quota. 1500 of 3e7 is 0.005 %, shown as 0.01.
    const std::vector<UsageCase> cases{
        {"no quota", usageItem(UsageService::kv, "writes", 5000, std::nullopt), nullptr, nullptr, nullptr,
         "normal", nullptr, nullptr, true, "kv.writes 5000 (no Quota)" + resets},
        {"quota 0", usageItem(UsageService::kv, "writes", 5, 0.0), 0.0, 0.0, nullptr, "normal", nullptr,
         nullptr, true, "kv.writes 5 (no Quota)" + resets},
        {"billed beyond the quota", priced(usageItem(UsageService::kv, "writes", 1200, 1000.0, true), 0.5),
         1000.0, 0.0, 120.0, "exceeded", 0.5, 100.0, true, "kv.writes 1200 / 1000 (120%)" + resets},
        {"the same not billed", priced(usageItem(UsageService::kv, "writes", 1200, 1000.0), 0.5), 1000.0, 0.0,
         120.0, "exceeded", 0.5, nullptr, true, "kv.writes 1200 / 1000 (120%)" + resets},
        {"billed below the quota", priced(usageItem(UsageService::kv, "writes", 900, 1000.0, true), 0.5),
         1000.0, 100.0, 90.0, "warning", 0.5, nullptr, true, "kv.writes 900 / 1000 (90%)" + resets},
        {"just under 80 %", usageItem(UsageService::kv, "writes", 799.99, 1000.0), 1000.0, 200.01, 80.0,
         "normal", nullptr, nullptr, true, "kv.writes 799.99 / 1000 (80%)" + resets},
        {"at 80 %", usageItem(UsageService::kv, "writes", 800, 1000.0), 1000.0, 200.0, 80.0, "warning",
         nullptr, nullptr, true, "kv.writes 800 / 1000 (80%)" + resets},
        {"percent to two decimals", usageItem(UsageService::kv, "writes", 523.456, 1000.0), 1000.0, 476.544,
         52.35, "normal", nullptr, nullptr, true, "kv.writes 523.456 / 1000 (52.35%)" + resets},
        {"storage",
         priced(usageItem(UsageService::d1, "storage", 2.5e9, 5e9), std::nullopt, UsageUnit::bytes), 5e9,
         2.5e9, 50.0, "normal", nullptr, nullptr, false, "d1.storage 2500000000 / 5000000000 (50%) bytes"},
        {"milliseconds",
         priced(usageItem(UsageService::workers, "cpuTime", 1500, 3e7), std::nullopt,
                UsageUnit::milliseconds),
         3e7, 3e7 - 1500, 0.01, "normal", nullptr, nullptr, true,
         "workers.cpuTime 1500 / 30000000 (0.01%) milliseconds" + resets},
        {"service with a tool name of its own",
         priced(usageItem(UsageService::durableObjects, "duration", 40, 400.0), std::nullopt,
                UsageUnit::gigabyteSeconds),
         400.0, 360.0, 10.0, "normal", nullptr, nullptr, true,
         "durable_objects.duration 40 / 400 (10%) gigabyte_seconds" + resets},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json value = Json::parse(MCPEndpoint::usageItemValue(c.item));
        EXPECT_EQ(value["id"], MCPEndpoint::mcpUsageID(c.item.id()));
        EXPECT_EQ(value["service"], MCPEndpoint::serviceIdentifier(c.item.service));
        EXPECT_EQ(value["metric"], c.item.metric);
        EXPECT_EQ(value["used"], c.item.used);
        EXPECT_EQ(value["quota"], c.quota);
        // Near rather than equal, because the difference is computed in binary: 1000 - 799.99 need
        // not be the very double that 200.01 is. Null has no distance and is compared directly.
        if (c.remaining.is_number())
            EXPECT_NEAR(value["remaining"].get<double>(), c.remaining.get<double>(), 1e-6);
        else
            EXPECT_EQ(value["remaining"], c.remaining);
        EXPECT_EQ(value["unit"], MCPEndpoint::unitIdentifier(c.item.unit));
        EXPECT_EQ(value["percent"], c.percent);
        EXPECT_EQ(value["level"], c.level);
        EXPECT_EQ(value["billed_beyond_quota"], c.item.isBilledBeyondQuota);
        EXPECT_EQ(value["overage_unit_price"], c.overageUnitPrice);
        EXPECT_EQ(value["estimated_overage_cost"], c.estimatedCost);
        // The same period is expected for each case, the storage one included: an item that does
        // not reset still reports its period.
        EXPECT_EQ(
            value["period"],
            (Json{{"kind", "monthly"}, {"start", "2026-01-01T00:00:00Z"}, {"end", "2026-02-01T00:00:00Z"}}));
        EXPECT_EQ(value["resets"], c.resets);
        // The members checked above are 14, so one that is added without a check here fails the
        // test.
        EXPECT_EQ(value.size(), 14u);
        EXPECT_EQ(MCPEndpoint::usageLine(c.item), c.line);
    }
}

// The three times differ, so that two of them swapped would show, and the hash is longer than the
// part the line displays.
Build fullBuild() {
    Build build;
    build.id = "b-42";
    build.status = Build::Status::failed;
    build.createdOn = Date::fromUTC(2026, 1, 2, 3, 4, 5);
    build.startedOn = Date::fromUTC(2026, 1, 2, 3, 4, 6);
    build.stoppedOn = Date::fromUTC(2026, 1, 2, 3, 5, 0);
    build.branch = "main";
    build.commitHash = "0123456789abcdef";
    build.commitMessage = "Fix the cache\n\nLonger text.";
    build.author = "ana";
    return build;
}

TEST(MCPToolValues, BuildValueAndLine) {
    const Json value = Json::parse(MCPEndpoint::activityValue(Activity(fullBuild())));
    EXPECT_EQ(value, (Json{{"kind", "build"},
                           {"id", "b-42"},
                           {"created_on", "2026-01-02T03:04:05Z"},
                           {"status", "failed"},
                           {"started_on", "2026-01-02T03:04:06Z"},
                           {"stopped_on", "2026-01-02T03:05:00Z"},
                           {"branch", "main"},
                           {"commit_hash", "0123456789abcdef"},
                           {"commit_message", "Fix the cache\n\nLonger text."},
                           {"author", "ana"}}));
    // The line takes the first seven characters of the hash and the time of creation, not of start
    // or stop. Message and author appear in the JSON only, which also keeps the full hash.
    EXPECT_EQ(MCPEndpoint::activityLine(Activity(fullBuild())),
              "build b-42 failed on main (0123456) at 2026-01-02T03:04:05Z");

    Build bare;
    bare.id = "b-1";
    bare.status = Build::Status::queued;
    bare.createdOn = Date::fromUTC(2026, 1, 2);
    // Shorter than the seven characters the line would take, so it has to be shown whole.
    bare.commitHash = "abc";
    const Json bareValue = Json::parse(MCPEndpoint::activityValue(Activity(bare)));
    // Members without a value are there as null, not left out; the count of 10 below is the same
    // as for the full build.
    for (const char* member : {"started_on", "stopped_on", "branch", "commit_message", "author"})
        EXPECT_EQ(bareValue[member], nullptr) << member;
    EXPECT_EQ(bareValue.size(), 10u);
    EXPECT_EQ(MCPEndpoint::activityLine(Activity(bare)), "build b-1 queued (abc) at 2026-01-02T00:00:00Z");
    // Without a hash its brackets go too, just as `on` went with the missing branch.
    bare.commitHash.reset();
    EXPECT_EQ(MCPEndpoint::activityLine(Activity(bare)), "build b-1 queued at 2026-01-02T00:00:00Z");
}

TEST(MCPToolValues, DeploymentValueAndLine) {
    struct Case {
        Deployment::Source source;
        std::optional<std::string> email;
        std::optional<std::string> message;
        std::string sourceText;
        std::string line;
    };
    const std::string at = " at 2026-01-02T00:00:00Z";
    // Author and message are each added only if present and do not depend on each other: one case
    // has the message alone, one the author alone. A message of several lines goes into the line
    // uncut, line break included. A source of the `other` kind shows its own text as given.
    const std::vector<Case> cases{
        {Deployment::Source::Kind::wrangler, std::nullopt, std::nullopt, "wrangler",
         "deployment d1 via wrangler" + at},
        {Deployment::Source::Kind::dashboard, "ana@example.com", std::nullopt, "dashboard",
         "deployment d1 via dashboard" + at + " by ana@example.com"},
        {Deployment::Source::Kind::rollback, "ana@example.com", "Undo\nthe release", "rollback",
         "deployment d1 via rollback" + at + " by ana@example.com: Undo\nthe release"},
        {Deployment::Source::Kind::api, std::nullopt, "m", "api", "deployment d1 via api" + at + ": m"},
        {Deployment::Source::Kind::terraform, std::nullopt, std::nullopt, "terraform",
         "deployment d1 via terraform" + at},
        {Deployment::Source::other("GitHub Actions"), std::nullopt, std::nullopt, "GitHub Actions",
         "deployment d1 via GitHub Actions" + at},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sourceText);
        const Deployment deployment{"d1", Date::fromUTC(2026, 1, 2), c.source, c.email, c.message};
        const Json value = Json::parse(MCPEndpoint::activityValue(Activity(deployment)));
        // The objects are compared whole, so a missing author or message must be present as null,
        // and an extra member fails.
        EXPECT_EQ(value, (Json{{"kind", "deployment"},
                               {"id", "d1"},
                               {"created_on", "2026-01-02T00:00:00Z"},
                               {"source", c.sourceText},
                               {"author_email", c.email ? Json(*c.email) : Json()},
                               {"message", c.message ? Json(*c.message) : Json()}}));
        EXPECT_EQ(MCPEndpoint::activityLine(Activity(deployment)), c.line);
    }
}

}  // namespace
}  // namespace tolvik::testing
