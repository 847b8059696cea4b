// Signed-in users and their accounts: paging, adding and removing users,
// refreshing the lists, reconciliation, and the current account.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "TolvikCore/Engine/AddUserError.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/OddAnswers.h"
#include "support/TaskFailure.h"

namespace tolvik::testing {
namespace {

// Builds count records with running ids: records("a", 3, 51) gives a51, a52 and a53, each named
// "Account " plus its id. Consecutive ranges join up, so the pages records("a", 50) and
// records("a", 50, 51) together equal records("a", 100). That lets one helper make both the
// scripted pages and the expected list.
std::vector<AccountRecord> records(const std::string& prefix, int count, int first = 1) {
    std::vector<AccountRecord> list;
    for (int i = first; i < first + count; ++i) {
        list.push_back({prefix + std::to_string(i), "Account " + prefix + std::to_string(i)});
    }
    return list;
}

std::vector<std::string> accountIDs(const std::vector<Account>& accounts) {
    std::vector<std::string> ids;
    for (const auto& account : accounts) ids.push_back(account.id);
    return ids;
}

// Answers the revocation POST with a plain 200. Removing a stored user sends its token there, so
// tests that remove one script this first.
void scriptRevocation(EngineFixture& f) {
    f.transport->respond("POST", revocationEndpointURL(f), ScriptedTransport::text(200, ""));
}

// ---- Account pages -----------------------------------------------------------------------------

TEST(AccountPagesTest, FollowsThePagingInformation) {
    // One scripted page. With withInfo false the answer carries no paging information at all; with
    // withInfo true and totalPages unset it carries the page number and page size but no page
    // count. The two are separate cases for the fetch.
    struct Page {
        int size;
        bool withInfo = true;
        std::optional<int> totalPages = std::nullopt;
    };
    // requested is the number of requests the fetch may send, and gathered the number of records
    // it must return.
    struct Case {
        const char* name;
        std::vector<Page> pages;
        int requested;
        int gathered;
    };
    // Without a page count, 50 records mean there may be another page and fewer mean the end: 50,
    // 50 and 7 take three requests and give 107. A page count takes precedence over that: with a
    // count of 0 or 1 a full page of 50 is still the last. An empty page ends the fetch even when
    // the count promises more, as with 5 announced and the second page empty.
    const Case cases[] = {
        {"no paging information, short page", {{3, false}}, 1, 3},
        {"no paging information, full pages", {{50, false}, {50, false}, {7, false}}, 3, 107},
        {"no page count, full page", {{50, true}, {10, true}}, 2, 60},
        {"no page count, short page", {{49, true}}, 1, 49},
        {"total pages 0", {{50, true, 0}}, 1, 50},
        {"total pages 1", {{50, true, 1}}, 1, 50},
        {"three pages", {{50, true, 3}, {50, true, 3}, {20, true, 3}}, 3, 120},
        {"an empty page ends the fetch", {{50, true, 5}, {0, true, 5}}, 2, 50},
        {"an empty first page", {{0, true, std::nullopt}}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        // Carries the numbering across the pages, so that the second page starts at a51 after a
        // full first one and the gathered list can be compared with a single run of records.
        int first = 1;
        for (std::size_t i = 0; i < c.pages.size(); ++i) {
            const auto& page = c.pages[i];
            std::optional<Json> info;
            if (page.withInfo) {
                // Page numbers start at 1 while the index starts at 0, here and in the URL below.
                info = Json{{"page", i + 1}, {"per_page", 50}};
                if (page.totalPages) (*info)["total_pages"] = *page.totalPages;
            }
            f.transport->respond(
                "GET", accountsPageURL(static_cast<int>(i) + 1),
                ScriptedTransport::envelope(accountRecordsJson(records("a", page.size, first)), info));
            first += page.size;
        }

        auto fetched = f.run(seed(f.engine).fetchAccountPages("token"));

        // Compares ids, names and order, so a page that is skipped, repeated or joined out of
        // order fails here even if the total is right.
        EXPECT_EQ(fetched, records("a", c.gathered));
        // Counts every request the transport saw, including one for a page beyond the last, which
        // the gathered records alone would not reveal.
        EXPECT_EQ(static_cast<int>(f.transport->requests().size()), c.requested);
        for (const auto& request : f.transport->requests()) {
            EXPECT_EQ(request.headers.at("Authorization"), "Bearer token");
        }
    }
}

TEST(AccountPagesTest, StopsWhenPagingIsIgnored) {
    // No page is scripted by its URL, so whatever page is asked for gets the fallback set below.
    EngineFixture f;
    // A server that ignores "page" answers every page with the same full list.
    f.transport->setFallback(ScriptedTransport::envelope(accountRecordsJson(records("a", 50))));
    auto fetched = f.run(seed(f.engine).fetchAccountPages("token"));
    // The first full page leads to a request for the second; the second repeats the first, and the
    // fetch stops there instead of asking for a third.
    EXPECT_EQ(f.transport->requests().size(), 2u);
    // The repeated page is still gathered, 50 + 50, so the fetch itself does not remove
    // duplicates. Merging them is left to the reconciliation.
    EXPECT_EQ(fetched.size(), 100u);
}

TEST(AccountPagesTest, AFailureOnPageThreeFailsTheWholeFetch) {
    EngineFixture f;
    // Pages 1 and 2 hold a1 to a50 and a51 to a100, so the fetch already has 100 good records when
    // page 3 fails.
    scriptAccountPages(f, {records("a", 50), records("a", 50, 51)}, 4);
    f.transport->respond("GET", accountsPageURL(3), ScriptedTransport::errorEnvelope(500, {"boom"}));

    // Started rather than run, so that the failure can be taken from the finished task.
    auto task = f.start(seed(f.engine).fetchAccountPages("token"));
    ASSERT_TRUE(task.isDone());
    try {
        task.result();
        // Without this line a fetch that returned the first two pages as a partial list would skip
        // the catch block and pass.
        ADD_FAILURE() << "the fetch succeeded";
    } catch (const CloudflareError& error) {
        EXPECT_EQ(error, CloudflareError::api(500, {"boom"}));
    }
    // The fetch gives up at the first failing page and does not go on to the next.
    EXPECT_EQ(f.transport->requestCount("GET", accountsPageURL(4)), 0u);
}

// ---- Adding users ------------------------------------------------------------------------------

TEST(AddUserTest, StoresANewUserWithItsAccounts) {
    EngineFixture f;
    seedUser(f, "u1");
    // u1 already reaches x1 under the name "Account x1", while u2's answer calls it "Known". The
    // differing names show below whose record the merged list uses.
    seed(f.engine).accountsByUser()["u1"] = records("x", 1);
    scriptUser(f, "u2", "two@example.com");
    scriptAccounts(f, {{"a1", "Account 1"}, {"x1", "Known"}});
    // Moves the clock on after u1 was seeded, so that the time stored for u2 must be taken when it
    // is added.
    f.executor.advance(100);
    const OAuthTokens credential = makeTokens("new-access", "new-refresh", f.clock->now() + 3600);

    f.run(seed(f.engine).addUser(credential));

    ASSERT_EQ(seed(f.engine).storedUsers().size(), 2u);
    EXPECT_EQ(seed(f.engine).storedUsers()[1],
              (StoredUser{"u2", std::string("two@example.com"), credential, f.clock->now()}));
    // The credential store must hold the same users, in the same order, as the engine's memory.
    EXPECT_EQ(f.credentials->users, seed(f.engine).storedUsers());
    // The list kept per user holds what that user's own answer said, "Known" included. Only the
    // merged list further down settles on one name.
    EXPECT_EQ(seed(f.engine).accountsByUser().at("u2"),
              (std::vector<AccountRecord>{{"a1", "Account 1"}, {"x1", "Known"}}));
    EXPECT_EQ(seed(f.engine).userStatus().at("u2"), User::Status::active);
    ASSERT_TRUE(f.engine->user("u2"));
    EXPECT_EQ(f.engine->user("u2")->email, "two@example.com");
    // x1 stays with u1, the earlier user, and keeps u1's name; u2 is only noted as another user
    // who reaches it. a1 is new and belongs to u2.
    EXPECT_EQ(f.engine->accounts(),
              (std::vector<Account>{{"x1", "Account x1", "u1", {"u2"}}, {"a1", "Account 1", "u2", {}}}));
    // No account was current before, so the first of the merged list is chosen.
    EXPECT_EQ(f.engine->currentAccountID(), "x1");
    // The new credential is used directly, and counted under its token.
    EXPECT_EQ(tokenRequestCount(f), 0u);
    // Two requests: one for the user and one for the single page of accounts.
    EXPECT_EQ(seed(f.engine).requestLog()->count("new-access", f.clock->now()), 2);
}

TEST(AddUserTest, SigningInAgainRenewsTheStoredUserInPlace) {
    EngineFixture f;
    // Kept because its addedAt must survive the second sign-in, although the clock moves on by 500
    // seconds in between.
    const auto first = seedUser(f, "u1", {.email = "one@example.com"});
    seedUser(f, "u2");
    // Puts u1 in the state of a lapsed sign-in: the status asks for a new one, and the mark says
    // the notification was already sent. Signing in must clear both, since a mark left behind
    // would still record the old lapse as notified.
    seed(f.engine).userStatus()["u1"] = User::Status::needsReauthorization;
    seed(f.engine).persisted().reauthorizationNotified.insert("u1");
    scriptUser(f, "u1");  // no e-mail in the answer
    scriptAccounts(f, {{"a1", "Account 1"}});
    f.executor.advance(500);
    const OAuthTokens credential = makeTokens("new-access", "new-refresh", std::nullopt);

    f.run(seed(f.engine).addUser(credential));

    ASSERT_EQ(seed(f.engine).storedUsers().size(), 2u);
    // Still at index 0 and still two users: the entry is replaced, not appended. The credential is
    // new, while the e-mail, absent from the answer, and the time of adding come from the old
    // entry.
    EXPECT_EQ(seed(f.engine).storedUsers()[0],
              (StoredUser{"u1", std::string("one@example.com"), credential, first.addedAt}));
    EXPECT_EQ(seed(f.engine).userStatus().at("u1"), User::Status::active);
    EXPECT_FALSE(seed(f.engine).persisted().reauthorizationNotified.contains("u1"));
    // The cleared mark must also reach the stored state, or it would be back after the next
    // launch.
    EXPECT_FALSE(f.state->stored()->reauthorizationNotified.contains("u1"));
    EXPECT_EQ(f.engine->user("u1")->status, User::Status::active);
}

TEST(AddUserTest, FailuresStoreNothing) {
    struct Case {
        const char* name;
        std::optional<HTTPResponse> userAnswer;      // nullopt: not even asked
        std::optional<HTTPResponse> accountsAnswer;  // nullopt: not asked
        std::optional<AddUserError> expected;        // nullopt: failed with a reason containing `reasonPart`
        const char* reasonPart;
    };
    // A 401 or 403 means the credential is refused, whether the user or the accounts request meets
    // it. Every other failure here becomes the failed kind, whose reason must name the cause. The
    // accounts cases matter most for storing nothing, because the user u2 is already known when
    // they fail.
    const Case cases[] = {
        {"403 on user", ScriptedTransport::errorEnvelope(403, {"forbidden"}), std::nullopt,
         AddUserError::invalidCredential(), ""},
        {"401 on accounts", ScriptedTransport::envelope({{"id", "u2"}}), ScriptedTransport::json(401, {}),
         AddUserError::invalidCredential(), ""},
        {"user without result", ScriptedTransport::envelope(nullptr), std::nullopt, std::nullopt,
         "Missing user"},
        {"500 on accounts", ScriptedTransport::envelope({{"id", "u2"}}),
         ScriptedTransport::errorEnvelope(500, {"x"}), std::nullopt, "500"},
        {"429 on user", ScriptedTransport::json(429, {}), std::nullopt, std::nullopt, "rateLimited"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        seedUser(f, "u1");
        if (c.userAnswer) f.transport->respond("GET", EngineFixture::apiURL("user"), *c.userAnswer);
        if (c.accountsAnswer) f.transport->respond("GET", accountsPageURL(1), *c.accountsAnswer);
        // Holds u1 alone, which the failed attempt must leave exactly as it was.
        const auto storedBefore = seed(f.engine).storedUsers();

        auto task = f.start(seed(f.engine).addUser(makeTokens("new", std::nullopt, std::nullopt)));

        ASSERT_TRUE(task.isDone());
        // Takes the task's failure as an AddUserError, so the API errors behind these cases must
        // already have been turned into that type.
        auto error = failureOf<AddUserError>(task);
        if (c.expected) {
            EXPECT_EQ(error, *c.expected);
        } else {
            EXPECT_EQ(error.kind(), AddUserError::Kind::failed);
            EXPECT_THAT(error.reason(), ::testing::HasSubstr(c.reasonPart));
        }
        EXPECT_EQ(seed(f.engine).storedUsers(), storedBefore);
        EXPECT_EQ(f.credentials->saveCount, 0u);
        // u1 was seeded without a list or a status, so anything found in these two maps would come
        // from the failed attempt.
        EXPECT_TRUE(seed(f.engine).accountsByUser().empty());
        EXPECT_TRUE(seed(f.engine).userStatus().empty());
        // The 429 was met with the new credential, so it must not hold back the requests of u1,
        // who is already signed in.
        EXPECT_FALSE(seed(f.engine).isBackingOff("u1"));
    }
}

// The refresh token is present but does not help: an empty access token is refused as an invalid
// credential before any request is sent.
TEST(AddUserTest, AnEmptyAccessTokenSendsNothing) {
    EngineFixture f;
    auto task = f.start(seed(f.engine).addUser(makeTokens("", "refresh", std::nullopt)));
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(failureOf<AddUserError>(task), AddUserError::invalidCredential());
    EXPECT_TRUE(f.transport->requests().empty());
}

// ---- Removing users -------------------------------------------------------------------------------

TEST(RemoveUserTest, OwnershipMovesToTheNextUserAndTheTokenIsRevoked) {
    EngineFixture f;
    seedUser(f, "u1");
    seedUser(f, "u2");
    // Both users reach x, under different names, and only u1 reaches y. Removing u1 must therefore
    // hand x over and drop y.
    seed(f.engine).accountsByUser()["u1"] = {{"x", "A's name"}, {"y", "Y"}};
    seed(f.engine).accountsByUser()["u2"] = {{"x", "B's name"}};
    // Run before the removal so that x really starts out owned by u1 and becomes the current
    // account; otherwise there would be no ownership to move.
    seed(f.engine).reconcileAccounts();
    seed(f.engine).userStatus()["u1"] = User::Status::needsReauthorization;
    // Both users are marked, to show that the removal takes out u1's mark and leaves u2's.
    seed(f.engine).persisted().reauthorizationNotified = {"u1", "u2"};
    scriptRevocation(f);

    f.run(seed(f.engine).removeUser("u1"));

    // x is rebuilt from u2's list, so its name changes along with its owner, and u2 is no longer
    // listed as an additional user. y is in no remaining list and goes.
    EXPECT_EQ(f.engine->accounts(), (std::vector<Account>{{"x", "B's name", "u2", {}}}));
    // The current account is kept because it is still listed, even though its owner changed.
    EXPECT_EQ(f.engine->currentAccountID(), "x");
    EXPECT_FALSE(seed(f.engine).accountsByUser().contains("u1"));
    EXPECT_FALSE(seed(f.engine).userStatus().contains("u1"));
    EXPECT_EQ(f.state->stored()->reauthorizationNotified, std::set<std::string>{"u2"});
    ASSERT_EQ(f.credentials->users.size(), 1u);
    EXPECT_EQ(f.credentials->users[0].id, "u2");
    EXPECT_EQ(accountIDs(f.engine->accounts("u2")), std::vector<std::string>{"x"});
    auto revocations = f.transport->requests("POST", revocationEndpointURL(f));
    ASSERT_EQ(revocations.size(), 1u);
    // The refresh token is the one sent for revocation, not the access token.
    EXPECT_THAT(*revocations[0].body, ::testing::HasSubstr("token=refresh-u1"));
}

// An id that is not stored ends the removal early: no save of either kind, and no revocation
// request.
TEST(RemoveUserTest, AnUnknownUserChangesNothing) {
    EngineFixture f;
    seedUser(f, "u1");
    f.run(seed(f.engine).removeUser("nobody"));
    EXPECT_EQ(seed(f.engine).storedUsers().size(), 1u);
    EXPECT_EQ(f.credentials->saveCount, 0u);
    EXPECT_EQ(f.state->saveCount, 0u);
    EXPECT_TRUE(f.transport->requests().empty());
}

TEST(RemoveUserTest, AFailedCredentialSaveKeepsTheRemoval) {
    EngineFixture f;
    seedUser(f, "u1");
    // The credential store refuses the save. The user must still be gone from the engine's memory
    // and from the list of users it shows.
    f.credentials->failSave = true;
    scriptRevocation(f);
    f.run(seed(f.engine).removeUser("u1"));
    EXPECT_TRUE(seed(f.engine).storedUsers().empty());
    EXPECT_TRUE(f.engine->users().empty());
    EXPECT_EQ(f.state->saveCount, 1u) << "the removal; the reconciliation leaves nothing new to store";
}

// ---- Refreshing account lists -------------------------------------------------------------------

TEST(RefreshAccountsTest, AFailingUserKeepsItsPreviousListAndOthersStillLoad) {
    EngineFixture f;
    seedUser(f, "u1", {.noRefreshToken = true});
    seedUser(f, "u2");
    seed(f.engine).accountsByUser()["u1"] = {{"old", "Old"}};
    // Both users ask for page 1 of the same URL, u1 first: u1 is refused (and
    // cannot renew its token), u2 answered.
    f.transport->respondOnce("GET", accountsPageURL(1), ScriptedTransport::json(401, {}));
    scriptAccounts(f, {{"a2", "Two"}});

    f.run(seed(f.engine).refreshAccounts());

    // A refused refresh does not empty the list: u1 keeps "old", which therefore stays in the
    // merged list ahead of u2's account.
    EXPECT_EQ(seed(f.engine).accountsByUser().at("u1"), (std::vector<AccountRecord>{{"old", "Old"}}));
    EXPECT_EQ(seed(f.engine).accountsByUser().at("u2"), (std::vector<AccountRecord>{{"a2", "Two"}}));
    EXPECT_EQ(accountIDs(f.engine->accounts()), (std::vector<std::string>{"old", "a2"}));
    // The 401 shows up in the user's status instead of in its accounts.
    EXPECT_EQ(seed(f.engine).userStatus().at("u1"), User::Status::needsReauthorization);
}

// A bad byte in one account's name, and an account without a name, cost
// only themselves: the other accounts stay monitored, the odd name is shown
// with U+FFFD, and the log warns once per endpoint however often it is read.
TEST(RefreshAccountsTest, AnOddAccountCostsOnlyItself) {
    EngineFixture f;
    seedUser(f, "u1");
    // "@@" only marks a place. withBytes replaces it in the finished answer with the byte C3,
    // which starts a two-byte UTF-8 character; the closing quote that follows cannot complete it,
    // so the text is not valid UTF-8.
    Json accounts = accountRecordsJson({{"a1", "Prod@@"}, {"a2", "Staging"}, {"a3", "Dev"}});
    accounts[2]["name"] = nullptr;
    f.transport->respond(
        "GET", accountsPageURL(1),
        withBytes(ScriptedTransport::envelope(accounts, Json{{"total_pages", 1}}), "@@", "\xC3"));

    ScopedLogCapture log;
    f.run(seed(f.engine).refreshAccounts());
    // The same answer is read a second time, to show that the warnings are not repeated.
    f.run(seed(f.engine).refreshAccounts());

    // a1 stays with the bad byte replaced, because its name can still be shown. a3 is left out,
    // because it has no name at all.
    EXPECT_EQ(seed(f.engine).accountsByUser().at("u1"),
              (std::vector<AccountRecord>{{"a1", "Prod\uFFFD"}, {"a2", "Staging"}}));
    EXPECT_EQ(accountIDs(f.engine->accounts()), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(loggedCount(log, LogLevel::warning, "answer to accounts held text that is not UTF-8"), 1u);
    EXPECT_EQ(
        loggedCount(log, LogLevel::warning, "answer to accounts held 1 record(s) that could not be read"),
        1u);
    // The index counts from 0 within the answer, so [2] is a3, the third record.
    EXPECT_EQ(loggedCount(log, LogLevel::warning, "[2].name: missing"), 1u);
    EXPECT_EQ(loggedCount(log, LogLevel::warning, ""), 2u) << "nothing else is a warning";
    // The second refresh reports the same two findings, the bad text and the unreadable record, at
    // debug level.
    EXPECT_EQ(loggedCount(log, LogLevel::debug, "answer to accounts held"), 2u) << "the second reading";
}

// An account left out still came on its page: a full page with one says as
// much about a next page as any full page.
TEST(AccountPagesTest, AnAccountLeftOutStillCountsTowardsAFullPage) {
    EngineFixture f;
    Json page1 = accountRecordsJson(records("a", 50));
    // Leaves 50 records on the page, of which 49 can be read. The answer has no paging
    // information, so the size of the page alone decides; counting only the readable ones would
    // make it look short and end the fetch here.
    page1[49].erase("name");
    f.transport->respond("GET", accountsPageURL(1), ScriptedTransport::envelope(page1));
    f.transport->respond("GET", accountsPageURL(2),
                         ScriptedTransport::envelope(accountRecordsJson(records("a", 3, 51))));

    auto fetched = f.run(seed(f.engine).fetchAccountPages("token"));

    // 49 readable records from the first page and 3 from the second.
    EXPECT_EQ(fetched.size(), 52u);
    EXPECT_EQ(f.transport->requestCount("GET", accountsPageURL(2)), 1u);
}

TEST(RefreshAccountsTest, AListArrivingAfterItsUserWasRemovedIsDropped) {
    EngineFixture f;
    seedUser(f, "u1");
    scriptRevocation(f);
    // Holds back the answer, so that the refresh is still waiting for it when the user is removed.
    auto hold = f.transport->hold("GET", accountsPageURL(1));
    // Started, not run: it cannot finish before the held answer is released.
    auto refresh = f.start(seed(f.engine).refreshAccounts());

    f.run(seed(f.engine).removeUser("u1"));
    // The answer itself is good and holds an account. It must be dropped only because its user no
    // longer exists by the time it arrives.
    hold->release(
        ScriptedTransport::envelope(accountRecordsJson({{"a1", "Account 1"}}), Json{{"total_pages", 1}}));
    f.executor.runUntilIdle();

    ASSERT_TRUE(refresh.isDone());
    // Neither a list nor a status may be written for the removed id; either would bring back part
    // of a user who is gone.
    EXPECT_TRUE(seed(f.engine).accountsByUser().empty());
    EXPECT_TRUE(seed(f.engine).userStatus().empty());
    EXPECT_TRUE(f.engine->accounts().empty());
    EXPECT_TRUE(f.engine->users().empty());
}

// No user is seeded, so there is no list to wait for, and whatever is kept by account counts as
// gone.
TEST(RefreshAccountsTest, WithNoStoredUsersEverythingAccountKeyedIsEmptied) {
    EngineFixture f;
    // Fills the observable properties directly, then the persisted state and the current account,
    // so that each place holding something for a1 has something to lose.
    seed(f.engine).assign<EngineProperty::workersByAccount>(
        std::map<std::string, std::vector<Worker>>{{"a1", {}}});
    seed(f.engine).assign<EngineProperty::usageByAccount>(std::map<std::string, AccountUsage>{{"a1", {}}});
    seed(f.engine).persisted().baseline["a1"] = {{"build-1", "succeeded"}};
    seed(f.engine).persisted().usage["a1"] = {};
    seed(f.engine).persisted().currentAccountID = "a1";
    seedCurrentAccount(f, "a1");

    f.run(seed(f.engine).refreshAccounts());

    EXPECT_TRUE(f.engine->accounts().empty());
    EXPECT_EQ(f.engine->currentAccountID(), std::nullopt);
    EXPECT_TRUE(f.engine->workersByAccount().empty());
    EXPECT_TRUE(f.engine->usageByAccount().empty());
    // The cleanup has to be saved as well, or a1 would return from the stored state at the next
    // launch.
    ASSERT_TRUE(f.state->stored());
    EXPECT_EQ(f.state->stored()->currentAccountID, std::nullopt);
    EXPECT_TRUE(f.state->stored()->baseline.empty());
    EXPECT_TRUE(f.state->stored()->usage.empty());
}

// ---- Reconciliation ------------------------------------------------------------------------------

TEST(ReconcileTest, MergesTheUsersListsIntoOwnedAccounts) {
    EngineFixture f;
    seedUser(f, "u1");
    seedUser(f, "u2");
    seedUser(f, "u3");
    // u1 lists x twice and u2 lists z twice. A repeat within one list must neither add a second
    // account, nor change the name, nor make the owner an additional user of its own account.
    seed(f.engine).accountsByUser()["u1"] = {{"x", "A's name"}, {"y", "Y"}, {"x", "again"}};
    seed(f.engine).accountsByUser()["u2"] = {{"z", "Z"}, {"x", "B's name"}, {"z", "Z again"}};
    seed(f.engine).accountsByUser()["u3"] = {{"y", "Y3"}, {"x", "C's name"}};

    seed(f.engine).reconcileAccounts();

    // The users are taken in their stored order. The first one to list an account owns it and
    // gives it its name; later ones are only added to it, in that same order. So x has u1 as
    // owner, then u2 and u3, while z, first met in u2's list, follows u1's accounts.
    EXPECT_EQ(f.engine->accounts(), (std::vector<Account>{
                                        {"x", "A's name", "u1", {"u2", "u3"}},
                                        {"y", "Y", "u1", {"u3"}},
                                        {"z", "Z", "u2", {}},
                                    }));
    EXPECT_EQ(accountIDs(f.engine->accounts("u1")), (std::vector<std::string>{"x", "y"}));
    // The accounts of a user are those it owns. u3 reaches both x and y but owns neither.
    EXPECT_TRUE(f.engine->accounts("u3").empty());
}

// Per-account state of a vanished account "gone" next to a live "a1".
void seedPerAccountState(EngineFixture& f) {
    seed(f.engine).assign<EngineProperty::workersByAccount>(
        std::map<std::string, std::vector<Worker>>{{"a1", {}}, {"gone", {}}});
    seed(f.engine).assign<EngineProperty::usageByAccount>(
        std::map<std::string, AccountUsage>{{"a1", {}}, {"gone", {}}});
    seed(f.engine).assign<EngineProperty::usageErrorsByAccount>(
        std::map<std::string, std::map<UsageService, CloudflareError>>{
            {"gone", {{UsageService::kv, CloudflareError::unauthorized()}}}});
    // The baseline is stored for both accounts but the usage only for "gone". After pruning, one
    // baseline is left and no usage.
    seed(f.engine).persisted().baseline = {{"a1", {}}, {"gone", {}}};
    seed(f.engine).persisted().usage = {{"gone", {}}};
}

TEST(ReconcileTest, PrunesOnlyOnceEveryListHasLoaded) {
    EngineFixture f;
    seedUser(f, "u1");
    seedUser(f, "u2");
    seed(f.engine).accountsByUser()["u1"] = {{"a1", "Account 1"}};
    seedPerAccountState(f);
    // Makes the vanished account the current one, so that the choice is tested together with the
    // rest of the state.
    seedCurrentAccount(f, "gone");

    seed(f.engine).reconcileAccounts();  // u2 never loaded: "gone" may be u2's
    EXPECT_EQ(f.engine->currentAccountID(), "gone");
    EXPECT_TRUE(f.engine->workersByAccount().contains("gone"));
    EXPECT_TRUE(f.engine->usageByAccount().contains("gone"));
    EXPECT_TRUE(f.engine->usageErrorsByAccount().contains("gone"));
    // Nothing was changed, so nothing is saved.
    EXPECT_EQ(f.state->saveCount, 0u);

    // With this both users have a list and neither holds "gone", so it can now be judged to have
    // vanished.
    seed(f.engine).accountsByUser()["u2"] = {};  // an empty list is a loaded list
    seed(f.engine).reconcileAccounts();
    // The current account was pruned too, and the first one listed takes its place.
    EXPECT_EQ(f.engine->currentAccountID(), "a1");
    EXPECT_EQ(f.engine->workersByAccount().size(), 1u);
    EXPECT_EQ(f.engine->usageByAccount().size(), 1u);
    EXPECT_TRUE(f.engine->usageErrorsByAccount().empty());
    const auto stored = f.state->stored();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->baseline.size(), 1u);
    EXPECT_TRUE(stored->usage.empty());
    EXPECT_EQ(stored->currentAccountID, "a1");

    // Nothing vanished since: nothing more is saved.
    const auto saves = f.state->saveCount;
    seed(f.engine).reconcileAccounts();
    // A reconciliation that changes nothing must not write the state again, as it runs with every
    // refresh of the lists.
    EXPECT_EQ(f.state->saveCount, saves);
}

// u1 has no list yet. That holds back pruning, but not the first choice of an account: with none
// chosen there is nothing to lose.
TEST(ReconcileTest, WithoutACurrentAccountTheFirstIsChosenEvenBeforeAllListsLoad) {
    EngineFixture f;
    seedUser(f, "u1");
    seedUser(f, "u2");
    seed(f.engine).accountsByUser()["u2"] = {{"b1", "B1"}, {"b2", "B2"}};
    seed(f.engine).reconcileAccounts();
    EXPECT_EQ(f.engine->currentAccountID(), "b1");
}

TEST(ReconcileTest, ReportsAnUnchangedListToNobody) {
    EngineFixture f;
    seedUser(f, "u1");
    seed(f.engine).accountsByUser()["u1"] = {{"a1", "A"}};
    seed(f.engine).reconcileAccounts();
    int changes = 0;
    // Observed only after the first reconciliation, whose change from no accounts to one would
    // otherwise be counted.
    auto subscription = f.engine->observe(EngineProperty::accounts, [&] { ++changes; });
    seed(f.engine).reconcileAccounts();
    EXPECT_EQ(changes, 0);
    // The id stays the same and only the name differs, which is enough to count as a change.
    seed(f.engine).accountsByUser()["u1"] = {{"a1", "Renamed"}};
    seed(f.engine).reconcileAccounts();
    EXPECT_EQ(changes, 1);
}

// ---- The current account ---------------------------------------------------------------------------

TEST(CurrentAccountTest, SwitchingMakesUsageAtMostFiveMinutesOld) {
    struct Case {
        const char* name;
        std::optional<double> fetchedAgo;     // nullopt: no usage
        std::optional<double> deadlineAhead;  // nullopt: no deadline
        double expectedAhead;                 // the new deadline relative to now
    };
    // The new deadline is the earlier of the old one and five minutes after the last fetch.
    // Fetched 600 s ago gives -600 + 300 = -300, already due. Fetched 60 s ago gives 240, which
    // replaces 840 but not 120, since switching never postpones a poll. Where the usage or the
    // deadline is missing, the poll is due at once; -1e9 marks these cases.
    const Case cases[] = {
        {"fetched 10 min ago, due in 5 min", 600, 300, -300},
        {"fetched 1 min ago, due in 14 min", 60, 840, 240},
        {"fetched 1 min ago, due in 2 min", 60, 120, 120},
        {"fetched 1 min ago, no deadline", 60, std::nullopt, -1e9},
        {"no usage, due in 5 min", std::nullopt, 300, -1e9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        // Leaves room in the past, so that a fetch 600 s ago still lies after the fixture's start.
        f.executor.advance(3600);
        const Date now = f.clock->now();
        seedAccount(f, Account{"a1", "A", "u1", {}});
        seedAccount(f, Account{"a2", "B", "u1", {}});
        // Makes the other account current, so that selecting a1 below is a real switch.
        seedCurrentAccount(f, "a2");
        if (c.fetchedAgo) {
            AccountUsage usage;
            usage.fetchedAt = now - *c.fetchedAgo;
            seed(f.engine).assign<EngineProperty::usageByAccount>(
                std::map<std::string, AccountUsage>{{"a1", usage}});
        }
        if (c.deadlineAhead) seed(f.engine).nextUsagePoll()["a1"] = now + *c.deadlineAhead;

        f.engine->selectAccount("a1");

        EXPECT_EQ(f.engine->currentAccountID(), "a1");
        EXPECT_EQ(f.state->stored()->currentAccountID, "a1");
        const Date deadline = seed(f.engine).nextUsagePoll().at("a1");
        // For the marked cases only being due counts, not by how much, so any time up to now
        // passes.
        if (c.expectedAhead < -1e8) {
            EXPECT_LE(deadline, now);
        } else {
            EXPECT_EQ(deadline, now + c.expectedAhead);
        }
    }
}

TEST(CurrentAccountTest, SelectingTheCurrentAccountAgainReappliesTheRuleWithoutASave) {
    EngineFixture f;
    seedAccount(f, Account{"a1", "A", "u1", {}});
    f.engine->selectAccount("a1");
    const auto saves = f.state->saveCount;
    // a1 has a deadline 900 s ahead but no usage, so applying the rule again must make it due now.
    seed(f.engine).nextUsagePoll()["a1"] = f.clock->now() + 900;

    f.engine->selectAccount("a1");

    EXPECT_EQ(f.state->saveCount, saves) << "the stored state is the same";
    EXPECT_LE(seed(f.engine).nextUsagePoll().at("a1"), f.clock->now());
}

TEST(CurrentAccountTest, AnUnknownAccountIsNotSelected) {
    EngineFixture f;
    seedAccount(f, Account{"a1", "A", "u1", {}});
    seedCurrentAccount(f, "a1");
    f.engine->selectAccount("a9");
    EXPECT_EQ(f.engine->currentAccountID(), "a1");
    EXPECT_EQ(f.state->saveCount, 0u);
    // The unknown id is refused before the rule for deadlines is applied: neither a9 nor the
    // current a1 gets one.
    EXPECT_TRUE(seed(f.engine).nextUsagePoll().empty());
}

}  // namespace
}  // namespace tolvik::testing
