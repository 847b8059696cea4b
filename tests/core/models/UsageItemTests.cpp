/*
 * Checks one usage figure from its numbers to its stored form: the share of the quota and the
 * level it gives, the alerts picked from several accounts, whether a refresh is worth redrawing,
 * and reading and writing JSON. A small factory builds items that differ only in what a case is
 * about. Level, attention and overage all follow from the fraction of the quota used, together
 * with the billing flag. The JSON tests go through text where they can, because a number that is
 * fine in memory may not survive being written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Usage/UsageItem.h"

namespace tolvik {
namespace {

using Level = UsageItem::Level;

const BillingPeriod jan15{BillingPeriod::Kind::daily, Date::fromUTC(2026, 1, 15), Date::fromUTC(2026, 1, 16)};

// Builds a KV item in the daily period of 15 January; by default it has a hard limit, no price and
// the metric writes. The braces fill UsageItem by position, so they must follow the order of its
// fields.
UsageItem item(double used, std::optional<double> quota, bool billed = false,
               std::optional<double> price = std::nullopt, std::string metric = "writes") {
    return UsageItem{UsageService::kv, std::move(metric), used,  quota,
                     billed,           UsageUnit::count,  jan15, price};
}

// The level comes from used divided by quota, with both limits inclusive: warning from 0.8,
// exceeded from 1.0. Attention needs one of these levels and a hard limit; overage needs exceeded
// and billing, so no case has both. A missing quota or a quota of 0 gives no fraction, and the
// level stays normal whatever was used.
TEST(UsageItem, FractionLevelAttentionOverageAndCost) {
    struct Case {
        const char* name;
        UsageItem item;
        std::optional<double> fraction;
        Level level;
        bool needsAttention;
        bool isOverage;
        std::optional<double> cost;
    };
    // The cost is the use beyond the quota times the unit price: 1500 of 1000 at 0.5 is 500 × 0.5
    // = 250. At exactly 100 % it is 0.0 and not absent; it is absent without a price or below the
    // quota.
    const Case cases[] = {
        {"no quota", item(500, std::nullopt), std::nullopt, Level::normal, false, false, std::nullopt},
        {"quota 0", item(500, 0.0, true, 5e-6), std::nullopt, Level::normal, false, false, std::nullopt},
        {"just below 80 %", item(799.99, 1000), 0.79999, Level::normal, false, false, std::nullopt},
        {"exactly 80 %, hard limit", item(800, 1000), 0.8, Level::warning, true, false, std::nullopt},
        {"exactly 80 %, billed", item(800, 1000, true, 5e-6), 0.8, Level::warning, false, false,
         std::nullopt},
        {"just below 100 %", item(999.9, 1000), 0.9999, Level::warning, true, false, std::nullopt},
        {"exactly 100 %, hard limit", item(1000, 1000), 1.0, Level::exceeded, true, false, std::nullopt},
        {"exactly 100 %, billed: overage of nothing", item(1000, 1000, true, 5e-6), 1.0, Level::exceeded,
         false, true, 0.0},
        {"120 %, hard limit", item(1200, 1000), 1.2, Level::exceeded, true, false, std::nullopt},
        {"150 %, billed with a price", item(1500, 1000, true, 0.5), 1.5, Level::exceeded, false, true, 250.0},
        {"150 %, billed without a price", item(1500, 1000, true), 1.5, Level::exceeded, false, true,
         std::nullopt},
        {"99 %, billed", item(990, 1000, true, 0.5), 0.99, Level::warning, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Adds the case name to each failure in this round, the ASSERT lines included.
        SCOPED_TRACE(c.name);
        // Both sides must agree on having a value before either is dereferenced below.
        ASSERT_EQ(c.item.fraction().has_value(), c.fraction.has_value());
        if (c.fraction) {
            // Allows for rounding in the last digits, as 799.99 / 1000 need not be the very double
            // written as 0.79999.
            EXPECT_DOUBLE_EQ(*c.item.fraction(), *c.fraction);
        }
        EXPECT_EQ(c.item.level(), c.level);
        EXPECT_EQ(c.item.needsAttention(), c.needsAttention);
        EXPECT_EQ(c.item.isOverage(), c.isOverage);
        ASSERT_EQ(c.item.estimatedOverageCost().has_value(), c.cost.has_value());
        if (c.cost) {
            EXPECT_DOUBLE_EQ(*c.item.estimatedOverageCost(), *c.cost);
        }
    }
}

TEST(UsageItem, IDResetsAndMetricNames) {
    applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR);
    EXPECT_EQ(item(1, 10, false, std::nullopt, "rowsWritten").id(), "kv.rowsWritten");
    EXPECT_EQ(item(1, 10, false, std::nullopt, "rowsWritten").metricName(), "rows written");
    EXPECT_EQ(item(1, 10, false, std::nullopt, "classA").metricName(), "Class A operations");
    // A metric without a display text falls back to its key, so an item with an unfamiliar metric
    // can still be shown.
    EXPECT_EQ(item(1, 10, false, std::nullopt, "queueBacklog").metricName(), "queueBacklog");
    // Storage is the exception; a metric that is not known is taken to reset, as queueBacklog
    // shows below.
    EXPECT_FALSE(item(1, 10, false, std::nullopt, "storage").resets());
    EXPECT_TRUE(item(1, 10, false, std::nullopt, "writes").resets());
    EXPECT_TRUE(item(1, 10, false, std::nullopt, "queueBacklog").resets());

    applyLanguage(AppLanguage::simplifiedChinese, TOLVIK_LOCALE_DIR);
    EXPECT_EQ(item(1, 10, false, std::nullopt, "rowsWritten").metricName(), "写入行数");
    // An unknown key is no text of ours and stays as it is.
    EXPECT_EQ(item(1, 10, false, std::nullopt, "queueBacklog").metricName(), "queueBacklog");
    // The language outlives this test, so it is put back for the tests that run after it. The
    // checks above do not leave the test early, so this line is reached even when one of them
    // fails.
    applyLanguage(AppLanguage::english, TOLVIK_LOCALE_DIR);
}

// Items are gathered across accounts, each paired with its account's key, then sorted by severity
// and not by account: 1.2, 0.9, 0.85. The billed item at 1.3 would lead the list but costs money
// instead of hitting a limit, and the one at 0.5 is below the warning level.
TEST(UsageItem, AlertsAreUnbilledItemsMostSevereFirst) {
    auto at85 = item(850, 1000, false, std::nullopt, "reads");
    auto at120 = item(1200, 1000, false, std::nullopt, "writes");
    auto billedAt130 = item(1300, 1000, true, 5e-6, "lists");
    auto at50 = item(500, 1000, false, std::nullopt, "deletes");
    auto at90 = item(900, 1000, false, std::nullopt, "storage");
    std::vector<std::pair<std::string, std::vector<UsageItem>>> accounts{
        {"acc-1", {at85, billedAt130, at50}},
        {"acc-2", {at120, at90}},
    };
    auto alerts = UsageItem::alerts(accounts);
    // The indexing below needs these three elements, so a wrong size ends the test.
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(alerts[0], (std::pair<std::string, UsageItem>{"acc-2", at120}));
    EXPECT_EQ(alerts[1], (std::pair<std::string, UsageItem>{"acc-2", at90}));
    EXPECT_EQ(alerts[2], (std::pair<std::string, UsageItem>{"acc-1", at85}));
    // The account key may be of another type, here int, and no accounts give no alerts.
    EXPECT_TRUE(UsageItem::alerts(std::vector<std::pair<int, std::vector<UsageItem>>>{}).empty());
}

TEST(UsageItem, EqualityIsNumericAndHashingAgrees) {
    EXPECT_EQ(item(5, 10), item(5, 10));
    EXPECT_NE(item(5, 10), item(5, std::nullopt));
    EXPECT_NE(item(5, 10), item(5, 10, true));
    auto nan = item(std::nan(""), 10);
    // An item whose use is NaN is not even equal to itself, so a hashed set could not find it
    // again.
    EXPECT_NE(nan, nan);
    // 0.0 and -0.0 compare equal, so they must hash alike; otherwise a set could hold two equal
    // items.
    EXPECT_EQ(std::hash<UsageItem>{}(item(0.0, 10)), std::hash<UsageItem>{}(item(-0.0, 10)));
    std::unordered_set<UsageItem> set{item(5, 10), item(5, 10), item(6, 10)};
    EXPECT_EQ(set.size(), 2u);
}

// A change is visible when the level, the quota, the billing flag, the period, the service or the
// metric differs, or when the amount has moved far enough. With a quota the step is 0.01 of the
// fraction, in either direction. Without one it is a hundredth of the earlier value's size: 1000
// to 1010 moves 10 against a step of 10, but 1010 to 1000 moves 10 against 10.1. From an earlier
// value of 0, 0.005 is too little and 0.01 is enough.
TEST(UsageItem, DiffersVisiblyOnlyWhenTheWidgetWouldChange) {
    // The helpers take the item by value, so they change a copy.
    auto withPeriod = [](UsageItem base, BillingPeriod period) {
        base.period = period;
        return base;
    };
    auto withService = [](UsageItem base, UsageService service) {
        base.service = service;
        return base;
    };
    auto withUnitAndPrice = [](UsageItem base) {
        base.unit = UsageUnit::bytes;
        base.overageUnitPrice = 1.0;
        return base;
    };
    const BillingPeriod jan16{BillingPeriod::Kind::daily, Date::fromUTC(2026, 1, 16),
                              Date::fromUTC(2026, 1, 17)};
    const BillingPeriod january{BillingPeriod::Kind::monthly, Date::fromUTC(2026, 1, 1),
                                Date::fromUTC(2026, 2, 1)};
    struct Case {
        const char* name;
        UsageItem newer;
        UsageItem earlier;
        bool visible;
    };
    // The level cases move by less than a step, 0.005 and 0.0095, so that just the change of level
    // can make them visible. Likewise 1000 of 2000 and 500 of 1000 are both 0.5, and only the
    // quota differs.
    const Case cases[] = {
        {"identical", item(500, 1000), item(500, 1000), false},
        {"0.795 -> 0.80 crosses into warning", item(800, 1000), item(795, 1000), true},
        {"0.99 -> 1.0 crosses into exceeded", item(1000, 1000), item(990.5, 1000), true},
        {"0.500 -> 0.505", item(505, 1000), item(500, 1000), false},
        {"0.500 -> 0.509", item(509, 1000), item(500, 1000), false},
        {"0.500 -> 0.510", item(510, 1000), item(500, 1000), true},
        {"0.500 -> 0.515", item(515, 1000), item(500, 1000), true},
        {"0.515 -> 0.500, moving down", item(500, 1000), item(515, 1000), true},
        // These differences come out a hair below 0.01 in binary floating point.
        {"0.10 -> 0.11", item(110, 1000), item(100, 1000), true},
        {"0.81 -> 0.82", item(82, 100), item(81, 100), true},
        {"0.10 -> 0.1099", item(109.9, 1000), item(100, 1000), false},
        {"no quota, 0.07 -> 0.08", item(0.08, std::nullopt), item(0.07, std::nullopt), true},
        {"level ignores billing: 150 % billed vs 150 % not", item(1500, 1000, true), item(1500, 1000), true},
        {"no quota, 0 -> 0.005", item(0.005, std::nullopt), item(0, std::nullopt), false},
        {"no quota, 0 -> 0.01", item(0.01, std::nullopt), item(0, std::nullopt), true},
        {"no quota, 1000 -> 1009", item(1009, std::nullopt), item(1000, std::nullopt), false},
        {"no quota, 1000 -> 1010", item(1010, std::nullopt), item(1000, std::nullopt), true},
        {"no quota, 1010 -> 1000 (1 % of the earlier value)", item(1000, std::nullopt),
         item(1010, std::nullopt), false},
        {"no quota, -1000 -> -1010", item(-1010, std::nullopt), item(-1000, std::nullopt), true},
        {"quota 0 on both: used compared as without a quota", item(1009, 0.0), item(1000, 0.0), false},
        {"quota 0 vs no quota", item(5, 0.0), item(5, std::nullopt), true},
        {"quota changed with the same fraction", item(1000, 2000), item(500, 1000), true},
        {"billing flag", item(500, 1000, true), item(500, 1000, false), true},
        {"period start and end", withPeriod(item(500, 1000), jan16), item(500, 1000), true},
        {"period kind", withPeriod(item(500, 1000), january),
         withPeriod(item(500, 1000), {BillingPeriod::Kind::daily, january.start, january.end}), true},
        {"another service, same metric", withService(item(500, 1000), UsageService::r2), item(500, 1000),
         true},
        {"another metric", item(500, 1000, false, std::nullopt, "reads"), item(500, 1000), true},
        {"unit and price are not drawn", withUnitAndPrice(item(500, 1000)), item(500, 1000), false},
    };
    for (const auto& c : cases) {
        // The order matters: the earlier item is the argument and sets the size of the step when
        // there is no quota.
        EXPECT_EQ(c.newer.differsVisibly(c.earlier), c.visible) << c.name;
    }
}

TEST(UsageItemJson, WritesTheStoredFormAndReadsItBack) {
    auto kvWrites = item(250, 1000);
    Json written = kvWrites;
    // Dates are stored as plain seconds. The start is 9145 days of 86400 seconds, which puts zero
    // at 1 January 2001 UTC, and the end is one day more.
    Json expected = Json::parse(R"({"service":"kv","metric":"writes","used":250,"quota":1000,
        "isBilledBeyondQuota":false,"unit":{"count":{}},
        "period":{"kind":{"daily":{}},"start":790128000,"end":790214400}})");
    EXPECT_EQ(written, expected);
    // A missing price leaves its key out instead of writing null.
    EXPECT_FALSE(written.contains("overageUnitPrice"));

    auto billed =
        UsageItem{UsageService::durableObjects,
                  "duration",
                  1234.5678,
                  400'000.0,
                  true,
                  UsageUnit::gigabyteSeconds,
                  {BillingPeriod::Kind::monthly, Date::fromUTC(2026, 1, 1), Date::fromUTC(2026, 2, 1)},
                  1.25e-5};
    // 0.1 + 0.2 is not the double written as 0.3, so it comes back equal only if the text carries
    // enough digits.
    for (const auto& original : {kvWrites, billed, item(0.1 + 0.2, std::nullopt)}) {
        EXPECT_EQ(decodeValue<UsageItem>(Json::parse(Json(original).dump())), original);
    }

    // Ordered documents keep the field order.
    nlohmann::ordered_json ordered = billed;
    // An ordered document iterates in the order of insertion, so this is the order in which the
    // fields are written. The billed item has both a quota and a price, so neither optional key is
    // left out.
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"service", "metric", "used", "quota", "isBilledBeyondQuota",
                                              "unit", "period", "overageUnitPrice"}));
}

TEST(UsageItemJson, ReadsLenientlyWhereOptionalAndFailsOtherwise) {
    // A null price and a key this code does not know must both be accepted, so the document starts
    // out valid and each failure below comes from one changed key.
    const std::string valid = R"({"service":"kv","metric":"writes","used":250,"quota":1000,
        "isBilledBeyondQuota":false,"unit":{"count":{}},"overageUnitPrice":null,"addedLater":[1,2],
        "period":{"kind":{"daily":{}},"start":790128000,"end":790214400}})";
    auto parsed = decodeValue<UsageItem>(Json::parse(valid));
    EXPECT_EQ(parsed, item(250, 1000));

    auto nullQuota = Json::parse(valid);
    nullQuota["quota"] = nullptr;
    // A null quota reads as no quota, while a null for the required used value is among the
    // failures below.
    EXPECT_EQ(decodeValue<UsageItem>(nullQuota).quota, std::nullopt);

    struct Case {
        const char* name;
        const char* key;
        Json value;  // a discarded value removes the key
    };
    // Types are not converted: "250" and true are no numbers, and 0 is no flag. A unit follows the
    // same rule as a period's kind, one recognised key holding an object.
    const Case failures[] = {
        {"service of a later version", "service", "queues"},
        {"service in another case", "service", "KV"},
        {"missing used", "used", Json(Json::value_t::discarded)},
        {"null used", "used", nullptr},
        {"used as text", "used", "250"},
        {"used as boolean", "used", true},
        {"quota as text", "quota", "1000"},
        {"flag as number", "isBilledBeyondQuota", 0},
        {"missing unit", "unit", Json(Json::value_t::discarded)},
        {"unit with two cases", "unit", Json::parse(R"({"count":{},"bytes":{}})")},
        {"unit with a non-object case", "unit", Json::parse(R"({"count":1})")},
        {"unit without a case", "unit", Json::object()},
        {"unknown unit", "unit", Json::parse(R"({"hours":{}})")},
        {"period without end", "period", Json::parse(R"({"kind":{"daily":{}},"start":0})")},
        {"metric as number", "metric", 7},
    };
    for (const auto& c : failures) {
        auto document = Json::parse(valid);
        // Null cannot mark a key for removal, because it is itself one of the values tried.
        if (c.value.is_discarded()) {
            document.erase(c.key);
        } else {
            document[c.key] = c.value;
        }
        // Caught by hand and not with EXPECT_THROW, because the path inside the error is checked
        // too.
        try {
            (void)decodeValue<UsageItem>(document);
            ADD_FAILURE() << c.name << ": read without error";
        } catch (const DecodingError& error) {
            // Only the beginning is compared, since a fault inside a nested value such as period
            // may report a longer path. A path shorter than the key simply fails to match, as
            // substr takes what is there.
            EXPECT_EQ(error.path.substr(0, std::string(c.key).size()), c.key)
                << c.name << ": " << error.what();
        }
    }

    auto extraKeyInUnit = Json::parse(valid);
    // An unrecognised key beside the unit is ignored, and its value need not be an object.
    extraKeyInUnit["unit"] = Json::parse(R"({"count":{},"note":1})");
    EXPECT_EQ(decodeValue<UsageItem>(extraKeyInUnit).unit, UsageUnit::count);
    try {
        (void)decodeValue<UsageUnit>(Json::parse(R"({"count":{},"bytes":{}})"));
        ADD_FAILURE();
    } catch (const DecodingError& error) {
        // Pins the wording itself, so changing the message means changing this line.
        EXPECT_EQ(error.description, "Invalid number of keys found, expected one.");
    }
}

// A JSON library writes NaN and infinity as null; a required number that comes back
// as null would make the whole stored document unreadable.
TEST(UsageItemJson, NonFiniteNumbersNeverReachTheDocument) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    auto broken = UsageItem{UsageService::workers,
                            "cpuTime",
                            nan,
                            inf,
                            true,
                            UsageUnit::milliseconds,
                            BillingPeriod{BillingPeriod::Kind::monthly, Date{nan}, Date{inf}},
                            -nan};
    std::string text;
    ASSERT_NO_THROW(text = Json(broken).dump());
    // Looks for null anywhere in the text: a number that cannot be written must be replaced or its
    // key left out.
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    UsageItem read;
    ASSERT_NO_THROW(read = decodeValue<UsageItem>(Json::parse(text))) << text;
    // A required number that is NaN is written as 0, while the optional quota and price are
    // dropped when they are not finite.
    EXPECT_EQ(read.used, 0);
    EXPECT_FALSE(read.quota.has_value());
    EXPECT_FALSE(read.overageUnitPrice.has_value());
    // A period that cannot be told has ended: it is dropped with the ended ones.
    EXPECT_EQ(read.period.start, Date::distantPast());
    EXPECT_EQ(read.period.end, Date::distantFuture());

    // Infinite use becomes the largest finite double and not 0, so the item stays exceeded after a
    // round trip instead of looking unused.
    auto runaway = item(inf, 1000);
    auto readRunaway = decodeValue<UsageItem>(Json::parse(Json(runaway).dump()));
    EXPECT_EQ(readRunaway.used, std::numeric_limits<double>::max());
    EXPECT_EQ(readRunaway.level(), Level::exceeded);
    EXPECT_EQ(decodeValue<UsageItem>(Json::parse(Json(item(-inf, 1000)).dump())).used,
              std::numeric_limits<double>::lowest());

    // A value built in memory is checked on reading too.
    Json inMemory = item(1, 10);
    // An infinity can sit in a Json value that was never written as text, so the reader has to
    // refuse it itself.
    inMemory["used"] = inf;
    EXPECT_THROW(decodeValue<UsageItem>(inMemory), DecodingError);
    // Made valid again so that the second failure can come only from the quota. There a NaN is an
    // error, although null would be read as no quota.
    inMemory["used"] = 1;
    inMemory["quota"] = nan;
    EXPECT_THROW(decodeValue<UsageItem>(inMemory), DecodingError);
}

}  // namespace
}  // namespace tolvik
