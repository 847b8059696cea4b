// Authorized calls and access tokens: freshness, refresh, joining of
// simultaneous refreshes, adoption, the token endpoint's answers, revocation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

#include "TolvikCore/Cloudflare/OAuthEncoding.h"
#include "TolvikCore/Support/Log.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/TaskFailure.h"

namespace tolvik::testing {
namespace {

using ::testing::ElementsAre;
using Kind = CloudflareError::Kind;

// A request body that records the tokens it was given and fails for the
// tokens the test lists.
struct BodyScript {
    // In call order, one entry per run of the body, failed runs included.
    std::vector<std::string> tokens;
    // Keyed by access token, so the first attempt and the retry with a renewed token can fail
    // differently. A token without an entry succeeds.
    std::map<std::string, CloudflareError> failures;
};

// Takes both arguments by value: a coroutine keeps its parameters in its own frame, so they
// outlive the caller's copies while it is suspended.
Task<std::string> runScriptedBody(std::shared_ptr<BodyScript> script, std::string token) {
    // Recorded before the failure lookup, so a refused token shows up in the list too.
    script->tokens.push_back(token);
    auto failure = script->failures.find(token);
    if (failure != script->failures.end()) throw failure->second;
    co_return "ok:" + token;
}

// The engine may call the result more than once, each time with another token. The coroutine is a
// separate function that receives its own pointer, so it does not depend on the lambda's captures
// still being alive.
MonitorEngine::TokenBody<std::string> scriptedBody(const std::shared_ptr<BodyScript>& script) {
    return [script](std::string token) { return runScriptedBody(script, std::move(token)); };
}

// The answer to a refresh token that is no longer accepted. The engine turns it into an
// unauthorized error, as the token endpoint cases further down show.
HTTPResponse refusedRefresh() {
    return ScriptedTransport::json(400, {{"error", "invalid_grant"}});
}

// ---- Freshness ---------------------------------------------------------------------------

TEST(AccessTokenTest, IsRefreshedOnlyWhenLessThanSixtySecondsAreLeft) {
    struct Case {
        const char* name;
        std::optional<double> secondsLeft;  // nullopt: no expiry
        // Whether a token request is expected; if not, the stored token comes back unchanged.
        bool refreshes;
    };
    // The limit itself still counts as fresh: 60 s left keeps the token, 59 s renews it. A token
    // without expiry is not renewed on account of its age.
    const Case cases[] = {
        {"exactly 60 s left", 60, false},   {"59 s left", 59, true},
        {"already expired", -10, true},     {"an hour left", 3600, false},
        {"no expiry", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        const Date now = f.clock->now();
        SeedUserOptions options;
        if (c.secondsLeft) {
            options.expiresAt = now + *c.secondsLeft;
        } else {
            options.neverExpires = true;
        }
        seedUser(f, "u1", options);
        // Scripted even for the cases that should not refresh, so an unwanted refresh shows up as
        // the wrong token and a request count of 1.
        scriptTokenAnswer(f, tokenAnswer("renewed", "refresh-2", 3600));

        // The second argument names a token the API has rejected. Without one, the expiry alone
        // decides.
        EXPECT_EQ(f.run(seed(f.engine).validAccessToken("u1", std::nullopt)),
                  c.refreshes ? "renewed" : "access-u1");
        EXPECT_EQ(tokenRequestCount(f), c.refreshes ? 1u : 0u);
    }
}

// Checks the request field by field, then the new credential in both places it must reach: the
// engine's memory and the credential store.
TEST(AccessTokenTest, RefreshSendsTheRefreshGrantAndStoresTheNewCredential) {
    EngineFixture f;
    const Date now = f.clock->now();
    // Ten seconds left is below the 60 s limit, so the call has to refresh.
    seedUser(f, "u1", {.expiresAt = now + 10});
    seedUser(f, "u2");
    scriptTokenAnswer(f, tokenAnswer("renewed", "refresh-2", 3600, "read"));

    EXPECT_EQ(f.run(seed(f.engine).validAccessToken("u1", std::nullopt)), "renewed");

    auto requests = f.transport->requests("POST", tokenEndpointURL(f));
    ASSERT_EQ(requests.size(), 1u);
    // The comparison covers the whole header set, so an Authorization header on a token request
    // would fail it.
    EXPECT_EQ(requests[0].headers, (HTTPHeaders{{"Accept", "application/json"},
                                                {"Content-Type", "application/x-www-form-urlencoded"}}));
    EXPECT_EQ(requests[0].body, formEncodedBody({{"grant_type", "refresh_token"},
                                                 {"refresh_token", "refresh-u1"},
                                                 {"client_id", seed(f.engine).oauth().clientID}}));
    // The answer holds a lifetime of 3600 s; the engine stores the point in time, counted from the
    // current clock.
    const OAuthTokens expected = makeTokens("renewed", "refresh-2", now + 3600, "read");
    EXPECT_EQ(seed(f.engine).storedUsers()[0].credential, expected);
    // The whole list is saved, the other user included.
    ASSERT_EQ(f.credentials->users.size(), 2u);
    EXPECT_EQ(f.credentials->users[0].credential, expected);
    EXPECT_EQ(f.credentials->users[1].id, "u2");
    // Token requests go around the client: not counted against the budget.
    EXPECT_EQ(seed(f.engine).requestLog()->count("refresh-u1", f.clock->now()), 0);
    EXPECT_EQ(seed(f.engine).requestLog()->count("access-u1", f.clock->now()), 0);
}

// Without this fallback the user would lose the refresh token and could not renew the access token
// again.
TEST(AccessTokenTest, RefreshAnswerWithoutRefreshTokenKeepsTheOneThatWasSent) {
    EngineFixture f;
    seedUser(f, "u1", {.expiresAt = f.clock->now()});
    scriptTokenAnswer(f, tokenAnswer("renewed", std::nullopt, std::nullopt));

    f.run(seed(f.engine).validAccessToken("u1", std::nullopt));

    // The missing lifetime replaces the old expiry as well: the renewed token counts as one
    // without expiry.
    EXPECT_EQ(seed(f.engine).storedUsers()[0].credential, makeTokens("renewed", "refresh-u1", std::nullopt));
}

// A caller whose request was rejected passes the token it used. If the stored token differs by
// now, somebody has renewed it already and the caller just gets the current one.
TEST(AccessTokenTest, ARejectedTokenThatWasMeanwhileReplacedIsAnsweredWithoutRequest) {
    EngineFixture f;
    seedUser(f, "u1");
    EXPECT_EQ(f.run(seed(f.engine).validAccessToken("u1", std::string("an-older-token"))), "access-u1");
    EXPECT_EQ(tokenRequestCount(f), 0u);

    scriptTokenAnswer(f, tokenAnswer("renewed", "refresh-2", 3600));
    // Here the rejected token is the stored one, so it is renewed although its expiry has not
    // come.
    EXPECT_EQ(f.run(seed(f.engine).validAccessToken("u1", std::string("access-u1"))), "renewed");
    EXPECT_EQ(tokenRequestCount(f), 1u);
}

// The call fails before anything is sent, and the log entry tells why the user has to sign in
// again.
TEST(AccessTokenTest, NoRefreshTokenIsLoggedAndUnauthorized) {
    EngineFixture f;
    seedUser(f, "u1", {.noRefreshToken = true, .expiresAt = f.clock->now()});
    ScopedLogCapture log;

    EXPECT_EQ(
        failureOf<CloudflareError>(f.executor, seed(f.engine).validAccessToken("u1", std::nullopt)).kind(),
        Kind::unauthorized);
    EXPECT_TRUE(log.contains("User u1 has no refresh token to replace a rejected or expired access token"));
    EXPECT_EQ(tokenRequestCount(f), 0u);
}

// The same error as for a missing refresh token, but silent: there is no stored user the entry
// could be about.
TEST(AccessTokenTest, UnknownUserIsUnauthorizedWithoutLogging) {
    EngineFixture f;
    ScopedLogCapture log;
    EXPECT_EQ(failureOf<CloudflareError>(f.executor, seed(f.engine).validAccessToken("nobody", std::nullopt))
                  .kind(),
              Kind::unauthorized);
    EXPECT_TRUE(log.entries().empty());
}

// ---- Adoption of a credential another process renewed ----------------------------------

TEST(AdoptionTest, TakesAStoredCredentialThatExpiresNoEarlier) {
    struct Case {
        const char* name;
        double storedExpiry;  // seconds from now; the one in memory expires in 10 s
        // When false, the engine must keep the credential it has in memory.
        bool adopted;
    };
    // The credential in memory expires in 10 s, so 10 is the limit and is still adopted, while 5
    // is turned down.
    const Case cases[] = {
        {"later expiry", 3600, true},
        {"equal expiry", 10, true},
        {"earlier expiry", 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        const Date now = f.clock->now();
        seedUser(f, "u1", {.expiresAt = now + 10});
        const OAuthTokens other = makeTokens("other-access", "other-refresh", now + c.storedExpiry);
        // Changes the store behind the engine's back, as another process sharing it would. The
        // engine's own copy still holds access-u1.
        f.credentials->users[0].credential = other;
        ScopedLogCapture log;

        auto adopted = seed(f.engine).adoptRefreshedCredential("u1");

        EXPECT_EQ(adopted.has_value(), c.adopted);
        EXPECT_EQ(seed(f.engine).storedUsers()[0].credential.accessToken,
                  c.adopted ? "other-access" : "access-u1");
        EXPECT_EQ(log.contains("Using the credential of user u1 that another process refreshed"), c.adopted);
        // Adoption only reads: the store already holds the credential, so writing it back would
        // gain nothing.
        EXPECT_EQ(f.credentials->saveCount, 0u);
    }
}

// Goes through the reasons for adopting nothing, in turn, on one engine. None of them may change
// the credential in memory.
TEST(AdoptionTest, NothingToAdopt) {
    EngineFixture f;
    seedUser(f, "u1");
    EXPECT_FALSE(seed(f.engine).adoptRefreshedCredential("u1")) << "store holds the same credential";
    EXPECT_FALSE(seed(f.engine).adoptRefreshedCredential("nobody")) << "not a stored user";
    // The count is compared around a second call, which shows that the unknown user is turned away
    // before the store is read.
    const auto loadsBefore = f.credentials->loadCount;
    seed(f.engine).adoptRefreshedCredential("nobody");
    EXPECT_EQ(f.credentials->loadCount, loadsBefore) << "an unknown user needs no load";

    f.credentials->users.clear();
    EXPECT_FALSE(seed(f.engine).adoptRefreshedCredential("u1")) << "user missing from the store";
    // The user is put back with another access token and an unchanged expiry, which would be
    // adopted if the store could be read. The failing load is the one thing that prevents it.
    f.credentials->users.push_back(seed(f.engine).storedUsers()[0]);
    f.credentials->users[0].credential.accessToken = "other";
    f.credentials->failLoad = true;
    EXPECT_FALSE(seed(f.engine).adoptRefreshedCredential("u1")) << "unreadable store";
    EXPECT_EQ(seed(f.engine).storedUsers()[0].credential.accessToken, "access-u1");
}

// With 30 s left the token in memory is due for renewal, but the store is looked at before the
// token endpoint. A renewal there would spend a refresh token for nothing.
TEST(AdoptionTest, AnAdoptedFreshTokenIsUsedWithoutTokenRequest) {
    EngineFixture f;
    const Date now = f.clock->now();
    seedUser(f, "u1", {.expiresAt = now + 30});
    f.credentials->users[0].credential = makeTokens("other-access", "other-refresh", now + 3600);

    EXPECT_EQ(f.run(seed(f.engine).validAccessToken("u1", std::nullopt)), "other-access");
    EXPECT_EQ(tokenRequestCount(f), 0u);
}

// The store is consulted twice: before the request, when it still holds the same credential, and
// again after the refusal, when the other process has saved its result.
TEST(AdoptionTest, RefusedRefreshAdoptsWhatAnotherProcessSavedMeanwhile) {
    EngineFixture f;
    const Date now = f.clock->now();
    seedUser(f, "u1", {.expiresAt = now + 30});
    // Keeps the token request open, so that the store can change between sending and answer.
    auto hold = f.transport->hold("POST", tokenEndpointURL(f));
    auto task = f.start(seed(f.engine).validAccessToken("u1", std::nullopt));
    ASSERT_TRUE(hold->isWaiting());

    // The other process spent the refresh token first and saved its result.
    f.credentials->users[0].credential = makeTokens("other-access", "other-refresh", now + 3600);
    // The refusal is the expected answer for a refresh token the other process has used up.
    hold->release(refusedRefresh());
    f.executor.runUntilIdle();

    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), "other-access");
}

// A refused refresh normally looks for a better credential in the store. One that carries the very
// refresh token just refused is no help, however late its access token expires.
TEST(AdoptionTest, RefusedRefreshWithTheSameRefreshTokenInTheStoreMarksTheUser) {
    EngineFixture f;
    seedUser(f, "u1", {.expiresAt = f.clock->now() + 30});
    auto hold = f.transport->hold("POST", tokenEndpointURL(f));
    // Goes through the wrapper around user calls, since the test checks the user's status as well
    // as the error.
    auto task = f.start(seed(f.engine).refreshUserAccounts("u1"));
    // A different, fresh access token, but with the refresh token just refused.
    f.credentials->users[0].credential = makeTokens("other-access", "refresh-u1", f.clock->now() + 3600);
    hold->release(refusedRefresh());
    f.executor.runUntilIdle();

    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(failureOf<CloudflareError>(task).kind(), Kind::unauthorized);
    // The user has to sign in again, although the store holds an access token with an hour left.
    EXPECT_EQ(seed(f.engine).userStatus().at("u1"), User::Status::needsReauthorization);
}

// ---- Joined refreshes -----------------------------------------------------------------------

TEST(TokenRefreshJoinTest, ConcurrentCallsWithAnExpiredTokenSendOneTokenRequest) {
    EngineFixture f;
    // Already expired, so each of the calls below needs a renewal before it can go on.
    seedUser(f, "u1", {.expiresAt = f.clock->now() - 1});
    // Cloudflare rotates refresh tokens: a second use of the old one is refused.
    scriptTokenAnswerOnce(f, tokenAnswer("renewed", "refresh-2", 3600));
    // Answers a second token request, if one were sent. Callers that did not join the first
    // refresh would fail here.
    scriptTokenAnswer(f, refusedRefresh());
    auto hold = f.transport->hold("POST", tokenEndpointURL(f));
    auto script = std::make_shared<BodyScript>();

    auto first = f.start(seed(f.engine).authorizedUserCall<std::string>("u1", scriptedBody(script)));
    auto second = f.start(seed(f.engine).authorizedUserCall<std::string>("u1", scriptedBody(script)));
    // The third caller comes by another way, with a rejected token that equals the stored one, and
    // has to join the same refresh.
    auto third = f.start(seed(f.engine).validAccessToken("u1", std::string("access-u1")));
    // Three callers are waiting on a single request.
    EXPECT_EQ(f.transport->inFlight(), 1u);
    hold->release();
    f.executor.runUntilIdle();

    ASSERT_TRUE(first.isDone() && second.isDone() && third.isDone());
    EXPECT_EQ(first.result(), "ok:renewed");
    EXPECT_EQ(second.result(), "ok:renewed");
    EXPECT_EQ(third.result(), "renewed");
    EXPECT_EQ(tokenRequestCount(f), 1u);
    EXPECT_EQ(seed(f.engine).userStatus().at("u1"), User::Status::active);
    // No caller saw a refusal, so nobody is told to sign in again.
    EXPECT_TRUE(f.notifications->posted().empty());
    EXPECT_EQ(f.credentials->users[0].credential.refreshToken, "refresh-2");
}

// Joining is for refreshes that are still running. A finished one left in the map would hand out
// its old result again.
TEST(TokenRefreshJoinTest, AFinishedRefreshIsNotJoinedByTheNextOne) {
    EngineFixture f;
    seedUser(f, "u1", {.expiresAt = f.clock->now() - 1});
    scriptTokenAnswerOnce(f, tokenAnswer("renewed", "refresh-2", 100));
    scriptTokenAnswerOnce(f, tokenAnswer("renewed-again", "refresh-3", 100));

    EXPECT_EQ(f.run(seed(f.engine).validAccessToken("u1", std::nullopt)), "renewed");
    // Of the 100 s lifetime 50 s are left, less than the required 60 s, so the next call must
    // refresh again.
    f.executor.advance(50);
    EXPECT_EQ(f.run(seed(f.engine).validAccessToken("u1", std::nullopt)), "renewed-again");

    auto requests = f.transport->requests("POST", tokenEndpointURL(f));
    ASSERT_EQ(requests.size(), 2u);
    // The second request carries the refresh token from the first answer, not the one the user was
    // seeded with.
    EXPECT_THAT(*requests[1].body, ::testing::HasSubstr("refresh_token=refresh-2"));
    EXPECT_TRUE(seed(f.engine).tokenRefreshes().empty());
}

// Both callers wait on the same refresh and both receive its error, but the refusal is one event
// and posts one notification.
TEST(TokenRefreshJoinTest, AFailedJoinedRefreshFailsEveryCallerAndNotifiesOnce) {
    EngineFixture f;
    seedUser(f, "u1", {.expiresAt = f.clock->now() - 1});
    scriptTokenAnswer(f, refusedRefresh());
    auto hold = f.transport->hold("POST", tokenEndpointURL(f));
    auto script = std::make_shared<BodyScript>();

    auto first = f.start(seed(f.engine).authorizedUserCall<std::string>("u1", scriptedBody(script)));
    auto second = f.start(seed(f.engine).authorizedUserCall<std::string>("u1", scriptedBody(script)));
    hold->release();
    f.executor.runUntilIdle();

    EXPECT_EQ(failureOf<CloudflareError>(first).kind(), Kind::unauthorized);
    EXPECT_EQ(failureOf<CloudflareError>(second).kind(), Kind::unauthorized);
    EXPECT_EQ(tokenRequestCount(f), 1u);
    // The body never runs without a valid token, so no call was made with the expired one.
    EXPECT_TRUE(script->tokens.empty());
    EXPECT_EQ(f.notifications->identifiers(), std::vector<std::string>{"credential-u1"});
}

// The refresh does not belong to the caller that started it. Cancelling that caller must not throw
// away the answer, as the refresh token already sent cannot be used again.
TEST(TokenRefreshJoinTest, ACancelledCallerStillGetsTheRenewedCredentialStored) {
    EngineFixture f;
    seedUser(f, "u1", {.expiresAt = f.clock->now() - 1});
    // The refresh token rotates: once the request is out, only its answer
    // holds a usable refresh token.
    scriptTokenAnswerOnce(f, tokenAnswer("renewed", "refresh-2", 3600));
    scriptTokenAnswer(f, refusedRefresh());
    auto hold = f.transport->hold("POST", tokenEndpointURL(f));
    auto script = std::make_shared<BodyScript>();
    auto call = f.start(seed(f.engine).authorizedUserCall<std::string>("u1", scriptedBody(script)));
    ASSERT_TRUE(hold->isWaiting());

    // Cancelled while the token request is out, before its answer can be stored.
    call.cancel();
    hold->release();
    f.executor.runUntilIdle();

    // Both copies must hold the new refresh token: the one in memory for the next call, the stored
    // one for the next start.
    EXPECT_EQ(seed(f.engine).storedUsers()[0].credential.refreshToken, "refresh-2");
    EXPECT_EQ(f.credentials->users[0].credential.refreshToken, "refresh-2");
    EXPECT_EQ(f.run(seed(f.engine).validAccessToken("u1", std::nullopt)), "renewed");
    // The later call finds the renewed token and needs no request of its own. A second one would
    // have been refused.
    EXPECT_EQ(tokenRequestCount(f), 1u);
}

// ---- A user removed while a call waits ------------------------------------------------------

TEST(RemovedUserTest, ARefreshThatEndsAfterRemovalStoresNothing) {
    EngineFixture f;
    seedUser(f, "u1", {.expiresAt = f.clock->now() - 1});
    seedUser(f, "u2");
    // Removing a user sends a revocation request, which needs an answer here.
    f.transport->respond("POST", revocationEndpointURL(f), ScriptedTransport::text(200, ""));
    // The renewal stays on its way while the user is removed.
    auto hold = f.transport->hold("POST", tokenEndpointURL(f));
    auto script = std::make_shared<BodyScript>();
    auto call = f.start(seed(f.engine).authorizedUserCall<std::string>("u1", scriptedBody(script)));

    // Runs to its end although the token request is still open, so removal does not wait for a
    // running refresh.
    f.run(seed(f.engine).removeUser("u1"));
    hold->release(tokenAnswer("renewed", "refresh-2", 3600));
    f.executor.runUntilIdle();

    ASSERT_TRUE(call.isDone());
    // The waiting call still gets its token and finishes. Only the storing is left out.
    EXPECT_EQ(call.result(), "ok:renewed");
    // Writing the late credential would bring the removed user back, in memory and in the store.
    ASSERT_EQ(seed(f.engine).storedUsers().size(), 1u);
    EXPECT_EQ(seed(f.engine).storedUsers()[0].id, "u2");
    ASSERT_EQ(f.credentials->users.size(), 1u);
    EXPECT_EQ(f.credentials->users[0].id, "u2");
    EXPECT_FALSE(seed(f.engine).userStatus().contains("u1"));
    EXPECT_THAT(f.engine->users(), ElementsAre(::testing::Field(&User::id, "u2")));
}

// A pause written for a user who is gone would stay in the map and hold the same user back after a
// new sign-in.
TEST(RemovedUserTest, ARateLimitThatEndsAfterRemovalLeavesNoPause) {
    EngineFixture f;
    seedUser(f, "u1");
    f.transport->respond("POST", revocationEndpointURL(f), ScriptedTransport::text(200, ""));
    // Holds the call's own API request, not a token request: the seeded token is fresh.
    auto hold = f.transport->hold("GET", accountsPageURL(1));
    auto call = f.start(seed(f.engine).refreshUserAccounts("u1"));

    f.run(seed(f.engine).removeUser("u1"));
    hold->release(ScriptedTransport::json(429, {}, {{"Retry-After", "120"}}));
    f.executor.runUntilIdle();

    // The caller still learns about the limit; the engine just keeps no record of it.
    EXPECT_EQ(failureOf<CloudflareError>(call).kind(), Kind::rateLimited);
    EXPECT_FALSE(seed(f.engine).backoffUntil().contains("u1"));
    EXPECT_FALSE(seed(f.engine).isBackingOff("u1"));
}

// ---- A user signed in again while an answer for the earlier sign-in is on its way ------------

TEST(SignedInAgainTest, LateAnswersOfTheEarlierCredentialLeaveTheNewOneAlone) {
    // Which answer to the earlier credential arrives after the new sign-in: a successful renewal,
    // a refused one, or a second 401 for a call already repeated with a renewed token.
    enum class Late { renewedTokens, refusedRefresh, secondRefusal };
    struct Case {
        const char* name;
        Late late;
        // Whether the user is removed before signing in again. Otherwise the new credential
        // replaces the old one while the user stays in the list.
        bool removedFirst;
    };
    // Each kind of late answer runs in both orders, because a check that merely asks whether the
    // user still exists would pass after a new sign-in.
    const Case cases[] = {
        {"renewed tokens, after removal", Late::renewedTokens, true},
        {"renewed tokens, re-authorized in place", Late::renewedTokens, false},
        {"a refused refresh, after removal", Late::refusedRefresh, true},
        {"a refused refresh, re-authorized in place", Late::refusedRefresh, false},
        {"a 401 of the retried call, after removal", Late::secondRefusal, true},
        {"a 401 of the retried call, re-authorized in place", Late::secondRefusal, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        f.transport->respond("POST", revocationEndpointURL(f), ScriptedTransport::text(200, ""));
        // Scripts the user details for u1, so that the sign-in below is recognised as the same
        // user.
        scriptUser(f, "u1", "u1@example.com");
        // Holds that a case does not use stay null; the check of firstCall below relies on that.
        std::shared_ptr<ScriptedTransport::Hold> tokenHold, firstCall, retriedCall;
        if (c.late == Late::secondRefusal) {
            seedUser(f, "u1");
            scriptTokenAnswer(f, tokenAnswer("renewed", "refresh-2", 3600));
            // Two holds on the same address: the first takes the original request, the second the
            // retry with the renewed token.
            firstCall = f.transport->hold("GET", accountsPageURL(1));
            retriedCall = f.transport->hold("GET", accountsPageURL(1));
        } else {
            seedUser(f, "u1", {.expiresAt = f.clock->now() - 1});
            // Here the token is expired, so the call waits for the token endpoint and has not
            // reached the accounts page.
            tokenHold = f.transport->hold("POST", tokenEndpointURL(f));
        }
        scriptAccounts(f, {{"a1", "Account 1"}});
        auto call = f.start(seed(f.engine).refreshUserAccounts("u1"));
        if (firstCall) {
            // The 401 makes the engine renew the token, which is answered at once, and repeat the
            // call. The repeat then waits in the second hold.
            firstCall->release(ScriptedTransport::json(401, {}));
            f.executor.runUntilIdle();
            ASSERT_TRUE(retriedCall->isWaiting());
        }

        if (c.removedFirst) f.run(seed(f.engine).removeUser("u1"));
        // Differs from the seeded and the renewed credential in both tokens, so any overwrite
        // shows in the comparison.
        const OAuthTokens fresh = makeTokens("fresh", "fresh-r", f.clock->now() + 3600);
        // The new sign-in is complete before the late answer is released; that order is what the
        // test is about.
        f.run(seed(f.engine).addUser(fresh));

        // Now the earlier credential's answer arrives, with the new one already in place.
        switch (c.late) {
            case Late::renewedTokens:
                tokenHold->release(tokenAnswer("renewed", "refresh-2", 3600));
                break;
            case Late::refusedRefresh:
                tokenHold->release(refusedRefresh());
                break;
            case Late::secondRefusal:
                retriedCall->release(ScriptedTransport::json(401, {}));
                break;
        }
        f.executor.runUntilIdle();
        ASSERT_TRUE(call.isDone());

        // One user with exactly the new credential, in memory and in the store, whichever answer
        // came late.
        ASSERT_EQ(seed(f.engine).storedUsers().size(), 1u);
        EXPECT_EQ(seed(f.engine).storedUsers()[0].credential, fresh);
        ASSERT_EQ(f.credentials->users.size(), 1u);
        EXPECT_EQ(f.credentials->users[0].credential, fresh);
        // A refusal that concerns the earlier credential must neither mark the new one nor send a
        // notification about it.
        EXPECT_THAT(f.engine->users(), ElementsAre(::testing::Field(&User::status, User::Status::active)));
        EXPECT_TRUE(f.notifications->posted().empty());
    }
}

// The counterpart to the test above: ignoring late refusals must not go so far that a refusal of
// the current credential is ignored too.
TEST(SignedInAgainTest, TheNewCredentialsOwnRefusalStillMarksTheUser) {
    EngineFixture f;
    scriptUser(f, "u1", "u1@example.com");
    scriptAccounts(f, {{"a1", "Account 1"}});
    f.run(seed(f.engine).addUser(makeTokens("fresh", "fresh-r", f.clock->now() + 3600)));
    // Uses up the whole lifetime of 3600 s, so the next call has to renew the token.
    f.executor.advance(3600);
    scriptTokenAnswer(f, refusedRefresh());

    auto error = failureOf<CloudflareError>(f.executor, seed(f.engine).refreshUserAccounts("u1"));

    EXPECT_EQ(error.kind(), Kind::unauthorized);
    EXPECT_EQ(seed(f.engine).userStatus().at("u1"), User::Status::needsReauthorization);
    EXPECT_EQ(f.notifications->identifiers(), std::vector<std::string>{"credential-u1"});
}

// ---- The user-level wrapper ------------------------------------------------------------------

TEST(AuthorizedUserCallTest, A401ThenASuccessfulRetryEndsActiveWithoutPause) {
    EngineFixture f;
    seedUser(f, "u1");
    // This and the next three lines leave the traces of earlier trouble: a marked and notified
    // user, a grown backoff delay, and a pause that ended a second ago. A success must clear them
    // all.
    seed(f.engine).userStatus()["u1"] = User::Status::needsReauthorization;
    seed(f.engine).persisted().reauthorizationNotified.insert("u1");
    seed(f.engine).backoffDelay()["u1"] = 120;
    // Has to lie in the past: a user inside a pause sends nothing, and the call would fail at
    // once.
    seed(f.engine).backoffUntil()["u1"] = f.clock->now() - 1;
    scriptTokenAnswer(f, tokenAnswer("renewed", "refresh-2", 3600));
    // Answers one request with 401; the retry then gets the account list scripted below.
    f.transport->respondOnce("GET", accountsPageURL(1), ScriptedTransport::json(401, {}));
    scriptAccounts(f, {{"a1", "Account 1"}});

    auto records = f.run(seed(f.engine).refreshUserAccounts("u1"));

    EXPECT_EQ(records, (std::vector<AccountRecord>{{"a1", "Account 1"}}));
    auto requests = f.transport->requests("GET", accountsPageURL(1));
    ASSERT_EQ(requests.size(), 2u);
    // The retry has to carry the renewed token, since repeating the rejected one would only fail
    // again.
    EXPECT_EQ(requests[0].headers.at("Authorization"), "Bearer access-u1");
    EXPECT_EQ(requests[1].headers.at("Authorization"), "Bearer renewed");
    EXPECT_EQ(seed(f.engine).userStatus().at("u1"), User::Status::active);
    // Forgetting the notification allows a new one if the user is refused again later.
    EXPECT_FALSE(seed(f.engine).persisted().reauthorizationNotified.contains("u1"));
    EXPECT_FALSE(seed(f.engine).backoffDelay().contains("u1"));
    EXPECT_FALSE(seed(f.engine).backoffUntil().contains("u1"));
}

// Each row pairs a failure with its traces: the error the caller sees, whether the user is marked
// and notified, how long the pause is and how often the body ran.
TEST(AuthorizedUserCallTest, FailuresAndWhatTheyLeaveBehind) {
    struct Case {
        const char* name;
        // The body's failure for the first and (when it gets one) the renewed token.
        std::optional<CloudflareError> firstFailure;
        // Used when the body runs a second time, with the renewed token. Empty where the retry is
        // never reached.
        std::optional<CloudflareError> retryFailure;
        HTTPResponse tokenAnswer;
        Kind thrown;
        // What the thrown error carries. It can be empty while the engine still sets a pause from
        // its own delay.
        std::optional<double> thrownRetryAfter;
        // The user must sign in again. The same flag decides whether one notification is expected.
        bool marked;
        // Length of the pause in seconds from the start of the call; empty when no pause may be
        // recorded.
        std::optional<double> backoff;
        int bodyRuns;
    };
    const auto renewed = tokenAnswer("renewed", "refresh-2", 3600);
    // A rate limit without a usable waiting time gives a pause of 30 s, even when it comes from
    // the token endpoint; one with Retry-After 45 gives 45 s. A 401 marks the user only once the
    // refresh is refused or the retry fails too.
    const Case cases[] = {
        {"401 twice", CloudflareError::unauthorized(), CloudflareError::unauthorized(), renewed,
         Kind::unauthorized, std::nullopt, true, std::nullopt, 2},
        {"401 and the refresh is refused", CloudflareError::unauthorized(), std::nullopt, refusedRefresh(),
         Kind::unauthorized, std::nullopt, true, std::nullopt, 1},
        {"401 and the token endpoint is rate limited", CloudflareError::unauthorized(), std::nullopt,
         ScriptedTransport::json(429, {}), Kind::rateLimited, std::nullopt, false, 30, 1},
        {"429 with Retry-After", CloudflareError::rateLimited(45), std::nullopt, renewed, Kind::rateLimited,
         45, false, 45, 1},
        {"429 after a retry", CloudflareError::unauthorized(), CloudflareError::rateLimited(), renewed,
         Kind::rateLimited, std::nullopt, false, 30, 2},
        {"an API error passes unchanged", CloudflareError::api(500, {"boom"}), std::nullopt, renewed,
         Kind::api, std::nullopt, false, std::nullopt, 1},
        {"the analytics limit passes unchanged", CloudflareError::analyticsRateLimited(), std::nullopt,
         renewed, Kind::analyticsRateLimited, std::nullopt, false, std::nullopt, 1},
        {"401 and the refusal holds a number beyond a double", CloudflareError::unauthorized(), std::nullopt,
         ScriptedTransport::text(401, R"({"error":"invalid_grant","detail":1e999})"), Kind::unauthorized,
         std::nullopt, true, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        seedUser(f, "u1");
        scriptTokenAnswer(f, c.tokenAnswer);
        auto script = std::make_shared<BodyScript>();
        // Failures are keyed by token: access-u1 fails the first run, renewed the retry.
        if (c.firstFailure) script->failures.emplace("access-u1", *c.firstFailure);
        if (c.retryFailure) script->failures.emplace("renewed", *c.retryFailure);
        const Date now = f.clock->now();

        auto error = failureOf<CloudflareError>(
            f.executor, seed(f.engine).authorizedUserCall<std::string>("u1", scriptedBody(script)));

        EXPECT_EQ(error.kind(), c.thrown);
        EXPECT_EQ(error.retryAfter(), c.thrownRetryAfter);
        // Two runs mean that the token was renewed in between. More than one retry would show here
        // as a third.
        EXPECT_EQ(static_cast<int>(script->tokens.size()), c.bodyRuns);
        // Tests for the entry first, because at throws for a user without one.
        EXPECT_EQ(seed(f.engine).userStatus().contains("u1") &&
                      seed(f.engine).userStatus().at("u1") == User::Status::needsReauthorization,
                  c.marked);
        EXPECT_EQ(f.notifications->posted().size(), c.marked ? 1u : 0u);
        if (c.backoff) {
            ASSERT_TRUE(seed(f.engine).backoffUntil().contains("u1"));
            // Counted from the start of the call; the clock does not move while the answers are
            // scripted.
            EXPECT_EQ(seed(f.engine).backoffUntil().at("u1"), now + *c.backoff);
        } else {
            EXPECT_FALSE(seed(f.engine).backoffUntil().contains("u1"));
        }
    }
}

// The pause is checked before the token. With an expired token, the opposite order would send a
// refresh in the middle of the pause.
TEST(AuthorizedUserCallTest, AUserInsideARateLimitPauseSendsNothing) {
    EngineFixture f;
    seedUser(f, "u1", {.expiresAt = f.clock->now() - 1});
    seed(f.engine).recordRateLimit("u1", 120);
    const Date until = seed(f.engine).backoffUntil().at("u1");
    auto script = std::make_shared<BodyScript>();

    auto error = failureOf<CloudflareError>(
        f.executor, seed(f.engine).authorizedUserCall<std::string>("u1", scriptedBody(script)));

    // The error carries no waiting time, although the engine knows when the pause ends.
    EXPECT_EQ(error, CloudflareError::rateLimited());
    EXPECT_TRUE(script->tokens.empty());
    EXPECT_TRUE(f.transport->requests().empty());
    // Being turned away is not another rate limit, so the pause neither grows nor starts again.
    EXPECT_EQ(seed(f.engine).backoffUntil().at("u1"), until);
}

// ---- The account-level wrapper --------------------------------------------------------------

TEST(AuthorizedAccountCallTest, ChoosesTheUserThatCanMakeTheCall) {
    struct Case {
        const char* name;
        // Set before the call starts: such a user is passed over without a try.
        bool ownerAlreadyMarked;
        bool secondAlreadyMarked;
        // The answer to the owner's token; the second user's token always succeeds.
        std::optional<CloudflareError> ownerFailure;
        // The tokens tried, in order. The last one is the token that served the call or whose
        // failure ended the search.
        std::vector<std::string> expectedTokens;
        // Empty when one of the users served the call.
        std::optional<Kind> thrown;
    };
    // Only a refusal of the user's sign-in moves the search on. A rate limit or an API error goes
    // straight to the caller, although another user could be asked.
    const Case cases[] = {
        {"the owner succeeds", false, false, std::nullopt, {"access-u1"}, std::nullopt},
        {"the owner is refused, the next user serves",
         false,
         false,
         CloudflareError::unauthorized(),
         {"access-u1", "access-u2"},
         std::nullopt},
        {"a marked owner is skipped", true, false, std::nullopt, {"access-u2"}, std::nullopt},
        {"the owner's 429 ends the search",
         false,
         false,
         CloudflareError::rateLimited(),
         {"access-u1"},
         Kind::rateLimited},
        {"an API error ends the search", false, false, CloudflareError::api(403), {"access-u1"}, Kind::api},
        {"everybody needs re-authorization", true, true, std::nullopt, {}, Kind::unauthorized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        // Without refresh tokens a 401 cannot be retried: the user is refused at once.
        seedUser(f, "u1", {.noRefreshToken = true});
        seedUser(f, "u2", {.noRefreshToken = true});
        // u1 is the owner and u2 the further user with access, which fixes the order in which they
        // are tried.
        seedAccount(f, Account{"a1", "Account 1", "u1", {"u2"}});
        if (c.ownerAlreadyMarked) seed(f.engine).userStatus()["u1"] = User::Status::needsReauthorization;
        if (c.secondAlreadyMarked) seed(f.engine).userStatus()["u2"] = User::Status::needsReauthorization;
        auto script = std::make_shared<BodyScript>();
        if (c.ownerFailure) script->failures.emplace("access-u1", *c.ownerFailure);

        auto task = f.start(seed(f.engine).authorizedAccountCall<std::string>("a1", scriptedBody(script)));

        // Done right after the start: the scripted body answers without a request, and without
        // refresh tokens none is sent for a renewal.
        ASSERT_TRUE(task.isDone());
        EXPECT_EQ(script->tokens, c.expectedTokens);
        if (c.thrown) {
            EXPECT_EQ(failureOf<CloudflareError>(task).kind(), *c.thrown);
        } else {
            // The cases that throw nothing list at least one token, so back is valid here.
            EXPECT_EQ(task.result(), "ok:" + c.expectedTokens.back());
        }
        // Only a refusal seen here marks anyone; nobody is marked for being skipped.
        const bool ownerRefusedHere = c.ownerFailure && c.ownerFailure->is(Kind::unauthorized);
        EXPECT_EQ(f.notifications->posted().size(), ownerRefusedHere ? 1u : 0u);
    }
}

// No user can be found for the call, so the body never runs. The error must not be blamed on a
// user who had no part in it.
TEST(AuthorizedAccountCallTest, AnUnknownAccountIsUnauthorized) {
    EngineFixture f;
    seedUser(f, "u1");
    auto script = std::make_shared<BodyScript>();
    auto error = failureOf<CloudflareError>(
        f.executor, seed(f.engine).authorizedAccountCall<std::string>("a9", scriptedBody(script)));
    EXPECT_EQ(error.kind(), Kind::unauthorized);
    EXPECT_TRUE(script->tokens.empty());
    EXPECT_TRUE(seed(f.engine).userStatus().empty());
}

// ---- The token endpoint ------------------------------------------------------------------------

TEST(TokenRequestTest, AnswersBecomeTokensOrErrors) {
    struct Case {
        const char* name;
        HTTPResponse answer;
        std::optional<OAuthTokens> tokens;  // expiry relative to the start time
        // Exactly one of tokens and error is set in each row; the check below reads error when
        // tokens is empty.
        std::optional<CloudflareError> error;
        // Part of the expected message, so most rows leave out the beginning that they share.
        const char* logged;  // nullptr: nothing logged
    };
    // The table needs the start time before a fixture exists. A fresh executor supplies it, and
    // the loop checks that each fixture's clock starts at the same moment.
    const Date t0 = ManualExecutor().now();
    // Valid JSON that is nested far too deep, to show that the parser gives up with an error and
    // does not exhaust the stack.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    // The status decides first: 200 gives tokens or a decoding error, and neither is logged. A
    // 401, or a 400 with invalid_grant, means unauthorized; 429 means rate limited; the other
    // failures keep their status and the error code if there is one. An unreadable body counts as
    // having no code.
    const Case cases[] = {
        {"full answer", tokenAnswer("a", "r", 3600, "s"), makeTokens("a", "r", t0 + 3600, "s"), std::nullopt,
         nullptr},
        {"fractional lifetime", tokenAnswer("a", "r", 1.5), makeTokens("a", "r", t0 + 1.5), std::nullopt,
         nullptr},
        {"no refresh token keeps the one given", tokenAnswer("a", std::nullopt, std::nullopt),
         makeTokens("a", "kept", std::nullopt), std::nullopt, nullptr},
        {"200 that is not JSON", ScriptedTransport::text(200, "<html>"), std::nullopt,
         CloudflareError::decoding("Invalid token response"), nullptr},
        {"200 without access token", ScriptedTransport::json(200, {{"refresh_token", "r"}}), std::nullopt,
         CloudflareError::decoding("Invalid token response"), nullptr},
        {"400 invalid_grant", ScriptedTransport::json(400, {{"error", "invalid_grant"}}), std::nullopt,
         CloudflareError::unauthorized(),
         "Token request (refresh_token) failed with HTTP 400: invalid_grant"},
        {"401 invalid_client", ScriptedTransport::json(401, {{"error", "invalid_client"}}), std::nullopt,
         CloudflareError::unauthorized(), "failed with HTTP 401: invalid_client"},
        {"401 without a code", ScriptedTransport::text(401, ""), std::nullopt,
         CloudflareError::unauthorized(), "failed with HTTP 401: no error code"},
        {"400 invalid_request", ScriptedTransport::json(400, {{"error", "invalid_request"}}), std::nullopt,
         CloudflareError::api(400, {"invalid_request"}), "failed with HTTP 400: invalid_request"},
        {"400 without a code", ScriptedTransport::json(400, {{"message", "bad"}}), std::nullopt,
         CloudflareError::api(400), "failed with HTTP 400: no error code"},
        {"500 that is not JSON", ScriptedTransport::text(500, "Internal Server Error"), std::nullopt,
         CloudflareError::api(500), "Token request (refresh_token) failed with HTTP 500: no error code"},
        {"429 ignores Retry-After",
         ScriptedTransport::json(429, {{"error", "slow_down"}}, {{"Retry-After", "30"}}), std::nullopt,
         CloudflareError::rateLimited(), "failed with HTTP 429: slow_down"},
        {"302 with a code", ScriptedTransport::json(302, {{"error", "moved"}}), std::nullopt,
         CloudflareError::api(302, {"moved"}), "failed with HTTP 302: moved"},
        // Hostile answers fail like any unreadable one.
        {"200 with a lifetime beyond a double",
         ScriptedTransport::text(200, R"({"access_token":"a","expires_in":1e999})"), std::nullopt,
         CloudflareError::decoding("Invalid token response"), nullptr},
        {"200 nested 10,000 deep", ScriptedTransport::text(200, R"({"access_token":"a","x":)" + deep + "}"),
         std::nullopt, CloudflareError::decoding("Invalid token response"), nullptr},
        {"401 with a number beyond a double",
         ScriptedTransport::text(401, R"({"error":"invalid_grant","detail":1e999})"), std::nullopt,
         CloudflareError::unauthorized(), "failed with HTTP 401: no error code"},
        {"400 nested 10,000 deep",
         ScriptedTransport::text(400, R"({"error":"invalid_grant","x":)" + deep + "}"), std::nullopt,
         CloudflareError::api(400), "failed with HTTP 400: no error code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        ASSERT_EQ(f.clock->now(), t0);
        scriptTokenAnswer(f, c.answer);
        ScopedLogCapture log;
        // The last argument is the refresh token to keep when the answer brings none, as in the
        // third row.
        auto task = f.start(seed(f.engine).requestTokens(
            {{"grant_type", "refresh_token"}, {"refresh_token", "kept"}}, "kept"));
        ASSERT_TRUE(task.isDone());
        if (c.tokens) {
            EXPECT_EQ(task.result(), *c.tokens);
        } else {
            // Compares the whole error, not just its kind: a waiting time taken from the
            // Retry-After header would fail the 429 row.
            EXPECT_EQ(failureOf<CloudflareError>(task), *c.error);
        }
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << (log.entries().empty() ? "" : log.entries()[0].message);
            // One entry per failed request, so the reason is neither lost nor logged twice.
            EXPECT_EQ(log.entries().size(), 1u);
        } else {
            EXPECT_TRUE(log.entries().empty());
        }
    }
}

// At a sign-in there is no earlier refresh token to fall back on, so the missing one stays missing
// and nothing is invented for it.
TEST(TokenRequestTest, SignInAnswerWithoutRefreshTokenHasNone) {
    EngineFixture f;
    scriptTokenAnswer(f, tokenAnswer("a", std::nullopt, 60));
    auto tokens = f.run(seed(f.engine).requestTokens({{"grant_type", "authorization_code"}}, std::nullopt));
    EXPECT_EQ(tokens.refreshToken, std::nullopt);
}

// Whatever the transport throws reaches the caller as a CloudflareError that keeps the message, so
// callers need to handle one type of error.
TEST(TokenRequestTest, AFailedSendIsATransportError) {
    EngineFixture f;
    f.transport->fail("POST", tokenEndpointURL(f), std::runtime_error("offline"));
    auto error = failureOf<CloudflareError>(f.executor, seed(f.engine).requestTokens({}, std::nullopt));
    EXPECT_EQ(error, CloudflareError::transport("offline"));
}

// The log message quotes the grant type from the form. When the form has none, the brackets stay
// empty and the request still fails in the normal way.
TEST(TokenRequestTest, AFormWithoutGrantTypeLogsAnEmptyOne) {
    EngineFixture f;
    scriptTokenAnswer(f, ScriptedTransport::text(503, ""));
    ScopedLogCapture log;
    failureOf<CloudflareError>(f.executor, seed(f.engine).requestTokens({}, std::nullopt));
    EXPECT_TRUE(log.contains("Token request () failed with HTTP 503: no error code"));
}

// ---- Revocation ------------------------------------------------------------------------------

TEST(RevocationTest, SendsTheRefreshTokenElseTheAccessToken) {
    EngineFixture f;
    f.transport->respond("POST", revocationEndpointURL(f), ScriptedTransport::text(200, ""));
    // With both tokens present the refresh token is sent.
    f.run(seed(f.engine).revokeTokens(makeTokens("a", "r", std::nullopt)));
    // Without a refresh token, the access token is the one thing left to revoke.
    f.run(seed(f.engine).revokeTokens(makeTokens("a", std::nullopt, std::nullopt)));

    auto requests = f.transport->requests("POST", revocationEndpointURL(f));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers, (HTTPHeaders{{"Content-Type", "application/x-www-form-urlencoded"}}));
    // Carries the token and the client id and nothing more; the comparison is with the complete
    // encoded form.
    EXPECT_EQ(requests[0].body,
              formEncodedBody({{"token", "r"}, {"client_id", seed(f.engine).oauth().clientID}}));
    EXPECT_EQ(requests[1].body,
              formEncodedBody({{"token", "a"}, {"client_id", seed(f.engine).oauth().clientID}}));
}

// Revocation is a courtesy to the server. Neither a transport error nor an HTTP error may reach
// the caller or the log, or disturb the removal of a user.
TEST(RevocationTest, AFailureLeavesNoTrace) {
    for (bool transportFails : {false, true}) {
        SCOPED_TRACE(transportFails ? "transport failure" : "HTTP 500");
        EngineFixture f;
        if (transportFails) {
            f.transport->fail("POST", revocationEndpointURL(f), std::runtime_error("offline"));
        } else {
            f.transport->respond("POST", revocationEndpointURL(f), ScriptedTransport::text(500, "no"));
        }
        ScopedLogCapture log;
        EXPECT_NO_THROW(f.run(seed(f.engine).revokeTokens(makeTokens("a", "r", std::nullopt))));
        EXPECT_TRUE(log.entries().empty());
        EXPECT_EQ(f.transport->requests().size(), 1u) << "never retried";
    }
}

// ---- The stored users' load and save --------------------------------------------------------------

TEST(StoredUsersSaveTest, AFailedLoadIsRetriedThenWhatThisRunHoldsIsMergedAndSaved) {
    // The two occasions on which the engine tries a failed load again. Both must lead to the same
    // merged list.
    enum class Trigger { save, accountsRefresh };
    for (Trigger trigger : {Trigger::save, Trigger::accountsRefresh}) {
        SCOPED_TRACE(trigger == Trigger::save ? "retried before a save" : "retried at an accounts refresh");
        EngineFixture f;
        const Date t0 = f.clock->now();
        // Known to the store alone: a save made without loading first would delete this user.
        const StoredUser other{"other", std::nullopt, makeTokens("x", "y", std::nullopt), t0 - 100};
        // An earlier run's credential of u1, older than this run's sign-in.
        const StoredUser earlierU1{"u1", "old@example.com", makeTokens("old", "old-r", t0 - 50), t0 - 200};
        f.credentials->users = {other, earlierU1};
        f.credentials->failLoad = true;  // a locked keyring at start
        scriptAccounts(f, {});
        ScopedLogCapture log;
        f.run(f.engine->start());
        // The flag is what later keeps a save from writing over a list the engine has never seen.
        EXPECT_TRUE(seed(f.engine).storedUsersLoadFailed());
        EXPECT_TRUE(f.engine->users().empty());

        // Signed in during this run, renewed while the store is still locked.
        seedUser(f, "u1", {.expiresAt = t0 - 1, .addedAt = t0, .inCredentialStore = false});
        scriptTokenAnswer(f, tokenAnswer("renewed", "refresh-2", 3600));
        // The renewed token is usable at once, whether or not it can be saved.
        EXPECT_EQ(f.run(seed(f.engine).validAccessToken("u1", std::nullopt)), "renewed");
        // Writing now would replace the unread list with u1 alone and lose the other user.
        EXPECT_EQ(f.credentials->saveCount, 0u);
        EXPECT_TRUE(log.contains("Not saving the stored users"));

        f.credentials->failLoad = false;  // unlocked
        if (trigger == Trigger::save) {
            // Uses up the renewed token's lifetime, so the next call renews again and has to save.
            // That save first repeats the load.
            f.executor.advance(3600);
            scriptTokenAnswer(f, tokenAnswer("renewed-again", "refresh-3", 3600));
            EXPECT_EQ(f.run(seed(f.engine).validAccessToken("u1", std::nullopt)), "renewed-again");
        } else {
            // The accounts refresh repeats the load before it asks for accounts, so the users it
            // finds take part in the same round.
            f.run(seed(f.engine).refreshAccounts());
        }

        // The save case went through a second renewal, so a later token is expected there.
        const std::string u1Access = trigger == Trigger::save ? "renewed-again" : "renewed";
        EXPECT_FALSE(seed(f.engine).storedUsersLoadFailed());
        // Loading and merging come first, then a single write with the complete list.
        ASSERT_EQ(f.credentials->saveCount, 1u);
        // Stored order (by first sign-in) and the earlier sign-in date kept; this run's credential wins.
        ASSERT_EQ(f.credentials->users.size(), 2u);
        // u1 comes first because its earlier sign-in, at t0 - 200, is kept; other signed in at t0
        // - 100.
        EXPECT_EQ(f.credentials->users[0].id, "u1");
        EXPECT_EQ(f.credentials->users[0].addedAt, t0 - 200);
        EXPECT_EQ(f.credentials->users[0].credential.accessToken, u1Access);
        // The address comes from this run too, not from the older stored entry.
        EXPECT_EQ(f.credentials->users[0].email, "u1@example.com");
        EXPECT_EQ(f.credentials->users[1], other);
        // Memory and store hold the same list after the merge.
        EXPECT_EQ(seed(f.engine).storedUsers(), f.credentials->users);
        EXPECT_THAT(f.engine->users(),
                    ElementsAre(::testing::Field(&User::id, "u1"), ::testing::Field(&User::id, "other")));
        if (trigger == Trigger::accountsRefresh) {
            // The users from the store were refreshed with the others.
            EXPECT_EQ(f.transport->requestCount("GET", accountsPageURL(1)), 2u);
        }
    }
}

// Under load the keyring answers after the short time the engine may wait:
// the start goes on without the users, they come with the answer, and the
// store is written only when this run changed something. Rewriting it for
// nothing would drop what a newer version stored there.
TEST(StoredUsersSaveTest, ASlowFirstReadIsAWaitAndTheStoreIsWrittenOnlyWhenSomethingChanged) {
    struct Case {
        const char* name;
        // Runs between the start and the store's answer; empty when nothing happens in that time.
        std::function<void(EngineFixture&)> whileWaiting;
        // Runs once the stored users have been loaded; empty when nothing more happens.
        std::function<void(EngineFixture&)> afterTheAnswer;
        // Writes expected over the whole case. Nothing may be written before the answer, so they
        // all come after it.
        std::size_t saves;
        std::vector<std::string> storedIDs;  // by first sign-in
    };
    // The first two rows must write nothing, even though the second asks for a save. The last two
    // change the list, by a new user and by a renewed credential, and write once.
    const Case cases[] = {
        {"nothing changes", {}, {}, 0, {"other", "u1"}},
        {"the same users saved again",
         {},
         [](EngineFixture& f) { seed(f.engine).saveStoredUsers(); },
         0,
         {"other", "u1"}},
        {"a sign-in while waiting",
         [](EngineFixture& f) {
             seedUser(f, "u3", {.inCredentialStore = false});
             // Asked for while the store has not answered, so the save has to wait and is made up
             // after the load.
             seed(f.engine).saveStoredUsers();
         },
         {},
         1,
         {"other", "u1", "u3"}},
        {"a renewal after the answer",
         {},
         [](EngineFixture& f) {
             scriptTokenAnswer(f, tokenAnswer("renewed", "refresh-2", 3600));
             // Passing the current token as rejected forces a renewal, although it still has an
             // hour left.
             EXPECT_EQ(f.run(seed(f.engine).validAccessToken("u1", "access-u1")), "renewed");
         },
         1,
         {"other", "u1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        const Date t0 = f.clock->now();
        // Stored in another order than by first sign-in: order alone is no change.
        const StoredUser u1{"u1", std::nullopt, makeTokens("access-u1", "refresh-u1", t0 + 3600), t0 - 100};
        const StoredUser other{"other", std::nullopt, makeTokens("x", "y", std::nullopt), t0 - 200};
        f.credentials->users = {u1, other};
        // Different from failLoad: the store has not refused, it just has not answered yet.
        f.credentials->notAnswering = true;
        scriptAccounts(f, {});
        ScopedLogCapture log;

        f.run(f.engine->start());
        EXPECT_TRUE(f.engine->users().empty());
        // An empty std::function converts to false. Calling one would throw, so each hook is
        // tested first.
        if (c.whileWaiting) c.whileWaiting(f);
        EXPECT_EQ(f.credentials->saveCount, 0u);

        f.credentials->notAnswering = false;  // the answer came
        // Fetches the answer, merges the stored users with those of this run and makes up a
        // waiting save.
        f.engine->retryCredentialStore();
        EXPECT_THAT(f.engine->users(), ::testing::Contains(::testing::Field(&User::id, "u1")));
        if (c.afterTheAnswer) c.afterTheAnswer(f);
        f.executor.runUntilIdle();

        EXPECT_EQ(f.credentials->saveCount, c.saves);
        std::vector<std::string> stored;
        for (const auto& user : f.credentials->users) stored.push_back(user.id);
        // The cases without a write keep the store's own order, u1 before other, so both lists are
        // compared sorted by id.
        std::sort(stored.begin(), stored.end());
        EXPECT_EQ(stored, c.storedIDs);
        EXPECT_FALSE(seed(f.engine).storedUsersSavePending());
        EXPECT_TRUE(f.notifications->posted().empty());
        // A wait, not a failure.
        for (const auto& entry : log.entries()) {
            // Anything logged as an error would report a failure where there was only a delay.
            EXPECT_LT(entry.level, LogLevel::error) << entry.message;
            EXPECT_EQ(entry.message.find("Couldn't"), std::string::npos) << entry.message;
        }
    }
}

// The store still holds an entry for u1 that could not be deleted at the time. The removal has to
// be remembered, or the merge after a later load would bring the user back.
TEST(StoredUsersSaveTest, AUserRemovedWhileTheStoreWasUnreadableStaysRemoved) {
    EngineFixture f;
    const Date t0 = f.clock->now();
    const StoredUser other{"other", std::nullopt, makeTokens("x", "y", std::nullopt), t0 - 100};
    const StoredUser earlierU1{"u1", std::nullopt, makeTokens("old", "old-r", std::nullopt), t0 - 200};
    f.credentials->users = {earlierU1, other};
    f.credentials->failLoad = true;
    f.transport->respond("POST", revocationEndpointURL(f), ScriptedTransport::text(200, ""));
    scriptAccounts(f, {});
    f.run(f.engine->start());
    // Signed in during this run and known only in memory, since the store cannot be read.
    seedUser(f, "u1", {.inCredentialStore = false});

    f.run(seed(f.engine).removeUser("u1"));
    // The removal cannot reach the store yet, so the earlier entry of u1 is still in there.
    EXPECT_EQ(f.credentials->saveCount, 0u);
    f.credentials->failLoad = false;
    // Repeats the load, now with success, and has to leave u1 out of the merged list and write the
    // result.
    f.run(seed(f.engine).refreshAccounts());

    EXPECT_EQ(f.credentials->users, std::vector<StoredUser>{other});
    EXPECT_EQ(seed(f.engine).storedUsers(), std::vector<StoredUser>{other});
}

// The credential in memory changes before, and independently of, the save. Going back to the old
// one would leave the user with a refresh token that is already spent.
TEST(StoredUsersSaveTest, AFailedSaveKeepsTheNewTokenInUse) {
    EngineFixture f;
    seedUser(f, "u1", {.expiresAt = f.clock->now() - 1});
    f.credentials->failSave = true;
    scriptTokenAnswer(f, tokenAnswer("renewed", "refresh-2", 3600));

    EXPECT_EQ(f.run(seed(f.engine).validAccessToken("u1", std::nullopt)), "renewed");
    EXPECT_EQ(seed(f.engine).storedUsers()[0].credential.accessToken, "renewed");
    // The second call finds the renewed token in memory, so the request count stays at 1.
    EXPECT_EQ(f.run(seed(f.engine).validAccessToken("u1", std::nullopt)), "renewed");
    EXPECT_EQ(tokenRequestCount(f), 1u);
}

// Cloudflare retires a refresh token when it renews the credential: a renewal
// whose save failed lives only in memory until a save works.
TEST(StoredUsersSaveTest, ARenewalWhoseSaveFailedStaysPendingUntilTheStoreAnswers) {
    // The occasions on which a waiting save is tried again. The first and the last both go through
    // retryCredentialStore.
    enum class Trigger { storeAnswersAgain, accountsRefresh, quitting };
    for (Trigger trigger : {Trigger::storeAnswersAgain, Trigger::accountsRefresh, Trigger::quitting}) {
        SCOPED_TRACE(static_cast<int>(trigger));
        EngineFixture f;
        seedUser(f, "u1", {.expiresAt = f.clock->now() - 1});
        scriptAccounts(f, {});
        f.credentials->failSave = true;  // the keyring is away during the renewal
        scriptTokenAnswer(f, tokenAnswer("renewed", "refresh-rotated", 3600));
        ScopedLogCapture log;

        EXPECT_EQ(f.run(seed(f.engine).validAccessToken("u1", std::nullopt)), "renewed");
        // Remembers that memory is ahead of the store, so that a later occasion can make up the
        // write.
        EXPECT_TRUE(seed(f.engine).storedUsersSavePending());
        // The store still holds the refresh token that the renewal has used up; a start from this
        // state could not renew the credential.
        EXPECT_NE(f.credentials->users[0].credential.refreshToken, "refresh-rotated");
        f.executor.runUntilIdle();
        EXPECT_TRUE(f.notifications->posted().empty()) << "a first failure is not worth a notice";

        f.credentials->failSave = false;  // back
        switch (trigger) {
            case Trigger::storeAnswersAgain:
            case Trigger::quitting:
                // Returns true when nothing is left to save afterwards.
                EXPECT_TRUE(f.engine->retryCredentialStore());
                break;
            case Trigger::accountsRefresh:
                // Makes up the waiting save along the way, without a call meant for the store.
                f.run(seed(f.engine).refreshAccounts());
                break;
        }
        EXPECT_FALSE(seed(f.engine).storedUsersSavePending());
        ASSERT_EQ(f.credentials->users.size(), 1u);
        EXPECT_EQ(f.credentials->users[0].credential.refreshToken, "refresh-rotated");
        EXPECT_EQ(f.credentials->users[0].credential.accessToken, "renewed");
        f.executor.runUntilIdle();
        EXPECT_TRUE(f.notifications->posted().empty());
        EXPECT_TRUE(log.contains("saved after all"));
        // Nothing left: another retry writes nothing.
        const std::size_t saves = f.credentials->saveCount;
        // Also true when there was nothing to do, and the save count shows that the store is left
        // alone.
        EXPECT_TRUE(f.engine->retryCredentialStore());
        EXPECT_EQ(f.credentials->saveCount, saves);
    }
}

// A spell runs from the first failed save to the next successful one. Its first failure is silent,
// the first failed retry tells the user, further retries are silent again, and the success
// withdraws the notice.
TEST(StoredUsersSaveTest, ASaveThatStillFailsWhenRetriedTellsTheUserOncePerSpellUntilItIsSaved) {
    EngineFixture f;
    seedUser(f, "u1", {.expiresAt = f.clock->now() - 1});
    f.credentials->failSave = true;
    scriptTokenAnswer(f, tokenAnswer("renewed", "refresh-2", 3600));
    // The first failure of the spell: the save fails, but the call still gets its token.
    EXPECT_EQ(f.run(seed(f.engine).validAccessToken("u1", std::nullopt)), "renewed");

    EXPECT_FALSE(f.engine->retryCredentialStore());
    // The second failed retry must not add another notice to the one already shown.
    EXPECT_FALSE(f.engine->retryCredentialStore());
    f.executor.runUntilIdle();
    ASSERT_EQ(f.notifications->identifiers(), std::vector<std::string>{"credentials-unsaved"});
    const EngineNotification notice = f.notifications->posted()[0];
    EXPECT_EQ(notice.title, "Sign-in not saved");
    // It must not send the user into the restart that would lose the sign-in.
    EXPECT_EQ(notice.body.find("restart"), std::string::npos);
    // The failed retries leave the credential in memory alone, so there is still something to save
    // later.
    EXPECT_EQ(seed(f.engine).storedUsers()[0].credential.refreshToken, "refresh-2");

    // Saved at last: the notice is taken back, once.
    f.credentials->failSave = false;
    EXPECT_TRUE(f.engine->retryCredentialStore());
    // Finds nothing left to save and must not withdraw the notice a second time.
    EXPECT_TRUE(f.engine->retryCredentialStore());
    f.executor.runUntilIdle();
    EXPECT_EQ(f.notifications->withdrawn(), std::vector<std::string>{"credentials-unsaved"});

    // A new spell of failures tells again, and its end takes it back again.
    f.credentials->failSave = true;
    // The token's lifetime is over, so the next call renews it and runs into the failing save,
    // which opens the second spell.
    f.executor.advance(3600);
    scriptTokenAnswer(f, tokenAnswer("renewed-2", "refresh-3", 3600));
    EXPECT_EQ(f.run(seed(f.engine).validAccessToken("u1", std::nullopt)), "renewed-2");
    EXPECT_FALSE(f.engine->retryCredentialStore());
    EXPECT_FALSE(f.engine->retryCredentialStore());
    f.executor.runUntilIdle();
    // The list keeps what was posted before, so two entries mean one notice per spell.
    EXPECT_EQ(f.notifications->identifiers(),
              (std::vector<std::string>{"credentials-unsaved", "credentials-unsaved"}));
    // Still the withdrawal of the first spell; the second notice stands until the save works.
    EXPECT_EQ(f.notifications->withdrawn().size(), 1u);
    f.credentials->failSave = false;
    EXPECT_TRUE(f.engine->retryCredentialStore());
    f.executor.runUntilIdle();
    EXPECT_EQ(f.notifications->withdrawn(),
              (std::vector<std::string>{"credentials-unsaved", "credentials-unsaved"}));
    // The newest credential is the one that reaches the store in the end.
    EXPECT_EQ(f.credentials->users[0].credential.refreshToken, "refresh-3");
}

TEST(StoredUsersSaveTest, AnUnreadableStoreIsReplacedOnlyWhenTheUserAgreesAndItStillAnswersUnreadably) {
    // What the store turns out to be when the user agrees to the replacement. The engine has to
    // look again at that moment, as its earlier finding may no longer be true.
    enum class AtReplacement { stillUnreadable, lockedNow, readableNow };
    for (AtReplacement at :
         {AtReplacement::stillUnreadable, AtReplacement::lockedNow, AtReplacement::readableNow}) {
        SCOPED_TRACE(static_cast<int>(at));
        EngineFixture f;
        // Used by the readableNow case alone, as the content that appears once the item can be
        // read again.
        const StoredUser fromElsewhere{"other", std::nullopt, makeTokens("x", "y", std::nullopt),
                                       f.clock->now() - 500};
        f.credentials->unreadable = true;  // garbage bytes in the item
        scriptAccounts(f, {});
        f.run(f.engine->start());
        // Kept apart from an ordinary failed load, because waiting does not mend garbage: it takes
        // the user's consent to write over it.
        EXPECT_TRUE(seed(f.engine).storedUsersUnreadable());

        // A sign-in of this run is not saved over the unreadable item on its own.
        seedUser(f, "u1", {.inCredentialStore = false});
        // Neither a direct save nor a retry may write over the item. It could still hold users
        // that somebody is able to recover.
        seed(f.engine).saveStoredUsers();
        f.engine->retryCredentialStore();
        EXPECT_EQ(f.credentials->saveCount, 0u);
        f.executor.runUntilIdle();
        EXPECT_TRUE(f.notifications->posted().empty()) << "the application offers the replacement instead";

        switch (at) {
            case AtReplacement::stillUnreadable:
                // The one case that really overwrites. The store then holds just the users of this
                // run.
                EXPECT_TRUE(f.engine->replaceUnreadableStoredUsers());
                ASSERT_EQ(f.credentials->users.size(), 1u);
                EXPECT_EQ(f.credentials->users[0].id, "u1");
                // Both flags are cleared, so later saves go the normal way again.
                EXPECT_FALSE(seed(f.engine).storedUsersUnreadable());
                EXPECT_FALSE(seed(f.engine).storedUsersSavePending());
                break;
            case AtReplacement::lockedNow:
                // Whatever the locked keyring holds now, it is not replaced.
                f.credentials->failLoad = true;
                // The replacement is refused, and the flag checked below stays set so that it can
                // be offered again later.
                EXPECT_FALSE(f.engine->replaceUnreadableStoredUsers());
                EXPECT_EQ(f.credentials->saveCount, 0u);
                EXPECT_TRUE(seed(f.engine).storedUsersUnreadable());
                break;
            case AtReplacement::readableNow:
                // Mended meanwhile: merged with this run's users, not replaced.
                f.credentials->unreadable = false;
                f.credentials->users = {fromElsewhere};
                // True here means that the users are saved, not that the old content was thrown
                // away.
                EXPECT_TRUE(f.engine->replaceUnreadableStoredUsers());
                ASSERT_EQ(f.credentials->users.size(), 2u);
                // Comes first because its sign-in lies 500 s back; u1, who signed in during this
                // run, follows.
                EXPECT_EQ(f.credentials->users[0], fromElsewhere);
                EXPECT_EQ(f.credentials->users[1].id, "u1");
                break;
        }
    }
}

}  // namespace
}  // namespace tolvik::testing
