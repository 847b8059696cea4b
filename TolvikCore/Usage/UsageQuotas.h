#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Support/Date.h"
#include "TolvikCore/Usage/BillingPeriod.h"
#include "TolvikCore/Usage/UsageService.h"
#include "TolvikCore/Usage/UsageUnit.h"
#include "TolvikCore/Usage/WorkersPlan.h"

namespace tolvik {

// One row of a quota table: what a plan includes of a metric per period, and the
// price of each unit beyond it.
struct QuotaEntry {
    std::string metric;
    std::optional<double> quota;  // absent when the metric has no quota
    UsageUnit unit = UsageUnit::count;
    std::optional<double> price;  // absent on Free and where nothing is billed

    bool operator==(const QuotaEntry&) const = default;
};

// How one service is measured on one plan: its quota rows (in the order of the
// items made from them), the period those items cover and whether usage beyond a
// quota is billed. Stream's storage quota and delivered-minutes billing depend on
// the answer and are not part of the table.
struct ServiceQuotas {
    std::vector<QuotaEntry> table;
    BillingPeriod period;
    bool isBilledBeyondQuota = false;

    bool operator==(const ServiceQuotas&) const = default;
};

// The period a plan counts in: the UTC day of `now` on Free, its UTC month on Paid.
BillingPeriod planPeriod(WorkersPlan plan, Date now);

// The quota table of a service on a plan. Metrics the plan does not count have no
// row; build minutes and observability events have none either (see below).
const std::vector<QuotaEntry>& quotaTable(UsageService service, WorkersPlan plan);

// Table, period and billing flag of a service on a plan at `now`. R2 and Stream
// count by month on both plans; the others in the plan's period.
ServiceQuotas serviceQuotas(UsageService service, WorkersPlan plan, Date now);

// Build minutes are counted by month on both plans and come from the Builds, not
// from analytics, so their terms stand apart from the tables.
QuotaEntry buildMinutesQuota(WorkersPlan plan);
// Observability events are counted on Free only, per UTC day.
QuotaEntry observabilityEventsQuota();

}  // namespace tolvik
