/*
 * Checks the fixed lists behind the usage display: services, plans, the metrics each service
 * offers and the quota rows of each plan. Raw names are pinned by spelling because they are also
 * the JSON values and the first half of usage ids, so a rename would make stored data unreadable.
 * The checks on quota tables loop over the listed services and plans, so a new service is covered
 * as soon as it is listed, while the spelled-out lists and sample rows have to be edited by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Usage/UsageQuotas.h"
#include "TolvikCore/Usage/UsageService.h"

namespace tolvik {
namespace {

TEST(UsageService, RawValuesReadBackExactlyAndNothingElseDoes) {
    std::vector<std::string> raw;
    for (auto service : UsageService::allCases()) {
        raw.emplace_back(service.rawValue());
        EXPECT_EQ(UsageService::fromRawValue(service.rawValue()), service);
    }
    // Order counts as well as spelling, because vectors are compared. The parentheses around the
    // braced list keep its commas from splitting the macro's arguments.
    EXPECT_EQ(raw, (std::vector<std::string>{"workers", "r2", "d1", "kv", "durableObjects", "browserRun",
                                             "stream"}));

    // Case-sensitive, and a service of a later version is no service.
    for (const char* unknown : {"Workers", "KV", "durable_objects", "queues", "", " kv"}) {
        EXPECT_FALSE(UsageService::fromRawValue(unknown).has_value()) << unknown;
    }
}

TEST(UsageService, NamesHiddenDefaultsAndUsageIDs) {
    EXPECT_EQ(UsageService(UsageService::durableObjects).name(), "Durable Objects");
    EXPECT_EQ(UsageService(UsageService::browserRun).name(), "Browser Run");
    EXPECT_EQ(UsageService(UsageService::r2).name(), "R2");
    EXPECT_EQ(UsageService::hiddenByDefault(),
              (std::set<UsageService>{UsageService::browserRun, UsageService::stream}));
    // An id is the raw value, a dot and the metric key. The display name plays no part: Durable
    // Objects gives durableObjects.rowsRead.
    EXPECT_EQ(UsageService(UsageService::kv).usageID("writes"), "kv.writes");
    EXPECT_EQ(UsageService(UsageService::durableObjects).usageID("rowsRead"), "durableObjects.rowsRead");
}

TEST(UsageService, JsonIsTheRawValueAndAnUnknownNameFails) {
    EXPECT_EQ(Json(UsageService(UsageService::durableObjects)), Json("durableObjects"));
    EXPECT_EQ(decodeValue<UsageService>(Json("stream")), UsageService::stream);
    EXPECT_THROW(decodeValue<UsageService>(Json("queues")), DecodingError);
    // A value of the wrong JSON type fails with the same error as an unknown name, so callers have
    // one exception to handle.
    EXPECT_THROW(decodeValue<UsageService>(Json(3)), DecodingError);
    // Usable as a key of hashed containers (the persisted hidden services are a set).
    std::unordered_set<UsageService> set(UsageService::allCases().begin(), UsageService::allCases().end());
    // Seven is the number of raw values listed in the first test; a smaller set would mean that
    // two services compare equal.
    EXPECT_EQ(set.size(), 7u);
}

// Both plans are asked for each availability, so a value that admits too much fails just like one
// that admits too little.
TEST(UsageAvailability, IncludesThePlansItNames) {
    struct Case {
        UsageAvailability availability;
        bool free;
        bool paid;
    };
    for (auto c :
         {Case{UsageAvailability::allPlans, true, true}, Case{UsageAvailability::freeOnly, true, false},
          Case{UsageAvailability::paidOnly, false, true}}) {
        EXPECT_EQ(c.availability.includes(WorkersPlan::free), c.free);
        EXPECT_EQ(c.availability.includes(WorkersPlan::paid), c.paid);
    }
}

TEST(WorkersPlan, RawValuesAndJson) {
    EXPECT_EQ(WorkersPlan::allCases(), (std::vector<WorkersPlan>{WorkersPlan::free, WorkersPlan::paid}));
    EXPECT_EQ(WorkersPlan::fromRawValue("paid"), WorkersPlan::paid);
    // Reading is case-sensitive here too, as it is for services.
    EXPECT_FALSE(WorkersPlan::fromRawValue("Paid").has_value());
    EXPECT_FALSE(WorkersPlan::fromRawValue("enterprise").has_value());
    EXPECT_EQ(Json(WorkersPlan(WorkersPlan::paid)), Json("paid"));
    EXPECT_THROW(decodeValue<WorkersPlan>(Json("enterprise")), DecodingError);
}

// The quota tables and the catalogue are written separately; a metric key typed
// differently in one of them would silently give an item no display name, or a
// metric that is never measured.
TEST(UsageQuotas, TablesCoverExactlyTheCatalogueMetricsOfEachPlan) {
    // These two have quotas of their own, from buildMinutesQuota and observabilityEventsQuota, and
    // no row in quotaTable. Without this exception they would show up as missing from the tables.
    const std::set<std::string> madeInCode{"workers.buildMinutes", "workers.observabilityEvents"};
    for (auto service : UsageService::allCases()) {
        for (auto plan : WorkersPlan::allCases()) {
            std::vector<std::string> expected;
            for (const auto& usage : service.usages()) {
                // A metric is expected just in the tables of the plans its availability names, so
                // a row for a plan that lacks the metric fails as well.
                if (usage.availability.includes(plan) && !madeInCode.contains(service.usageID(usage.metric)))
                    expected.push_back(usage.metric);
            }
            std::vector<std::string> actual;
            for (const auto& entry : quotaTable(service, plan)) actual.push_back(entry.metric);
            // The comparison is by position: a table must list its metrics in catalogue order and
            // without duplicates.
            EXPECT_EQ(actual, expected) << service.rawValue() << " on " << plan.rawValue();
        }
    }
}

TEST(UsageQuotas, FreeQuotasAreHardLimitsWithoutPrices) {
    for (auto service : UsageService::allCases()) {
        if (service == UsageService::r2) continue;  // R2 bills on both plans
        for (const auto& entry : quotaTable(service, WorkersPlan::free)) {
            EXPECT_FALSE(entry.price.has_value()) << service.usageID(entry.metric);
        }
    }
    // These quotas lie outside the tables, so the loop above does not reach them.
    EXPECT_FALSE(buildMinutesQuota(WorkersPlan::free).price.has_value());
    EXPECT_FALSE(observabilityEventsQuota().price.has_value());
}

TEST(UsageQuotas, SampleRowsOfThePlans) {
    struct Case {
        UsageService service;
        WorkersPlan plan;
        std::string metric;
        std::optional<double> quota;
        UsageUnit unit;
        std::optional<double> price;
    };
    // Prices are per single unit of the row, not per million: at 5e-6, a million KV writes beyond
    // the quota come to 5. An empty quota or price means there is none, as for Stream storage,
    // which has neither.
    const Case cases[] = {
        {UsageService::workers, WorkersPlan::free, "requests", 100'000, UsageUnit::count, {}},
        {UsageService::workers, WorkersPlan::paid, "cpuTime", 30'000'000, UsageUnit::milliseconds, 2e-8},
        {UsageService::r2, WorkersPlan::free, "storage", 10e9, UsageUnit::bytes, 1.5e-11},
        {UsageService::d1, WorkersPlan::paid, "rowsRead", 25e9, UsageUnit::count, 1e-9},
        {UsageService::kv, WorkersPlan::free, "writes", 1'000, UsageUnit::count, {}},
        {UsageService::kv, WorkersPlan::paid, "writes", 1'000'000, UsageUnit::count, 5e-6},
        {UsageService::durableObjects, WorkersPlan::paid, "duration", 400'000, UsageUnit::gigabyteSeconds,
         1.25e-5},
        {UsageService::browserRun, WorkersPlan::free, "crawlJobs", 5, UsageUnit::count, {}},
        {UsageService::stream, WorkersPlan::paid, "storage", {}, UsageUnit::minutes, {}},
    };
    for (const auto& c : cases) {
        const auto& table = quotaTable(c.service, c.plan);
        auto row =
            std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.metric == c.metric; });
        // Has to stop the test, since the next line dereferences the row.
        ASSERT_NE(row, table.end()) << c.service.usageID(c.metric);
        // The whole entry is compared, so a wrong unit is caught even where the numbers agree.
        EXPECT_EQ(*row, (QuotaEntry{c.metric, c.quota, c.unit, c.price})) << c.service.usageID(c.metric);
    }
    EXPECT_EQ(buildMinutesQuota(WorkersPlan::paid),
              (QuotaEntry{"buildMinutes", 6000, UsageUnit::minutes, 0.005}));
    EXPECT_EQ(buildMinutesQuota(WorkersPlan::free),
              (QuotaEntry{"buildMinutes", 3000, UsageUnit::minutes, {}}));
    EXPECT_EQ(observabilityEventsQuota(), (QuotaEntry{"observabilityEvents", 200'000, UsageUnit::count, {}}));
}

}  // namespace
}  // namespace tolvik
