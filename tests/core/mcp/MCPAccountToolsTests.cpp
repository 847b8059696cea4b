/*
 * Checks what the MCP tools for accounts and usage answer, both as text and as structured JSON.
 * Users, accounts, usage, hidden settings and read errors are seeded straight into the engine
 * behind a fixture, and a tool is then called by name, so the seeding has to be complete before
 * the call. The tests go from settling which account is meant, through listing accounts and
 * reading usage with filters, to usage alerts. Many expectations compare whole strings, so the
 * wording and the order of lines are part of what is fixed here.
 */
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/Support/Text.h"
#include "core/mcp/MCPTestSupport.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/UsageItemSeeds.h"

namespace tolvik::testing {
namespace {

// Shared by the seeds and the expected strings, where it appears as 2026-01-15T10:30:00Z. Changing
// it means changing those literals too.
const Date fetched = Date::fromUTC(2026, 1, 15, 10, 30);

// Two users (u2 needs re-authorization) and three accounts: a1 of u1, a2 of
// u2 only, a3 of u2 and also reachable by u1. a1 is current.
struct AccountsFixture : MCPFixture {
    // The users differ on purpose: u1 is shown by email, while u2 has none and is shown by id. a2
    // depends on u2 alone and so needs re-authorization, whereas a3 doesn't, because u1 still
    // reaches it.
    AccountsFixture() {
        seedUser(*this, "u1", {.email = "ana@example.com"});
        seedUser(*this, "u2", {.noEmail = true, .status = User::Status::needsReauthorization});
        seedAccount(*this, Account{"a1", "Acme", "u1", {}});
        seedAccount(*this, Account{"a2", "Side", "u2", {}});
        seedAccount(*this, Account{"a3", "Shared", "u2", {"u1"}});
        seedCurrentAccount(*this, "a1");
    }

