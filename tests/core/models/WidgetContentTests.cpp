/*
 * Checks how a WidgetContent is derived from a WidgetData snapshot, a ring count, a URL scheme and
 * a point in time. The helpers express usage as a fraction of a quota of 1000 and wrap it in one
 * account, so a test states just the values it varies. The constructor does all the work, and the
 * results are then read from the usage member. The clock is an argument, so no result depends on
 * when the tests run.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Engine/AppLink.h"
#include "TolvikCore/Usage/WidgetContent.h"

namespace tolvik {
namespace {

// Freshness cases are offsets from this instant. It is also the default fetch time in data(),
// which makes a snapshot current unless a test changes it.
const Date now = Date::fromUTC(2026, 1, 15, 12);
const std::string accountID = "0123456789abcdef0123456789abcdef";

// A fraction of 0.82 becomes 820 used of 1000. Tests that need another quota change it on the
// returned item.
UsageItem item(UsageService service, std::string metric, double fraction, bool billed = false) {
    return UsageItem{service, std::move(metric), fraction * 1000,         1000.0,
                     billed,  UsageUnit::count,  BillingPeriod::day(now), std::nullopt};
}

// The default of one account leaves the account name out of the content; pass two to see it. The
// re-authorization flag is false here and has to be set on the result.
WidgetData data(std::vector<UsageItem> usage, std::vector<UsageService> order = UsageService::allCases(),
                std::int64_t accounts = 1, std::optional<Date> fetchedAt = now) {
    return WidgetData{WidgetData::Account{accountID, "Main", false, std::move(usage), fetchedAt}, accounts,
                      std::move(order)};
}

// The rings as "service.metric" ids, in drawing order.
std::vector<std::string> ringIDs(const WidgetContent& content) {
    std::vector<std::string> ids;
    for (const auto& ring : content.usage.rings) ids.push_back(ring.item.id());
    return ids;
}

TEST(WidgetContent, NothingToShowWithoutAnAccount) {
    // An account count of 2 makes no difference when the account itself is absent. Freshness is
    // current here, whereas an account without a fetch time is stale.
    const WidgetContent none(std::nullopt, 3, "tolvik", now);
    const WidgetContent noAccount(WidgetData{std::nullopt, 2, UsageService::allCases()}, 3, "tolvik", now);
    EXPECT_EQ(none, noAccount);
    EXPECT_FALSE(none.usage.accountName);
    EXPECT_TRUE(none.usage.rings.empty());
    EXPECT_FALSE(none.usage.fetchedAt);
    EXPECT_EQ(none.usage.freshness, WidgetFreshness::current);
    EXPECT_FALSE(none.usage.link);
}

TEST(WidgetContent, RingsPickTheNearestServicesAndFollowTheUsersOrder) {
    // KV's two items compete first and writes wins with 0.82, which then beats workers at 0.61 for
    // a single ring. Room for three still gives two rings, because a service gets one, and workers
    // comes first by the user's order despite its lower usage.
    const std::vector<UsageItem> usage{item(UsageService::workers, "requests", 0.61),
                                       item(UsageService::kv, "writes", 0.82),
                                       item(UsageService::kv, "reads", 0.42)};
    struct Case {
        const char* name;
        std::int64_t rings;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"one ring: the service nearest its quota, by its nearest item", 1, {"kv.writes"}},
        {"three rings: one per service, in the user's order", 3, {"workers.requests", "kv.writes"}},
        {"no room", 0, {}},
        {"a negative count", -1, {}},
    };
    for (const Case& c : cases) {
        WidgetContent content(data(usage, {UsageService::workers, UsageService::kv}), c.rings, "tolvik", now);
        EXPECT_EQ(ringIDs(content), c.expected) << c.name;
    }
    WidgetContent one(data(usage), 1, "tolvik", now);
    ASSERT_EQ(one.usage.rings.size(), 1u);
    EXPECT_EQ(one.usage.rings[0].service, UsageService::kv);
    EXPECT_EQ(one.usage.rings[0].item, usage[1]);
    EXPECT_EQ(one.usage.rings[0].level, UsageItem::Level::warning);
}

TEST(WidgetContent, SevenRingsAreLaidOutByRankWithUnlistedServicesInCatalogueOrder) {
    // Fractions rise towards the catalogue's end, so usage order and rank differ.
    std::vector<UsageItem> usage;
    double fraction = 0.1;
    for (UsageService service : UsageService::allCases()) {
        // Storage items get no ring, so a service whose first metric is storage needs another one
        // here. Stream is such a service, as its expected id below shows.
        usage.push_back(item(service,
                             service.usages().front().metric == "storage" ? "minutesDelivered"
                                                                          : service.usages().front().metric,
                             fraction));
        fraction += 0.1;
    }
    WidgetContent content(data(usage, {UsageService::stream, UsageService::r2}), 7, "tolvik", now);
    std::vector<UsageService> services;
    for (const auto& ring : content.usage.rings) services.push_back(ring.service);
    EXPECT_EQ(services, (std::vector<UsageService>{UsageService::stream, UsageService::r2,
                                                   UsageService::workers, UsageService::d1, UsageService::kv,
                                                   UsageService::durableObjects, UsageService::browserRun}));

    // Three rings take the three nearest (stream, browserRun, durableObjects), drawn by rank.
    WidgetContent three(data(usage, {UsageService::stream, UsageService::r2}), 3, "tolvik", now);
    // r2 is ranked second but is not among the three highest fractions, so it is dropped before
    // the layout. durableObjects precedes browserRun despite its lower fraction.
    EXPECT_EQ(ringIDs(three), (std::vector<std::string>{"stream.minutesDelivered", "durableObjects.requests",
                                                        "browserRun.browserTime"}));
}

TEST(WidgetContent, TiesGoToTheEarlierServiceAndTheEarlierItem) {
    // d1 is first in the usage list, yet r2 wins under the default order, so a tie between
    // services is settled by rank. Between r2's own two items the list position decides.
    const std::vector<UsageItem> usage{item(UsageService::d1, "rowsRead", 0.5),
                                       item(UsageService::r2, "classA", 0.5),
                                       item(UsageService::r2, "classB", 0.5)};
    WidgetContent byCatalogue(data(usage), 1, "tolvik", now);
    EXPECT_EQ(ringIDs(byCatalogue), std::vector<std::string>{"r2.classA"});
    WidgetContent byUserOrder(data(usage, {UsageService::d1}), 1, "tolvik", now);
    EXPECT_EQ(ringIDs(byUserOrder), std::vector<std::string>{"d1.rowsRead"});
}

TEST(WidgetContent, StorageAndItemsWithoutQuotaNeverBecomeRings) {
    // A missing and a zero quota are separate cases: neither yields a share to draw, even with 900
    // used.
    UsageItem noQuota = item(UsageService::workers, "requests", 0.9);
    noQuota.quota.reset();
    UsageItem zeroQuota = item(UsageService::d1, "rowsRead", 0.9);
    zeroQuota.quota = 0;
    // Two accounts make the name appear, which shows that an account without rings keeps its name,
    // freshness and link.
    WidgetContent content(
        data({item(UsageService::kv, "storage", 0.99), noQuota, zeroQuota}, UsageService::allCases(), 2), 3,
        "tolvik", now);
    EXPECT_TRUE(content.usage.rings.empty());
    EXPECT_EQ(content.usage.accountName, "Main");
    EXPECT_EQ(content.usage.freshness, WidgetFreshness::current);
    EXPECT_TRUE(content.usage.link);
}

TEST(WidgetContent, LevelsColourTheRingsButBilledItemsStayNormal) {
    // The bounds 0.8 and 1.0 are inclusive, so 800 of 1000 warns and 1000 of 1000 is exceeded. A
    // billed item stays normal even at 1500 of 1000.
    struct Case {
        double fraction;
        bool billed;
        UsageItem::Level level;
    };
    for (const Case& c :
         {Case{0.79, false, UsageItem::Level::normal}, Case{0.8, false, UsageItem::Level::warning},
          Case{1.0, false, UsageItem::Level::exceeded}, Case{1.5, true, UsageItem::Level::normal}}) {
        WidgetContent content(data({item(UsageService::workers, "requests", c.fraction, c.billed)}), 1,
                              "tolvik", now);
        ASSERT_EQ(content.usage.rings.size(), 1u);
        EXPECT_EQ(content.usage.rings[0].level, c.level) << c.fraction;
    }
}

TEST(WidgetContent, FreshnessFollowsFetchAgeAndReauthorization) {
    // The age limit is inclusive: 1800 s is current and half a second more is stale. A fetch time
    // in the future counts as current, and a needed re-authorization outranks a fetch made at this
    // very moment.
    struct Case {
        const char* name;
        std::optional<Date> fetchedAt;
        bool needsReauthorization;
        WidgetFreshness freshness;
    };
    const Case cases[] = {
        {"exactly 1800 s old", now - 1800, false, WidgetFreshness::current},
        {"just older", now - 1800.5, false, WidgetFreshness::stale},
        {"never fetched", std::nullopt, false, WidgetFreshness::stale},
        {"fetched after now", now + 60, false, WidgetFreshness::current},
        {"fresh but needs re-authorization", now, true, WidgetFreshness::needsReauthorization},
    };
    for (const Case& c : cases) {
        WidgetData snapshot = data({}, UsageService::allCases(), 1, c.fetchedAt);
        snapshot.account->needsReauthorization = c.needsReauthorization;
        WidgetContent content(snapshot, 1, "tolvik", now);
        EXPECT_EQ(content.usage.freshness, c.freshness) << c.name;
        EXPECT_EQ(content.usage.fetchedAt, c.fetchedAt) << c.name;
    }
}

TEST(WidgetContent, AccountNameOnlyWithTwoOrMoreAccounts) {
    EXPECT_FALSE(WidgetContent(data({}, UsageService::allCases(), 1), 1, "tolvik", now).usage.accountName);
    EXPECT_EQ(WidgetContent(data({}, UsageService::allCases(), 2), 1, "tolvik", now).usage.accountName,
              "Main");
}

TEST(WidgetContent, LinkOpensTheAccountsUsage) {
    WidgetContent content(data({}), 1, "tolvik", now);
    ASSERT_TRUE(content.usage.link);
    EXPECT_EQ(content.usage.link->string(), "tolvik://usage?account=" + accountID);

    // An id that a query would split is encoded and reads back whole.
    WidgetData odd = data({});
    // Unencoded, the & would end the account value after "a" and the rest would be read as a
    // second parameter. Parsing the link back shows that encoding and decoding agree.
    odd.account->id = "a&b=c d";
    auto link = WidgetContent(odd, 1, "tolvik", now).usage.link;
    ASSERT_TRUE(link);
    auto parsed = AppLink::parse(*link, "tolvik");
    ASSERT_TRUE(parsed && parsed->usage());
    EXPECT_EQ(parsed->usage()->accountID, "a&b=c d");

    // A scheme that cannot start a URL gives no link, and nothing else changes.
    WidgetContent bad(data({item(UsageService::kv, "reads", 0.5)}), 1, "1 bad", now);
    // A URL scheme has to begin with a letter and cannot contain a space; this one breaks both
    // rules.
    EXPECT_FALSE(bad.usage.link);
    EXPECT_EQ(bad.usage.rings.size(), 1u);
}

}  // namespace
}  // namespace tolvik
