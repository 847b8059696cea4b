/*
 * Compares the MCP endpoint's two shortcuts, quickAnswer and quickRefusal, with the full answer of
 * `handle`. The comparing tests send one request down both ways, turn the shared-body result into
 * a plain HTTPResponse and expect the same status, headers and body. The fixture publishes once,
 * at construction, and later changes of tokens, switches, Workers or current account must show in
 * the next quick answer without publishing again. tools/list is quick from the start; list_workers
 * only once `handle` has answered it since the last change. Uses are recorded through the
 * executor, so a test runs or advances it before it reads lastUsed.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/buildlog/BuildLogTestSupport.h"
#include "core/mcp/MCPTestSupport.h"
#include "support/EngineSeeds.h"

namespace tolvik::testing {
namespace {

// The two bodies carry ids of different JSON types, a number and a string, and the answer to each
// has to give its id back in the same form.
const std::string toolsList = R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})";
const std::string listWorkers =
    R"({"jsonrpc":"2.0","id":"w","method":"tools/call","params":{"name":"list_workers","arguments":{}}})";

// An endpoint that publishes for quick answers, over one account with two
// Workers.
struct QuickFixture : MCPFixture {
    // Account a2 is seeded so that an answer for the wrong account can be told apart: its one
    // Worker has a name that a1 does not have. Nothing has gone through `handle` when the
    // constructor ends, so no list_workers answer is kept yet.
    QuickFixture() {
        seedUser(*this, "u1");
        seedAccount(*this, Account{"a1", "Acme", "u1", {}});
        seedAccount(*this, Account{"a2", "Other", "u1", {}});
        seedCurrentAccount(*this, "a1");
        seedWorkers(*this, "a1", {makeWorker("a1", "api", {}), makeWorker("a1", "site", {})});
        seedWorkers(*this, "a2", {makeWorker("a2", "elsewhere", {})});
        endpoint.publishForQuickAnswers(executor);
    }

    // Starts from the fixture's valid request and applies the changes to its headers: an empty
    // value removes the header, any other value sets it. A header with an empty value therefore
    // cannot be sent this way. Names are used as spelled, so `accept` is added beside `Accept` and
    // does not replace it, which the cases with two spellings rely on.
    HTTPRequest requestWith(std::string body, std::map<std::string, std::string> changes,
                            std::string method = "POST", std::string target = "/mcp") const {
        HTTPRequest made = request(std::move(body), std::move(target));
        made.method = std::move(method);
        for (auto& [name, value] : changes) {
            if (value.empty()) {
                made.headers.erase(name);
            } else {
                made.headers[name] = value;
            }
        }
        return made;
    }
};

// The quick answer as the handler's answer would look: status, headers, body.
HTTPResponse asResponse(const SharedBodyResponse& quick) {
    // Both pointers may be null: without headers the answer has an empty table, and without a
    // shared part the body is just `before` followed by `after`. The order of the three pieces
    // matters, as the body is compared as one string.
    return HTTPResponse(quick.statusCode, quick.headers ? *quick.headers : HTTPHeaders(),
                        quick.before + (quick.shared ? *quick.shared : std::string()) + quick.after);
}

// Whatever the request, a quick answer is the very answer `handle` gives, and
// a request it cannot answer from what was published is left to `handle`.
TEST(MCPQuickAnswer, IsTheEndpointsOwnAnswerOrNone) {
    struct Case {
        const char* name;
        std::string body;
        // Changes for requestWith, not the whole table: {} keeps the valid token and the other
        // headers of the fixture's request.
        std::map<std::string, std::string> headers;
        std::string method = "POST";
        std::string target = "/mcp";
        bool quick;
    };
    const std::string raycastBearer = "Bearer ";
    const std::vector<Case> cases{
        {"tools/list", toolsList, {}, "POST", "/mcp", true},
        {"tools/list with a query and any case of the scheme",
         toolsList,
         {{"Authorization", "bearer TOKEN"}},
         "post",
         "/mcp?x=1",
         true},
        {"list_workers without arguments", listWorkers, {}, "POST", "/mcp", true},
        {"list_workers with null arguments",
         R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_workers","arguments":null}})",
         {},
         "POST",
         "/mcp",
         true},
        {"list_workers with no arguments member",
         R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_workers"}})",
         {},
         "POST",
         "/mcp",
         true},
        {"list_workers with spaces in its empty arguments",
         R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{ "arguments" : { } , "name":"list_workers"}})",
         {},
         "POST",
         "/mcp",
         true},
        {"list_workers beside a params member of no meaning given twice",
         R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"list_workers","_meta":{},"_meta":{}}})",
         {},
         "POST",
         "/mcp",
         true},
        // Which name counts would depend on the reader: left to `handle`.
        {"list_workers named twice",
         R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"list_workers","name":"list_accounts"}})",
         {},
         "POST",
         "/mcp",
         false},
        {"a body the plain reader leaves",
         R"({"jsonrpc":"2.0","id":"café","method":"tools/list"})",
         {},
         "POST",
         "/mcp",
         false},
        {"list_workers of a named account",
         R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"list_workers","arguments":{"account_id":"a2"}}})",
         {},
         "POST",
         "/mcp",
         false},
        {"another tool",
         R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"list_accounts"}})",
         {},
         "POST",
         "/mcp",
         false},
        {"ping", R"({"jsonrpc":"2.0","id":6,"method":"ping"})", {}, "POST", "/mcp", false},
        {"a notification", R"({"jsonrpc":"2.0","method":"tools/list"})", {}, "POST", "/mcp", false},
        {"a wrong token", toolsList, {{"Authorization", "Bearer nope"}}, "POST", "/mcp", false},
        {"no token", toolsList, {{"Authorization", ""}}, "POST", "/mcp", false},
        {"another path", toolsList, {}, "POST", "/mcp2", false},
        {"GET", toolsList, {}, "GET", "/mcp", false},
        {"no JSON accepted", toolsList, {{"Accept", "text/event-stream"}}, "POST", "/mcp", false},
        {"another content type", toolsList, {{"Content-Type", "text/plain"}}, "POST", "/mcp", false},
        {"a foreign host", toolsList, {{"Host", "example.com:47823"}}, "POST", "/mcp", false},
        {"a foreign origin", toolsList, {{"Origin", "http://example.com"}}, "POST", "/mcp", false},
        {"an unknown protocol version",
         toolsList,
         {{"MCP-Protocol-Version", "1999-01-01"}},
         "POST",
         "/mcp",
         false},
        {"no JSON", "{", {}, "POST", "/mcp", false},
        // Which spelling counts would depend on the order: left to `handle`.
        {"a checked header in two spellings",
         toolsList,
         {{"accept", "application/json"}},
         "POST",
         "/mcp",
         false},
        {"another header in two spellings",
         toolsList,
         {{"X-Trace", "1"}, {"x-trace", "2"}},
         "POST",
         "/mcp",
         true},
        // No token counts: refused by quickRefusal and `handle` alike.
        {"the token in two spellings", toolsList, {{"authorization", "Bearer TOKEN"}}, "POST", "/mcp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case: a list_workers answer kept from an earlier case would
        // otherwise still be there for the later ones.
        QuickFixture f;
        auto headers = c.headers;
        // The table is built before any fixture has a token, so the ending TOKEN marks where it
        // goes. `bearer TOKEN` has 12 characters; the first 7, `bearer ` with its space, are kept
        // and the token is put after them, so the scheme keeps its spelling. `Bearer nope` has no
        // such ending and stays wrong.
        if (auto token = headers.find("Authorization");
            token != headers.end() && token->second.ends_with("TOKEN"))
            token->second = token->second.substr(0, token->second.size() - 5) + f.mcpToken();
        const auto made = f.requestWith(c.body, headers, c.method, c.target);
        // list_workers is known once `handle` has written it.
        const auto slow = f.send(made);
        const auto quick = f.endpoint.quickAnswer(made);
        // Has to be an ASSERT, because the quick answer is dereferenced below. Where none is
        // expected, its absence is all that is checked and the answer of `handle` is not looked
        // at.
        ASSERT_EQ(quick.has_value(), c.quick);
        if (!quick) continue;
        const auto fast = asResponse(*quick);
        EXPECT_EQ(fast.status, slow.status);
        EXPECT_EQ(fast.headers, slow.headers);
        EXPECT_EQ(fast.body, slow.body);
    }
}

TEST(MCPQuickAnswer, RaycastTokenCountsOnlyWhileRaycastIsOn) {
    QuickFixture f;
    // The header holds a copy of the token as it is now. After the token is regenerated below,
    // this request still carries the replaced one.
    auto made = f.requestWith(toolsList, {{"Authorization", "Bearer " + f.raycastToken()}});
    EXPECT_FALSE(f.endpoint.quickAnswer(made));
    f.engine->setRaycastEnabled(true);
    ASSERT_TRUE(f.endpoint.quickAnswer(made));
    EXPECT_EQ(asResponse(*f.endpoint.quickAnswer(made)).body, f.send(made).body);
    f.engine->setMCPEnabled(false);
    // This request is built after the switch and still gets the MCP token from the engine, so it
    // is the switch alone, not a changed token, that makes the quick answer fail.
    EXPECT_FALSE(f.endpoint.quickAnswer(f.request(toolsList)))
        << "the MCP token stops counting with its switch";
    f.engine->regenerateRaycastToken();
    EXPECT_FALSE(f.endpoint.quickAnswer(made)) << "a replaced token stops counting at once";
}

// Quick answers are made on the listener's thread while the main thread
// changes the tokens: a request that comes after the replacement or the switch
// is done is refused, not one of them is still let through by what was
// published before.
TEST(MCPQuickAnswer, TokenChangesHoldAtOnceForAnotherThread) {
    struct Case {
        const char* name;
        // Runs on the test's own thread while the listener thread keeps asking.
        std::function<void(QuickFixture&)> change;
    };
    const std::vector<Case> cases{
        {"token replaced", [](QuickFixture& f) { f.engine->regenerateMCPToken(); }},
        {"integration switched off", [](QuickFixture& f) { f.engine->setMCPEnabled(false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuickFixture f;
        // Built once, before the change, so it carries the old token throughout. The listener only
        // reads it, and no request has to be made from the engine while its tokens change.
        const auto made = f.request(toolsList);
        std::atomic<bool> changed{false};
        std::atomic<bool> stop{false};
        std::atomic<int> answeredBefore{0};
        std::atomic<int> askedAfter{0};
        std::atomic<int> answeredAfter{0};
        std::thread listener([&] {
            while (!stop.load()) {
                // Must be read before the question is asked. If it is true, the change was
                // complete before quickAnswer began, so an answer is a real failure. Read
                // afterwards, it could be true for an answer that was given before the change, and
                // the test would fail at random.
                const bool after = changed.load();
                const bool answered = f.endpoint.quickAnswer(made).has_value();
                // A question that overlaps the change also lands here. It may rightly go either
                // way, so it counts only if answered, and then as one from before.
                if (!after) {
                    if (answered) ++answeredBefore;
                    continue;
                }
                ++askedAfter;
                if (answered) ++answeredAfter;
            }
        });
        // Bounded, so that a listener that never answers fails rather than hangs.
        const auto waitFor = [](const std::atomic<int>& count, int wanted) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (count.load() < wanted && std::chrono::steady_clock::now() < end) std::this_thread::yield();
            // Counts once more after the loop, so that a target reached just at the deadline still
            // passes.
            return count.load() >= wanted;
        };
        // Waits until the listener has been answered 100 times, so that it is known to be running
        // and to hold a token that counts. Without this, no answers after the change would prove
        // nothing.
        const bool answeredAtFirst = waitFor(answeredBefore, 100);
        c.change(f);
        changed.store(true);
        // Asks for 1000 questions begun after the change, to give an answer from the old state
        // many chances to appear.
        const bool askedAgain = waitFor(askedAfter, 1000);
        // The results of both waits are kept and checked only after the join. A failed ASSERT here
        // would leave the function with the thread still joinable, which ends the whole process,
        // and the listener uses these locals by reference.
        stop.store(true);
        listener.join();
        EXPECT_TRUE(answeredAtFirst);
        EXPECT_TRUE(askedAgain);
        EXPECT_EQ(answeredAfter.load(), 0);
        // Runs what the answered requests left on the executor while the fixture is still there.
        f.executor.runUntilIdle();
    }
}

// The kept list_workers answer is the engine's current one: any change of the
// engine drops it, `handle` writes the new one, and only then is it quick
// again. A request's own record of use keeps it.
TEST(MCPQuickAnswer, KeptListWorkersAnswerFollowsTheEngine) {
    QuickFixture f;
    // The same request is used to the end, so whether it is quick depends on the engine's state
    // alone.
    const auto made = f.request(listWorkers);
    EXPECT_FALSE(f.endpoint.quickAnswer(made)) << "not written yet";
    const auto first = f.send(made);
    ASSERT_TRUE(f.endpoint.quickAnswer(made)) << "a request's own record of use keeps the answer";
    EXPECT_EQ(asResponse(*f.endpoint.quickAnswer(made)).body, first.body);

    struct Change {
        const char* name;
        std::function<void(QuickFixture&)> apply;
        std::string seen;  // in the new answer
    };
    // The changes are applied in turn to one fixture and add up, so their order matters: the last
    // one starts with a2 as the current account and with the third Worker already in a1.
    const std::vector<Change> changes{
        {"a Worker added",
         [](QuickFixture& f) {
             seedWorkers(
                 f, "a1",
                 {makeWorker("a1", "api", {}), makeWorker("a1", "site", {}), makeWorker("a1", "new", {})});
         },
         R"("name":"new")"},
        {"another current account", [](QuickFixture& f) { seedCurrentAccount(f, "a2"); },
         R"("name":"elsewhere")"},
        {"the account muted",
         [](QuickFixture& f) {
             // Going back to a1 changes the body by itself, so a different body would not prove
             // that the muting is seen. That is why `seen` looks for the muted member.
             seedCurrentAccount(f, "a1");
             f.engine->setMutedAccount(true, "a1");
         },
         R"("muted":true)"},
    };
    std::string previous = first.body;
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply(f);
        // Has to come before the send below, which writes the new answer and so makes the request
        // quick again.
        EXPECT_FALSE(f.endpoint.quickAnswer(made)) << "dropped at the change";
        const auto fresh = f.send(made);
        // Compared with the answer just before this change, not with the first one, so each step
        // must have had an effect of its own.
        EXPECT_NE(fresh.body, previous);
        EXPECT_NE(fresh.body.find(change.seen), std::string::npos) << fresh.body;
        ASSERT_TRUE(f.endpoint.quickAnswer(made));
        EXPECT_EQ(asResponse(*f.endpoint.quickAnswer(made)).body, fresh.body);
        previous = fresh.body;
    }
}

// A request for another path, or without a token that counts (several
// Authorization lines included), is refused from its header lines as sent
// with the very answer `handle` gives, recording no use; one whose token
// counts is left to the quick answer and to `handle`.
TEST(MCPQuickAnswer, RefusalIsTheEndpointsOwnOrNone) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> authorization;  // lines; TOKEN: the MCP token
        std::string target = "/mcp";
        bool refused;
        // Empty unless a row needs another engine state than the fixture's, which is MCP on and
        // Raycast off.
        std::function<void(QuickFixture&)> before = {};
    };
    const std::vector<Case> cases{
        {"the MCP token", {{"Authorization", "Bearer TOKEN"}}, "/mcp", false},
        {"the MCP token, the scheme in lower case", {{"authorization", "bearer  TOKEN "}}, "/mcp", false},
        {"no token", {}, "/mcp", true},
        {"a wrong token", {{"Authorization", "Bearer nope"}}, "/mcp", true},
        {"another scheme", {{"Authorization", "Basic TOKEN"}}, "/mcp", true},
        {"a scheme alone", {{"Authorization", "Bearer"}}, "/mcp", true},
        {"the MCP token once its integration is off",
         {{"Authorization", "Bearer TOKEN"}},
         "/mcp",
         true,
         [](QuickFixture& f) { f.engine->setMCPEnabled(false); }},
        {"the Raycast token while Raycast is off", {{"Authorization", "Bearer RAYCAST"}}, "/mcp", true},
        {"the Raycast token while Raycast is on",
         {{"Authorization", "Bearer RAYCAST"}},
         "/mcp",
         false,
         [](QuickFixture& f) { f.engine->setRaycastEnabled(true); }},
        {"another path, with the token", {{"Authorization", "Bearer TOKEN"}}, "/other", true},
        {"another path, without a token", {}, "/mcp/", true},
        // Several Authorization lines: no token counts, whichever spelling
        // would sort or come first.
        {"the token in two spellings",
         {{"Authorization", "Bearer TOKEN"}, {"authorization", "Bearer nope"}},
         "/mcp",
         true},
        {"the token in the second of two spellings",
         {{"Authorization", "Bearer nope"}, {"authorization", "Bearer TOKEN"}},
         "/mcp",
         true},
        {"the token on two lines",
         {{"Authorization", "Bearer TOKEN"}, {"Authorization", "Bearer TOKEN"}},
         "/mcp",
         true},
        {"the token and an empty second line",
         {{"authorization", "Bearer TOKEN"}, {"Authorization", ""}},
         "/mcp",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuickFixture f;
        if (c.before) c.before(f);
        std::vector<std::pair<std::string, std::string>> lines{
            {"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
        // Copies, because the marker is replaced in place. Only the marker changes: the double
        // space and the space at the end of `bearer  TOKEN ` are sent as written, and the token
        // must still count.
        for (auto [name, value] : c.authorization) {
            for (const auto& [stand, token] :
                 {std::pair{"RAYCAST", f.raycastToken()}, {"TOKEN", f.mcpToken()}}) {
                if (const auto at = value.find(stand); at != std::string::npos)
                    value.replace(at, std::string_view(stand).size(), token);
            }
            lines.emplace_back(name, value);
        }
        // The same lines in two forms. quickRefusal gets every line in the order sent; `handle`
        // gets a table, where lines of one spelling are joined into one value, `Bearer X, Bearer
        // X` for the token on two lines, while two spellings stay two entries. Both forms must
        // lead to the same refusal.
        std::vector<HTTPHeaderField> fields;
        HTTPHeaders table;
        for (const auto& [name, value] : lines) {
            fields.push_back({name, value});
            const auto [entry, added] = table.try_emplace(name, value);
            if (!added) entry->second += ", " + value;
        }
        const auto url = *Url::parse("http://127.0.0.1" + c.target);
        const auto path = url.path();
        const HTTPRequestView view{"POST", url, path, fields, toolsList};
        const auto refused = f.endpoint.quickRefusal(view);
        ASSERT_EQ(refused.has_value(), c.refused);
        const auto slow = f.send(HTTPRequest("POST", url, table, toolsList));
        if (!refused) {
            // Only a 404 is ruled out for a request that is not refused; any other status from
            // `handle` passes.
            EXPECT_NE(slow.status, 404);
            continue;
        }
        // By now both quickRefusal and `handle` have seen the request. Running the executor first
        // lets a use that either had left there show up in lastUsed.
        f.executor.runUntilIdle();
        EXPECT_TRUE(f.engine->lastUsed().empty());
        const auto fast = asResponse(*refused);
        EXPECT_EQ(fast.status, slow.status);
        EXPECT_EQ(fast.headers, slow.headers);
        EXPECT_EQ(fast.body, slow.body);
    }
}

// Quick answers record their integration's use on the main thread: the first
// at once, those within the next second together at its end; nothing is
// recorded twice for one use, and no use is left out.
TEST(MCPQuickAnswer, UsesAreRecordedOnTheMainThreadAtMostOncePerSecond) {
    QuickFixture f;
    // The later times are counted from here by the advances: 0.5 + 0.5 + 5 puts the last use at
    // start + 6. Only quickAnswer is called in this test, so each record comes from a quick
    // answer.
    const auto start = f.clock->now();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.endpoint.quickAnswer(f.request(toolsList)));
    EXPECT_TRUE(f.engine->lastUsed().empty()) << "recorded on the main thread, not where answered";
    f.executor.runUntilIdle();
    // The whole map is compared, so a use booked to the other integration would fail as well. The
    // three answers leave a single time.
    EXPECT_EQ(f.engine->lastUsed(), (std::map<Integration, Date>{{Integration::mcp, start}}));

    f.executor.advance(0.5);
    ASSERT_TRUE(f.endpoint.quickAnswer(f.request(toolsList)));
    f.executor.runUntilIdle();
    EXPECT_EQ(f.engine->lastUsed().at(Integration::mcp), start) << "within the second: not yet";
    f.executor.advance(0.5);
    // The use was made at start + 0.5 but is recorded with the time of recording, start + 1.0.
    EXPECT_EQ(f.engine->lastUsed().at(Integration::mcp), start + 1.0) << "at the second's end";

    // Goes well past another second to show that the record at the second's end does not repeat
    // itself when no use has come since.
    f.executor.advance(5);
    EXPECT_EQ(f.engine->lastUsed().at(Integration::mcp), start + 1.0) << "no use meanwhile, nothing recorded";
    ASSERT_TRUE(f.endpoint.quickAnswer(f.request(toolsList)));
    f.executor.runUntilIdle();
    EXPECT_EQ(f.engine->lastUsed().at(Integration::mcp), start + 6.0)
        << "a use after a quiet second: at once";
}

}  // namespace
}  // namespace tolvik::testing
