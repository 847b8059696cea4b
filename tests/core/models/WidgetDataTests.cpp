/*
 * Checks which changes to a WidgetData count as visible and how the value survives JSON. Equality
 * and hashing take the fetch time into account, while differsVisibly leaves it out and tolerates
 * small usage movements. The JSON tests write values, read them back with decodeValue and compare.
 * They then damage a valid document one part at a time and expect a DecodingError that carries the
 * path of the bad part.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Usage/WidgetData.h"
#include "support/Fixtures.h"

namespace tolvik {
namespace {

const BillingPeriod jan15{BillingPeriod::Kind::daily, Date::fromUTC(2026, 1, 15), Date::fromUTC(2026, 1, 16)};

// With a quota of 1000, ten units are one percentage point, so 105 used is 10.5 %.
UsageItem kv(std::string metric, double used) {
    return UsageItem{UsageService::kv, std::move(metric), used, 1000.0, false, UsageUnit::count, jan15, {}};
}

const std::vector<UsageService> defaultOrder = UsageService::allCases();

WidgetData snapshot(std::vector<UsageItem> usage,
                    std::optional<Date> fetchedAt = Date::fromUTC(2026, 1, 15, 10)) {
    return WidgetData{WidgetData::Account{"9f2c4e1ab07d43c6a1e5f0d28b3c7e41", "Example Studio", false,
                                          std::move(usage), fetchedAt},
                      2, defaultOrder};
}

TEST(WidgetData, ANewFetchTimeAloneIsUnequalButNotVisible) {
    auto earlier = snapshot({kv("reads", 500)}, Date::fromUTC(2026, 1, 15, 10));
    auto newer = snapshot({kv("reads", 500)}, Date::fromUTC(2026, 1, 15, 10, 5));
    EXPECT_NE(newer, earlier);
    EXPECT_FALSE(newer.differsVisibly(earlier));
    EXPECT_NE(snapshot({kv("reads", 500)}, std::nullopt), earlier);
    // Unequal values may in general share a hash; this check pins down that the fetch time enters
    // it.
    EXPECT_NE(std::hash<WidgetData>{}(newer), std::hash<WidgetData>{}(earlier));
    // The repeated earlier snapshot is a duplicate, so three entries leave two.
    std::unordered_set<WidgetData> set{earlier, newer, earlier};
    EXPECT_EQ(set.size(), 2u);
}

TEST(WidgetData, DiffersVisiblyWhenSomethingDrawnChanges) {
    auto base = snapshot({kv("reads", 500), kv("writes", 100)});
    // Each change is applied to a copy, so base stays the same for every case.
    auto changed = [&](std::function<void(WidgetData&)> change) {
        auto copy = base;
        change(copy);
        return copy;
    };
    auto reordered = defaultOrder;
    std::swap(reordered[0], reordered[1]);
    struct Case {
        const char* name;
        WidgetData newer;
        WidgetData earlier;
        bool visible;
    };
    // Usage shows once it moves a full point or crosses a level. Base has writes at 100 of 1000,
    // so 105 is half a point and invisible, while 110 is visible. From 795 to 800 is also half a
    // point, but it reaches the warning level at 80 % and so counts. Losing the fetch time
    // altogether stays invisible.
    const Case cases[] = {
        {"same", base, base, false},
        {"monitored account count", changed([](auto& d) { d.monitoredAccountCount = 3; }), base, true},
        {"service order", changed([&](auto& d) { d.serviceOrder = reordered; }), base, true},
        {"account went away", changed([](auto& d) { d.account.reset(); }), base, true},
        {"account appeared", base, changed([](auto& d) { d.account.reset(); }), true},
        {"neither has an account", changed([](auto& d) { d.account.reset(); }),
         changed([](auto& d) { d.account.reset(); }), false},
        {"another account", changed([](auto& d) { d.account->id = "0d4a"; }), base, true},
        {"renamed account", changed([](auto& d) { d.account->name = "Example Labs"; }), base, true},
        {"needs re-authorization", changed([](auto& d) { d.account->needsReauthorization = true; }), base,
         true},
        {"one item fewer", changed([](auto& d) { d.account->usage.pop_back(); }), base, true},
        {"same items in another order",
         changed([](auto& d) { std::swap(d.account->usage[0], d.account->usage[1]); }), base, true},
        {"second item moved half a point", changed([](auto& d) { d.account->usage[1].used = 105; }), base,
         false},
        {"second item moved a full point", changed([](auto& d) { d.account->usage[1].used = 110; }), base,
         true},
        {"second item crossed 80 %", snapshot({kv("reads", 500), kv("writes", 800)}),
         snapshot({kv("reads", 500), kv("writes", 795)}), true},
        {"refetched with the same numbers",
         changed([](auto& d) { d.account->usageFetchedAt = std::nullopt; }), base, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.newer.differsVisibly(c.earlier), c.visible) << c.name;
    }
}

TEST(WidgetDataJson, ReadsTheFileTheApplicationWrites) {
    auto data = decodeValue<WidgetData>(testing::fixtureJson("usage/widget-data.json"));
    EXPECT_EQ(data.monitoredAccountCount, 3);
    EXPECT_EQ(data.serviceOrder.front(), UsageService::kv);
    ASSERT_TRUE(data.account.has_value());
    EXPECT_EQ(data.account->name, "Example Studio");
    // The fraction of a second has to survive decoding, not just whole seconds.
    EXPECT_EQ(data.account->usageFetchedAt, Date::fromUTC(2026, 1, 15, 10, 42, 17.25));
    ASSERT_EQ(data.account->usage.size(), 3u);
    EXPECT_EQ(data.account->usage[0].level(), UsageItem::Level::warning);
    EXPECT_EQ(data.account->usage[2].overageUnitPrice, 4.5e-6);

    // Going through text, and not just through a Json value, also covers how numbers and dates are
    // printed and parsed.
    EXPECT_EQ(decodeValue<WidgetData>(Json::parse(Json(data).dump())), data);
}

TEST(WidgetDataJson, AbsentAccountAndFetchTimeAreLeftOutAndReadBack) {
    WidgetData empty{std::nullopt, 0, defaultOrder};
    Json written = empty;
    EXPECT_FALSE(written.contains("account"));
    EXPECT_EQ(written["monitoredAccountCount"], 0);
    // The JSON numbers 0 and 0.0 compare equal, so the type is checked as well.
    EXPECT_TRUE(written["monitoredAccountCount"].is_number_integer());
    EXPECT_EQ(decodeValue<WidgetData>(written), empty);

    // An explicit null account reads the same as a missing one.
    auto nullAccount = written;
    nullAccount["account"] = nullptr;
    EXPECT_EQ(decodeValue<WidgetData>(nullAccount), empty);

    auto neverFetched = snapshot({}, std::nullopt);
    Json account = Json(neverFetched)["account"];
    EXPECT_FALSE(account.contains("usageFetchedAt"));
    // An empty usage list is still written, because an account without that key is refused on
    // reading.
    EXPECT_EQ(account["usage"], Json::array());
    EXPECT_EQ(decodeValue<WidgetData>(Json(neverFetched)), neverFetched);

    // A date number of 0 is the reference date itself.
    auto atReference = snapshot({}, Date::fromUTC(2001, 1, 1));
    // Zero has to stay distinct from a missing fetch time, so presence is a matter of the optional
    // and not of the number.
    EXPECT_EQ(Json(atReference)["account"]["usageFetchedAt"], 0);
    EXPECT_EQ(decodeValue<WidgetData>(Json::parse(R"({"monitoredAccountCount":1,"serviceOrder":[],
        "account":{"id":"a","name":"b","needsReauthorization":true,"usage":[],"usageFetchedAt":0}})"))
                  .account->usageFetchedAt,
              Date{0});

    // A fetch time that is no number at all would be written as null.
    auto broken = snapshot({kv("reads", std::nan(""))}, Date{std::nan("")});
    // The JSON library prints a NaN as null, so both the used amount and the fetch time need
    // handling before they are written. The resulting text must also be readable again.
    std::string text;
    ASSERT_NO_THROW(text = Json(broken).dump());
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    EXPECT_NO_THROW((void)decodeValue<WidgetData>(Json::parse(text)));
}

TEST(WidgetDataJson, AnyBadPartMakesTheWholeFileUnreadable) {
    const auto valid = testing::fixtureJson("usage/widget-data.json");
    struct Case {
        const char* name;
        std::function<void(Json&)> breakIt;
        std::string path;
    };
    // Paths join members with dots and count array positions from zero, so serviceOrder[3] is the
    // fourth entry. A wrong type is refused, not converted: 2.5 is not rounded and "3" is not
    // parsed.
    const Case cases[] = {
        {"missing count", [](Json& j) { j.erase("monitoredAccountCount"); }, "monitoredAccountCount"},
        {"count not whole", [](Json& j) { j["monitoredAccountCount"] = 2.5; }, "monitoredAccountCount"},
        {"count as text", [](Json& j) { j["monitoredAccountCount"] = "3"; }, "monitoredAccountCount"},
        {"missing service order", [](Json& j) { j.erase("serviceOrder"); }, "serviceOrder"},
        {"unknown service in the order", [](Json& j) { j["serviceOrder"][3] = "queues"; }, "serviceOrder[3]"},
        {"account without name", [](Json& j) { j["account"].erase("name"); }, "account.name"},
        {"account without usage", [](Json& j) { j["account"].erase("usage"); }, "account.usage"},
        {"re-authorization flag as text", [](Json& j) { j["account"]["needsReauthorization"] = "no"; },
         "account.needsReauthorization"},
        {"broken usage item", [](Json& j) { j["account"]["usage"][1]["unit"] = Json::object(); },
         "account.usage[1].unit"},
        {"account not an object", [](Json& j) { j["account"] = "Example Studio"; }, "account"},
    };
    for (const auto& c : cases) {
        // A fresh copy per case keeps faults from adding up, so the reported path can belong to
        // one fault only.
        Json document = valid;
        c.breakIt(document);
        try {
            (void)decodeValue<WidgetData>(document);
            ADD_FAILURE() << c.name << ": read without error";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.path, c.path) << c.name << ": " << error.what();
        }
    }
    // Extra keys are ignored both at the top level and inside the account, and they leave the
    // decoded value unchanged.
    auto unknownKeys = valid;
    unknownKeys["theme"] = "dark";
    unknownKeys["account"]["avatar"] = "x";
    EXPECT_EQ(decodeValue<WidgetData>(unknownKeys), decodeValue<WidgetData>(valid));
}

}  // namespace
}  // namespace tolvik