    // Sets both properties on every call, so an empty set clears what was hidden before. The
    // usages are named by "service.metric" ids in the engine's own spelling, such as
    // durableObjects.rowsRead.
    void hide(std::set<UsageService> services, std::set<std::string> usages) {
        seed(engine).assign<EngineProperty::hiddenServices>(std::move(services));
        seed(engine).assign<EngineProperty::hiddenUsages>(std::move(usages));
    }
    // Replaces the errors of this one account and leaves those of other accounts alone. The
    // account needs no stored usage for this.
    void failUsage(const std::string& account, std::map<UsageService, CloudflareError> errors) {
        seed(engine).mutate<EngineProperty::usageErrorsByAccount>(
            [&](auto& byAccount) { byAccount[account] = std::move(errors); });
    }
};

// list_workers serves as the probe here, because its first line names the account that was settled
// on.
TEST(MCPAccountResolution, AccountArgumentOrTheCurrentAccount) {
    struct Case {
        const char* name;
        Json arguments;
        std::optional<std::string> current;
        // Also decides whether an error is expected: the messages begin with "Tolvik" and the
        // summaries with an account name. A seeded account whose name began that way would break
        // the check below.
        std::string outcome;  // the account's first summary line, or the error
    };
    const std::string notMonitored = ". Accounts Tolvik monitors: a1 (Acme), a2 (Side), a3 (Shared).";
    // Only a string selects an account. A number or null is treated as if the argument were left
    // out, so 2 with a3 current gives a3. A string that matches nothing is an error and never
    // falls back to the current account, and the match is case-sensitive.
    const std::vector<Case> cases{
        {"given", {{"account_id", "a2"}}, "a1", "Side (a2): 0 Workers"},
        {"omitted", Json::object(), "a1", "Acme (a1): 0 Workers"},
        {"not a string", {{"account_id", 2}}, "a3", "Shared (a3): 0 Workers"},
        {"null", {{"account_id", nullptr}}, "a1", "Acme (a1): 0 Workers"},
        {"unknown", {{"account_id", "a9"}}, "a1", "Tolvik doesn't monitor an Account \"a9\"" + notMonitored},
        {"matched exactly",
         {{"account_id", "A1"}},
         "a1",
         "Tolvik doesn't monitor an Account \"A1\"" + notMonitored},
        {"all is no account here",
         {{"account_id", "all"}},
         "a1",
         "Tolvik doesn't monitor an Account \"all\"" + notMonitored},
        {"no current account", Json::object(), std::nullopt,
         "Tolvik doesn't monitor any Account yet; sign in to Cloudflare in Tolvik first."},
        {"current account gone", Json::object(), "a7",
         "Tolvik doesn't monitor any Account yet; sign in to Cloudflare in Tolvik first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountsFixture f;
        // Overrides the a1 set by the fixture, including with no account or an id that isn't
        // monitored.
        seedCurrentAccount(f, c.current);
        // The raw result is used because the same loop covers successes and errors.
        Json result = f.callTool("list_workers", c.arguments);
        EXPECT_EQ(result["content"][0]["text"], c.outcome);
        // A missing isError counts as false, so a successful result may leave the key out.
        EXPECT_EQ(result.value("isError", false), c.outcome.starts_with("Tolvik"));
    }
}

// With nothing to list, the second sentence says there are no accounts instead of ending in an
// empty list.
TEST(MCPAccountResolution, WithoutAccountsTheListSaysSo) {
    MCPFixture f;
    EXPECT_EQ(f.toolError("list_workers", {{"account_id", "a1"}}),
              "Tolvik doesn't monitor an Account \"a1\". Tolvik doesn't monitor any Account yet.");
}

TEST(MCPListAccounts, OwnersPlansAndReauthorization) {
    AccountsFixture f;
    // u9 is never seeded, so the owner can only be shown by id.
    seedAccount(f, Account{"a4", "Orphan", "u9", {}});
    // A chosen plan is reported with the source "chosen"; the accounts without one show "assumed".
    // Only a2 gets one, so both sources appear in the same answer.
    seed(f.engine).assign<EngineProperty::chosenPlans>(
        std::map<std::string, WorkersPlan>{{"a2", WorkersPlan::paid}});
    seedUsage(f, "a1", usageOf({}, fetched));

    auto [text, value] = f.answer("list_accounts");
    EXPECT_EQ(text,
              "a1 Acme (ana@example.com), current, Workers free plan (assumed)\n"
              "a2 Side (u2), Workers paid plan (chosen), needs re-authorization in Tolvik\n"
              "a3 Shared (u2), Workers free plan (assumed)\n"
              "a4 Orphan (u9), Workers free plan (assumed)");
    ASSERT_EQ(value["accounts"].size(), 4u);
    // The first entry is compared as a whole, which also catches an added or renamed field. The
    // other entries are checked only where they differ from it.
    EXPECT_EQ(value["accounts"][0], (Json{{"id", "a1"},
                                          {"name", "Acme"},
                                          {"user", "ana@example.com"},
                                          {"is_current", true},
                                          {"workers_plan", "free"},
                                          {"plan_source", "assumed"},
                                          {"needs_reauthorization", false},
                                          {"usage_fetched_at", "2026-01-15T10:30:00Z"}}));
    EXPECT_EQ(value["accounts"][1]["needs_reauthorization"], true);
    EXPECT_EQ(value["accounts"][1]["plan_source"], "chosen");
    EXPECT_EQ(value["accounts"][1]["usage_fetched_at"], nullptr);
    EXPECT_EQ(value["accounts"][2]["needs_reauthorization"], false) << "u1 still reaches a3";
    EXPECT_EQ(value["accounts"][3]["needs_reauthorization"], false) << "an owner nobody knows";
}

TEST(MCPListAccounts, NoAccounts) {
    MCPFixture f;
    // Null arguments are accepted in place of an empty object.
    auto [text, value] = f.answer("list_accounts", nullptr);
    EXPECT_EQ(text, "Tolvik doesn't monitor any Account yet.");
    EXPECT_EQ(value, (Json{{"accounts", Json::array()}}));
}

TEST(MCPGetUsage, OneAccountWithItemsErrorsAndHiddenUsage) {
    AccountsFixture f;
    // Stored with kv before workers, while the answer has to list workers first.
    seedUsage(f, "a1",
              usageOf({usageItem(UsageService::kv, "writes", 520, 1000.0),
                       usageItem(UsageService::kv, "lists", 3, 1000.0),
                       usageItem(UsageService::workers, "requests", 90, 100.0),
                       usageItem(UsageService::stream, "minutesDelivered", 1, 1000.0)},
                      fetched));
    // kv.lists is hidden itself; stream.storage only through its hidden service.
    f.hide({UsageService::stream, UsageService::browserRun},
           {"kv.lists", "stream.storage", "durableObjects.rowsRead"});
    // Three kinds of error on three services. The answer reduces them to short codes, so the
    // transport error becomes "failed" and its "offline" detail doesn't appear. They are reported
    // in service order, workers, r2, d1, and not in the order given here.
    f.failUsage("a1", {{UsageService::r2, CloudflareError::rateLimited()},
                       {UsageService::workers, CloudflareError::unauthorized()},
                       {UsageService::d1, CloudflareError::transport("offline")}});

    auto [text, value] = f.answer("get_usage");
    // The account line comes first, then the items, the read errors and last what is hidden. Of
    // the three hidden usages only two are named, since stream already covers stream.storage.
    // Services are spelled in snake case here, so the stored durableObjects.rowsRead is shown as
    // durable_objects.rowsRead.
    EXPECT_EQ(text,
              "Acme (a1), Workers free plan (assumed), fetched 2026-01-15T10:30:00Z\n"
              "workers.requests 90 / 100 (90%), resets 2026-02-01T00:00:00Z\n"
              "kv.writes 520 / 1000 (52%), resets 2026-02-01T00:00:00Z\n"
              "workers couldn't be read (unauthorized); showing the last known values\n"
              "r2 couldn't be read (rate_limited); showing the last known values\n"
              "d1 couldn't be read (failed); showing the last known values\n"
              "Hidden in Tolvik, so not read: browser_run, stream, kv.lists, durable_objects.rowsRead");
    ASSERT_EQ(value["accounts"].size(), 1u);
    const Json& entry = value["accounts"][0];
    EXPECT_EQ(entry["account_id"], "a1");
    EXPECT_EQ(entry["account_name"], "Acme");
    EXPECT_EQ(entry["status"], "fetched");
    EXPECT_EQ(entry["fetched_at"], "2026-01-15T10:30:00Z");
    // Two of the four stored items are left out as hidden. workers.requests stays although workers
    // failed to read, because a failed read keeps the last known values.
    EXPECT_EQ(entry["items"].size(), 2u);
    EXPECT_EQ(entry["hidden"], (Json{{"services", {"browser_run", "stream"}},
                                     {"usages", {"kv.lists", "durable_objects.rowsRead"}}}));
    EXPECT_EQ(entry["errors"], (Json{{"workers", "unauthorized"}, {"r2", "rate_limited"}, {"d1", "failed"}}));
}

// The filter applies to the items alone. The hidden usage and the read error both belong to
// workers, so they would vanish from the kv answers if they were filtered as well.
TEST(MCPGetUsage, FilterNarrowsItemsOnly) {
    AccountsFixture f;
    seedUsage(f, "a1",
              usageOf({usageItem(UsageService::kv, "writes", 520, 1000.0),
                       usageItem(UsageService::kv, "reads", 10, 1000.0),
                       usageItem(UsageService::workers, "requests", 90, 100.0)},
                      fetched));
    f.hide({}, {"workers.cpuTime"});
    f.failUsage("a1", {{UsageService::workers, CloudflareError::api(500)}});

    struct Case {
        Json arguments;
        std::vector<std::string> ids;
    };
    // A metric that isn't a string is ignored, so 7 gives the same items as the service alone. A
    // valid service without stored items gives an empty list and no error. kv.reads comes before
    // kv.writes although it was stored after it.
    const std::vector<Case> cases{
        {{{"service", "kv"}}, {"kv.reads", "kv.writes"}},
        {{{"service", "kv"}, {"metric", "writes"}}, {"kv.writes"}},
        {{{"service", "kv"}, {"metric", 7}}, {"kv.reads", "kv.writes"}},
        {{{"service", "d1"}}, {}},
        {Json::object(), {"workers.requests", "kv.reads", "kv.writes"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        auto [text, value] = f.answer("get_usage", c.arguments);
        const Json& entry = value["accounts"][0];
        std::vector<std::string> ids;
        for (const auto& item : entry["items"]) ids.push_back(item["id"]);
        EXPECT_EQ(ids, c.ids);
        // The same for every case, whatever the filter asked for.
        EXPECT_EQ(entry["hidden"]["usages"], Json::array({"workers.cpuTime"}));
        EXPECT_EQ(entry["errors"], (Json{{"workers", "failed"}}));
    }
}

TEST(MCPGetUsage, FilterErrors) {
    struct Case {
        Json arguments;
        std::string message;
    };
    // Names are matched exactly, so "KV" and "Writes" are refused. Services are expected in snake
    // case while metrics keep their camel case, as in durable_objects with rowsRead. When both are
    // given, the service is checked before the metric: "KV" with "writes" is reported as an
    // unknown service.
    const std::vector<Case> cases{
        {{{"metric", "writes"}}, R"(metric needs service, e.g. {"service": "kv", "metric": "writes"}.)"},
        {{{"service", "durableObjects"}},
         "There's no service \"durableObjects\". Services: workers, r2, d1, kv, durable_objects, "
         "browser_run, "
         "stream."},
        {{{"service", "KV"}, {"metric", "writes"}},
         "There's no service \"KV\". Services: workers, r2, d1, kv, durable_objects, browser_run, stream."},
        {{{"service", "kv"}, {"metric", "Writes"}},
         "kv has no metric \"Writes\". Its metrics: reads, writes, deletes, lists, storage."},
        {{{"service", "durable_objects"}, {"metric", "x"}},
         "durable_objects has no metric \"x\". Its metrics: requests, duration, rowsRead, rowsWritten, "
         "storage."},
        // The account is settled first.
        {{{"account_id", "a9"}, {"service", "nope"}},
         "Tolvik doesn't monitor an Account \"a9\". Accounts Tolvik monitors: a1 (Acme), a2 (Side), a3 "
         "(Shared)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        AccountsFixture f;
        EXPECT_EQ(f.toolError("get_usage", c.arguments), c.message);
    }
}

// An account counts as not fetched when it has no stored usage, like a2, and also when its stored
// usage has no fetch time, like a3.
TEST(MCPGetUsage, AllAccountsIncludingOnesNeverFetched) {
    AccountsFixture f;
    seedUsage(f, "a1", usageOf({usageItem(UsageService::kv, "writes", 520, 1000.0)}, fetched));
    // The plan is still taken from this entry: a3 shows the paid plan, while a2 without an entry
    // shows the free one.
    seedUsage(f, "a3", usageOf({}, std::nullopt, WorkersPlan::paid));
    f.failUsage("a2", {{UsageService::kv, CloudflareError::analyticsRateLimited()}});
    // With both sets empty the text has no line about hidden usage.
    f.hide({}, {});

    auto [text, value] = f.answer("get_usage", {{"account_id", "all"}});
    EXPECT_EQ(text,
              "Acme (a1), Workers free plan (assumed), fetched 2026-01-15T10:30:00Z\n"
              "kv.writes 520 / 1000 (52%), resets 2026-02-01T00:00:00Z\n"
              "Side (a2), Workers free plan (assumed), Usage not fetched yet\n"
              "kv couldn't be read (rate_limited); showing the last known values\n"
              "Shared (a3), Workers paid plan (assumed), Usage not fetched yet");
    ASSERT_EQ(value["accounts"].size(), 3u);
    for (int i : {1, 2}) {
        EXPECT_EQ(value["accounts"][i]["status"], "not_fetched");
        EXPECT_EQ(value["accounts"][i]["fetched_at"], nullptr);
        EXPECT_EQ(value["accounts"][i]["items"], Json::array());
    }
    // The error is reported although a2 has no usage stored, so a failed first read stays visible.
    EXPECT_EQ(value["accounts"][1]["errors"], (Json{{"kv", "rate_limited"}}));
}

// Asking for all accounts when there are none is a valid request with an empty answer, unlike
// naming one account, which is an error.
TEST(MCPGetUsage, AllWithoutAccounts) {
    MCPFixture f;
    auto [text, value] = f.answer("get_usage", {{"account_id", "all"}});
    EXPECT_EQ(text, "");
    EXPECT_EQ(value, (Json{{"accounts", Json::array()}}));
}

TEST(MCPGetUsageAlerts, ThresholdsAndWhatNeverAlerts) {
    struct Case {
        const char* name;
        UsageItem item;
        // Empty means that the item must raise no alert.
        std::optional<std::string> level;
    };
    // Both limits are inclusive: 800 of 1000 is already a warning and 1000 of 1000 is exceeded,
    // while 799.99 raises nothing. The remaining cases use a billion, so it is the missing or zero
    // quota, the billing or the hiding that keeps them quiet and not a low value.
    const std::vector<Case> cases{
        {"just under 80 %", usageItem(UsageService::kv, "writes", 799.99, 1000.0), std::nullopt},
        {"exactly 80 %", usageItem(UsageService::kv, "writes", 800, 1000.0), "warning"},
        {"just under 100 %", usageItem(UsageService::kv, "writes", 999.99, 1000.0), "warning"},
        {"exactly 100 %", usageItem(UsageService::kv, "writes", 1000, 1000.0), "exceeded"},
        {"no quota", usageItem(UsageService::kv, "writes", 1e9, std::nullopt), std::nullopt},
        {"quota 0", usageItem(UsageService::kv, "writes", 1e9, 0.0), std::nullopt},
        {"billed beyond the quota", usageItem(UsageService::kv, "writes", 1e9, 1000.0, true), std::nullopt},
        {"hidden usage", usageItem(UsageService::kv, "lists", 1e9, 1000.0), std::nullopt},
        {"hidden service", usageItem(UsageService::stream, "minutesDelivered", 1e9, 1000.0), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountsFixture f;
        // Hidden in every case, so the visible kv.writes cases also show that hiding kv.lists
        // doesn't silence the rest of kv.
        f.hide({UsageService::stream}, {"kv.lists"});
        seedUsage(f, "a1", usageOf({c.item}, fetched));
        auto [text, value] = f.answer("get_usage_alerts");
        if (!c.level) {
            EXPECT_EQ(text, "No Usage is near its Quota.");
            EXPECT_EQ(value, (Json{{"alerts", Json::array()}}));
            continue;
        }
        ASSERT_EQ(value["alerts"].size(), 1u);
        // An alert is the item's usual JSON with the account's id and name added, so building the
        // expectation from the endpoint's own function ties the two shapes together. The level is
        // checked separately below against a literal.
        Json expected = Json::parse(MCPEndpoint::usageItemValue(c.item));
        expected["account_id"] = "a1";
        expected["account_name"] = "Acme";
        EXPECT_EQ(value["alerts"][0], expected);
        EXPECT_EQ(value["alerts"][0]["level"], *c.level);
        EXPECT_EQ(text, "Acme (a1): " + MCPEndpoint::usageLine(c.item));
    }
}

TEST(MCPGetUsageAlerts, MostSevereFirstThenFractionThenAccountAndItemOrder) {
    AccountsFixture f;
    f.engine->setMutedAccount(true, "a2");  // muted accounts still alert here
    // Each account's items are stored with the less severe ones first, and the highest fraction
    // belongs to a2, so neither account order nor stored order alone gives the expected result.
    seedUsage(f, "a1",
              usageOf({usageItem(UsageService::kv, "reads", 850, 1000.0),
                       usageItem(UsageService::kv, "writes", 900, 1000.0),
                       usageItem(UsageService::kv, "deletes", 1100, 1000.0)},
                      fetched));
    seedUsage(f, "a2",
              usageOf({usageItem(UsageService::d1, "rowsRead", 900, 1000.0),
                       usageItem(UsageService::d1, "rowsWritten", 2000, 1000.0)},
                      fetched));
    seedUsage(f, "a3", usageOf({usageItem(UsageService::r2, "classA", 1100, 1000.0)}, fetched));

    auto [text, value] = f.answer("get_usage_alerts");
    std::vector<std::string> order;
    for (const auto& alert : value["alerts"])
        order.push_back(alert["account_id"].get<std::string>() + " " + alert["id"].get<std::string>());
    // Exceeded items come first, 200 % before the two at 110 %, then the warnings at 90 % and 85
    // %. Ties go by account order: a1 before a3 at 110 %, and a1 before a2 at 90 %.
    EXPECT_EQ(order, (std::vector<std::string>{"a2 d1.rowsWritten", "a1 kv.deletes", "a3 r2.classA",
                                               "a1 kv.writes", "a2 d1.rowsRead", "a1 kv.reads"}));
    // One line of text for each alert, in the same order as the JSON as far as the first line
    // shows.
    EXPECT_EQ(split(text, '\n').size(), 6u);
    EXPECT_TRUE(text.starts_with("Side (a2): d1.rowsWritten 2000 / 1000 (200%), resets ")) << text;
}

}  // namespace
}  // namespace tolvik::testing
