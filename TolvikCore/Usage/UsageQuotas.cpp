/*
 * Holds the quota and price rows of the services as constants and joins them with a billing
 * period. serviceQuotas gets its rows from quotaTable, then decides period and billing flag: R2
 * and Stream have fixed answers, the rest follow the plan through planPeriod. quotaTable hands out
 * references to the constants, while ServiceQuotas carries its own copy of the rows. Build minutes
 * and observability events are built on request, outside the tables.
 */
#include "TolvikCore/Usage/UsageQuotas.h"

namespace tolvik {

namespace {

using U = UsageUnit;
using Table = std::vector<QuotaEntry>;

// Free tables carry no prices: Free quotas are hard limits, nothing is billed.
const Table workersFree{{"requests", 100'000, U::count, {}}};
// Prices are per single unit, not per million: 1,000,000 requests beyond the quota cost 1,000,000
// * 3e-7 = 0.30, and 1,000,000 ms of extra cpuTime cost 0.02.
const Table workersPaid{{"requests", 10'000'000, U::count, 3e-7},
                        {"cpuTime", 30'000'000, U::milliseconds, 2e-8}};
// R2 bills its own operations and storage on both plans.
const Table r2Both{{"classA", 1'000'000, U::count, 4.5e-6},
                   {"classB", 10'000'000, U::count, 3.6e-7},
                   {"storage", 10'000'000'000.0, U::bytes, 1.5e-11}};
const Table d1Free{{"rowsRead", 5'000'000, U::count, {}},
                   {"rowsWritten", 100'000, U::count, {}},
                   {"storage", 5'000'000'000.0, U::bytes, {}}};
// Storage is priced per byte, so 1,000,000,000 bytes beyond the quota come to 0.75.
const Table d1Paid{{"rowsRead", 25'000'000'000.0, U::count, 1e-9},
                   {"rowsWritten", 50'000'000, U::count, 1e-6},
                   {"storage", 5'000'000'000.0, U::bytes, 7.5e-10}};
const Table kvFree{{"reads", 100'000, U::count, {}},
                   {"writes", 1'000, U::count, {}},
                   {"deletes", 1'000, U::count, {}},
                   {"lists", 1'000, U::count, {}},
                   {"storage", 1'000'000'000.0, U::bytes, {}}};
const Table kvPaid{{"reads", 10'000'000, U::count, 5e-7},
                   {"writes", 1'000'000, U::count, 5e-6},
                   {"deletes", 1'000'000, U::count, 5e-6},
                   {"lists", 1'000'000, U::count, 5e-6},
                   {"storage", 1'000'000'000.0, U::bytes, 5e-10}};
const Table durableObjectsFree{{"requests", 100'000, U::count, {}},
                               {"duration", 13'000, U::gigabyteSeconds, {}},
                               {"rowsRead", 5'000'000, U::count, {}},
                               {"rowsWritten", 100'000, U::count, {}},
                               {"storage", 5'000'000'000.0, U::bytes, {}}};
const Table durableObjectsPaid{{"requests", 1'000'000, U::count, 1.5e-7},
                               {"duration", 400'000, U::gigabyteSeconds, 1.25e-5},
                               {"rowsRead", 25'000'000'000.0, U::count, 1e-9},
                               {"rowsWritten", 50'000'000, U::count, 1e-6},
                               {"storage", 5'000'000'000.0, U::bytes, 2e-10}};
const Table browserRunFree{{"browserTime", 600'000, U::milliseconds, {}}, {"crawlJobs", 5, U::count, {}}};
// 36,000,000 ms is 10 hours; one more hour, 3,600,000 ms, costs 0.09. There is no crawlJobs row,
// in line with that metric being freeOnly in UsageService::usages().
const Table browserRunPaid{{"browserTime", 36'000'000, U::milliseconds, 2.5e-8}};
// Stream's storage limit comes with the account's answer; delivery has no quota.
const Table streamBoth{{"storage", {}, U::minutes, {}}, {"minutesDelivered", {}, U::minutes, {}}};

}  // namespace

BillingPeriod planPeriod(WorkersPlan plan, Date now) {
    // This makes the Free rows daily amounts and the Paid rows monthly ones: kv reads are 100,000
    // a day against 10,000,000 a month.
    return plan == WorkersPlan::paid ? BillingPeriod::month(now) : BillingPeriod::day(now);
}

const std::vector<QuotaEntry>& quotaTable(UsageService service, WorkersPlan plan) {
    bool paid = plan == WorkersPlan::paid;
    switch (service.value()) {
        case UsageService::workers:
            return paid ? workersPaid : workersFree;
        case UsageService::r2:
            return r2Both;
        case UsageService::d1:
            return paid ? d1Paid : d1Free;
        case UsageService::kv:
            return paid ? kvPaid : kvFree;
        case UsageService::durableObjects:
            return paid ? durableObjectsPaid : durableObjectsFree;
        case UsageService::browserRun:
            return paid ? browserRunPaid : browserRunFree;
        case UsageService::stream:
            return streamBoth;
    }
    // Reached only by a value outside the enumeration. A reference must still be returned, and
    // Stream's rows carry neither quota nor price.
    return streamBoth;
}

ServiceQuotas serviceQuotas(UsageService service, WorkersPlan plan, Date now) {
    const auto& table = quotaTable(service, plan);
    switch (service.value()) {
        case UsageService::r2:
            // Billed even on Free, because r2Both has prices for both plans.
            return ServiceQuotas{table, BillingPeriod::month(now), true};
        case UsageService::stream:
            return ServiceQuotas{table, BillingPeriod::month(now), false};
        default:
            // The flag and the prices have to agree: the Paid tables used here have a price in
            // each row, the Free ones in none.
            return ServiceQuotas{table, planPeriod(plan, now), plan == WorkersPlan::paid};
    }
}

QuotaEntry buildMinutesQuota(WorkersPlan plan) {
    // With 7,000 minutes used on Paid, 1,000 are beyond the quota and cost 1,000 * 0.005 = 5.
    if (plan == WorkersPlan::paid) return QuotaEntry{"buildMinutes", 6'000, UsageUnit::minutes, 0.005};
    return QuotaEntry{"buildMinutes", 3'000, UsageUnit::minutes, {}};
}

QuotaEntry observabilityEventsQuota() {
    return QuotaEntry{"observabilityEvents", 200'000, UsageUnit::count, {}};
}

}  // namespace tolvik
