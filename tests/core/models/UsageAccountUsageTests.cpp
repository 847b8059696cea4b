/*
 * Tests the usage record of one account: how its item list is edited and how it is turned into
 * JSON and back. An item is identified by its service and metric, as in "kv.reads", and both
 * editing methods keep those IDs unique by letting the last one win. The JSON tests start from a
 * stored fixture, check a round trip, then damage copies of it one part at a time. Decoding is
 * strict here: one bad part fails the record, and the error carries the path to it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Usage/AccountUsage.h"
#include "support/Fixtures.h"

namespace tolvik {
namespace {

const BillingPeriod january{BillingPeriod::Kind::monthly, Date::fromUTC(2026, 1, 1),
                            Date::fromUTC(2026, 2, 1)};

// Metric and amount are what set items apart in these tests, so duplicates are given different
// amounts to show which one survived.
UsageItem usage(UsageService service, std::string metric, double used) {
    return UsageItem{service, std::move(metric), used, 1000.0, true, UsageUnit::count, january, 5e-6};
}

std::vector<std::pair<std::string, double>> idsAndUsed(const AccountUsage& account) {
    std::vector<std::pair<std::string, double>> result;
    for (const auto& item : account.items) result.emplace_back(item.id(), item.used);
    return result;
}

TEST(AccountUsage, RemoveDuplicateItemsKeepsTheLastOfEachIDInOrder) {
    AccountUsage account;
    account.removeDuplicateItems();
    EXPECT_TRUE(account.items.empty());

    // kv.reads appears with 1 and then 3, d1.storage with 4 and then 6. The later item stays at
    // its own position instead of moving to the first one's place, so r2.classA, which came
    // second, ends up first.
    account.items = {usage(UsageService::kv, "reads", 1),   usage(UsageService::r2, "classA", 2),
                     usage(UsageService::kv, "reads", 3),   usage(UsageService::d1, "storage", 4),
                     usage(UsageService::r2, "storage", 5), usage(UsageService::d1, "storage", 6)};
    account.removeDuplicateItems();
    EXPECT_EQ(idsAndUsed(account),
              (std::vector<std::pair<std::string, double>>{
                  {"r2.classA", 2}, {"kv.reads", 3}, {"r2.storage", 5}, {"d1.storage", 6}}));
}

TEST(AccountUsage, ReplaceItemsMovesTheServiceToTheEnd) {
    AccountUsage account;
    account.items = {usage(UsageService::kv, "reads", 1), usage(UsageService::r2, "classA", 2),
                     usage(UsageService::kv, "writes", 3), usage(UsageService::d1, "rowsRead", 4)};

    auto replaced = account;
    // All old kv items go, including reads, which has no replacement. The new ones are appended
    // after the other services, and duplicates among them are removed as well: writes 30 gives way
    // to writes 31, which leaves lists ahead of it.
    replaced.replaceItems(UsageService::kv,
                          {usage(UsageService::kv, "writes", 30), usage(UsageService::kv, "lists", 40),
                           usage(UsageService::kv, "writes", 31)});
    EXPECT_EQ(idsAndUsed(replaced),
              (std::vector<std::pair<std::string, double>>{
                  {"r2.classA", 2}, {"d1.rowsRead", 4}, {"kv.lists", 40}, {"kv.writes", 31}}));

    auto emptied = account;
    // An empty replacement simply removes the service.
    emptied.replaceItems(UsageService::kv, {});
    EXPECT_EQ(idsAndUsed(emptied),
              (std::vector<std::pair<std::string, double>>{{"r2.classA", 2}, {"d1.rowsRead", 4}}));

    // Wrapped in a record only so that idsAndUsed() can be applied. The expected values also show
    // that the edits above worked on copies.
    EXPECT_EQ(idsAndUsed(AccountUsage{
                  WorkersPlan::free, PlanSource::assumed, account.itemsFor(UsageService::kv), {}}),
              (std::vector<std::pair<std::string, double>>{{"kv.reads", 1}, {"kv.writes", 3}}));
    EXPECT_TRUE(account.itemsFor(UsageService::stream).empty());
}

TEST(AccountUsage, PlanIsAssumedOnlyForTheAssumedSource) {
    for (auto source : {PlanSource::chosen, PlanSource::assumed, PlanSource::paidEnded}) {
        AccountUsage account{WorkersPlan::free, source, {}, {}};
        EXPECT_EQ(account.planIsAssumed(), source == PlanSource::assumed);
    }
}

TEST(AccountUsageJson, ReadsAStoredDocumentAndWritesItBackUnchanged) {
    auto stored = decodeValue<AccountUsage>(testing::fixtureJson("usage/account-usage-paid.json"));
    EXPECT_EQ(stored.plan, WorkersPlan::paid);
    EXPECT_EQ(stored.planSource, PlanSource::chosen);
    ASSERT_TRUE(stored.fetchedAt.has_value());
    EXPECT_EQ(*stored.fetchedAt, Date::fromUTC(2026, 1, 15, 10, 42, 17.25));
    ASSERT_EQ(stored.items.size(), 6u);
    EXPECT_EQ(stored.items[1].unit, UsageUnit::milliseconds);
    EXPECT_DOUBLE_EQ(stored.items[1].used, 1523.874);
    EXPECT_EQ(stored.items[3].level(), UsageItem::Level::exceeded);
    EXPECT_FALSE(stored.items[4].quota.has_value());
    EXPECT_EQ(stored.items[5].period, january);

    Json written = stored;
    EXPECT_EQ(decodeValue<AccountUsage>(Json::parse(written.dump())), stored);
    // A missing quota is left out of the JSON, not written as null.
    EXPECT_FALSE(written["items"][4].contains("quota"));

    AccountUsage neverFetched{WorkersPlan::free, PlanSource::paidEnded, {}, {}};
    Json fresh = neverFetched;
    // An absent fetch time is omitted in the same way, but an empty item list is still written,
    // because a document without items cannot be read.
    EXPECT_EQ(fresh, Json::parse(R"({"plan":"free","planSource":{"paidEnded":{}},"items":[]})"));
    EXPECT_EQ(decodeValue<AccountUsage>(fresh), neverFetched);
}

TEST(AccountUsageJson, AnyBadPartMakesTheWholeDocumentUnreadable) {
    const auto valid = testing::fixtureJson("usage/account-usage-paid.json");
    struct Case {
        const char* name;
        std::function<void(Json&)> breakIt;
        std::string path;
    };
    // The path names the innermost member at fault, with array positions counted from zero, so a
    // bad service in the third item gives items[2].service. The fixture's plan source is already
    // "chosen", so adding "assumed" makes two keys where exactly one is allowed.
    const Case cases[] = {
        {"missing plan", [](Json& j) { j.erase("plan"); }, "plan"},
        {"plan of another product", [](Json& j) { j["plan"] = "enterprise"; }, "plan"},
        {"missing items", [](Json& j) { j.erase("items"); }, "items"},
        {"items not an array", [](Json& j) { j["items"] = Json::object(); }, "items"},
        {"plan source with two cases", [](Json& j) { j["planSource"]["assumed"] = Json::object(); },
         "planSource"},
        {"plan source as text", [](Json& j) { j["planSource"] = "chosen"; }, "planSource"},
        {"one item of a service added later", [](Json& j) { j["items"][2]["service"] = "queues"; },
         "items[2].service"},
        {"fetch time as text", [](Json& j) { j["fetchedAt"] = "2026-01-15T10:42:17Z"; }, "fetchedAt"},
    };
    for (const auto& c : cases) {
        // Each case damages a fresh copy, so the faults do not add up.
        Json document = valid;
        c.breakIt(document);
        // The exception is caught by hand because its path has to be checked, and the failure
        // after the call reports a document that was read without error.
        try {
            (void)decodeValue<AccountUsage>(document);
            ADD_FAILURE() << c.name << ": read without error";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.path, c.path) << c.name << ": " << error.what();
        }
    }
    // Null is accepted for the optional fetch time and means never fetched, whereas a text there
    // is an error.
    Json nullFetch = valid;
    nullFetch["fetchedAt"] = nullptr;
    EXPECT_FALSE(decodeValue<AccountUsage>(nullFetch).fetchedAt.has_value());
}

TEST(AccountUsageJson, ANonFiniteFetchTimeIsStoredAsNeverFetched) {
    AccountUsage account{
        WorkersPlan::paid, PlanSource::chosen, {usage(UsageService::kv, "reads", 1)}, Date{std::nan("")}};
    std::string text;
    ASSERT_NO_THROW(text = Json(account).dump());
    auto read = decodeValue<AccountUsage>(Json::parse(text));
    EXPECT_FALSE(read.fetchedAt.has_value());
    // Losing the fetch time must not cost the items.
    EXPECT_EQ(read.items, account.items);
}

}  // namespace
}  // namespace tolvik
