// OAuth sign-in: the authorization URL, recognising the callback, completing
// sign-ins (in any order, once each).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "TolvikCore/Cloudflare/OAuthEncoding.h"
#include "TolvikCore/Engine/AddUserError.h"
#include "support/EngineFixture.h"
#include "support/EngineSeed.h"
#include "support/EngineSeeds.h"
#include "support/TaskFailure.h"

namespace tolvik::testing {
namespace {

using ::testing::HasSubstr;

// A text that does not parse throws with the text in its message, so a mistyped literal ends the
// test by name instead of dereferencing an empty result.
Url url(const std::string& text) {
    auto parsed = Url::parse(text);
    if (!parsed) throw std::invalid_argument("not a URL: " + text);
    return *parsed;
}

// The query is appended as it stands, without escaping. That lets tests deliver malformed items
// such as "state&code=c", but a caller has to escape any value that needs it.
Url callback(const std::string& query) {
    return url("tolvik://oauth/callback?" + query);
}

// Only for sign-ins that can fail without further help: the task has to be done as soon as start
// returns, since nothing here releases a held answer or runs the executor again. The expectation
// does not stop the helper, so failureOf still runs after an unfinished task has been reported.
AddUserError completionFailure(EngineFixture& f, const Url& callbackURL) {
    auto task = f.start(f.engine->completeOAuthSignIn(callbackURL));
    EXPECT_TRUE(task.isDone());
    return failureOf<AddUserError>(task);
}

TEST(AuthorizationURLTest, CarriesTheSevenItemsInOrder) {
    EngineFixture f;
    const Url authorization = f.engine->beginOAuthSignIn();
    const auto& oauth = seed(f.engine).oauth();

    // An assertion rather than an expectation, because the next line dereferences begin(), which
    // is undefined on an empty map.
    ASSERT_EQ(seed(f.engine).pendingAuthorizations().size(), 1u);
    const auto& [state, pending] = *seed(f.engine).pendingAuthorizations().begin();
    EXPECT_EQ(state.size(), 43u);
    EXPECT_EQ(pending.codeVerifier.size(), 43u);
    // The state travels in the URL while the verifier must stay behind until the token exchange.
    // Both have the same length, so only this comparison would notice one value being used for
    // both.
    EXPECT_NE(state, pending.codeVerifier);

    EXPECT_EQ(authorization.scheme(), "https");
    EXPECT_EQ(authorization.host(), oauth.authorizationEndpoint.host());
    EXPECT_EQ(authorization.path(), "/oauth2/auth");
    // The vectors are compared element by element, so the order counts as well as the content. The
    // challenge is recomputed from the stored verifier, which ties the URL to the pending entry
    // that will later complete it.
    const std::vector<QueryItem> expected{
        {"response_type", "code"},
        {"client_id", oauth.clientID},
        {"redirect_uri", oauth.redirectURI.string()},
        {"scope",
         "offline_access account-settings.read user-details.read workers-scripts.metadata_read "
         "workers-ci.read "
         "workers-observability.read d1.read stream.read"},
        {"state", state},
        {"code_challenge", pkceCodeChallenge(pending.codeVerifier)},
        {"code_challenge_method", "S256"},
    };
    EXPECT_EQ(authorization.queryItems(), expected);
    // Query components keep what a query may hold: the redirect URI reads as itself.
    EXPECT_THAT(authorization.string(), HasSubstr("&redirect_uri=" + oauth.redirectURI.string() + "&"));
    // queryItems() gives decoded values, so the comparison above cannot tell how a space was
    // written. The raw text shows that it is %20 and not a plus sign.
    EXPECT_THAT(authorization.string(), HasSubstr("scope=offline_access%20account-settings.read%20"));
}

TEST(AuthorizationURLTest, EscapesWhatWouldSplitAnItemAndReplacesAnyQuery) {
    OAuthConfiguration oauth = OAuthConfiguration::tolvik();
    // Written raw, "&" would start a new item, "#" would start the fragment and "+" could be read
    // back as a space. The value must therefore come out escaped and still decode to the same
    // text.
    oauth.clientID = "a&b=c+d#e f";
    // The endpoint brings a query of its own, which has to disappear: keeping old=1 would make
    // eight items instead of the seven counted below.
    oauth.authorizationEndpoint = url("https://auth.test/authorize?old=1");
    EngineFixture f(oauth);

    const Url authorization = f.engine->beginOAuthSignIn();

    EXPECT_THAT(authorization.string(), HasSubstr("client_id=a%26b%3Dc%2Bd%23e%20f&"));
    EXPECT_EQ(authorization.queryValue("client_id"), "a&b=c+d#e f");
    EXPECT_EQ(authorization.queryValue("old"), std::nullopt);
    EXPECT_EQ(authorization.queryItems().size(), 7u);
}

TEST(AuthorizationURLTest, TwoSignInsGetTheirOwnStateAndVerifier) {
    EngineFixture f;
    const Url first = f.engine->beginOAuthSignIn();
    const Url second = f.engine->beginOAuthSignIn();
    EXPECT_NE(first.queryValue("state"), second.queryValue("state"));
    // Pending sign-ins are keyed by state, so two entries again show two different states. With
    // exactly two, begin() and rbegin() below are the two different entries; with one, they would
    // be the same entry compared with itself.
    ASSERT_EQ(seed(f.engine).pendingAuthorizations().size(), 2u);
    EXPECT_NE(seed(f.engine).pendingAuthorizations().begin()->second.codeVerifier,
              seed(f.engine).pendingAuthorizations().rbegin()->second.codeVerifier);
}

// Each text is put to an engine of either configuration. Query and fragment do not matter, a
// trailing slash already makes another path, and each configuration accepts only its own scheme,
// so the debug callback is refused by the release engine and the other way round.
TEST(CallbackTest, RecognisesTheConfiguredCallbackBySchemeHostAndPath) {
    struct Case {
        const char* text;
        bool release;
        bool debug;
    };
    const Case cases[] = {
        {"tolvik://oauth/callback", true, false},
        {"tolvik://oauth/callback?state=s&code=c#fragment", true, false},
        {"tolvik://oauth/callback/", false, false},
        {"tolvik://oauth/other", false, false},
        {"tolvik://other/callback", false, false},
        {"tolvik-debug://oauth/callback?code=c", false, true},
        {"https://oauth/callback", false, false},
        {"tolvik://usage?account=a1", false, false},
    };
    EngineFixture release;
    EngineFixture debug(OAuthConfiguration::tolvikDebug());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(release.engine->isOAuthCallback(url(c.text)), c.release);
        EXPECT_EQ(debug.engine->isOAuthCallback(url(c.text)), c.debug);
    }
}

TEST(CallbackTest, DebugStatesCarryTheirPrefix) {
    EngineFixture f(OAuthConfiguration::tolvikDebug());
    const Url authorization = f.engine->beginOAuthSignIn();
    EXPECT_THAT(*authorization.queryValue("state"), ::testing::StartsWith("debug."));
    // 6 is the length of "debug." and 43 that of a state without prefix: the prefix is added in
    // front and does not replace part of the random text.
    EXPECT_EQ(authorization.queryValue("state")->size(), 6u + 43u);
}

// Both sign-ins are begun before either completes. The verifier sent must be the one stored under
// the callback's state, which a single slot for the latest sign-in, or a queue in order of
// beginning, would get wrong in one of the two runs.
TEST(CompleteSignInTest, SignInsCompleteInEitherOrder) {
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "second first" : "first first");
        EngineFixture f;
        const std::string stateA = *f.engine->beginOAuthSignIn().queryValue("state");
        const std::string stateB = *f.engine->beginOAuthSignIn().queryValue("state");
        // Copied now because completing a sign-in removes its entry, and the verifiers are still
        // needed for the comparison at the end.
        const std::string verifierA = seed(f.engine).pendingAuthorizations().at(stateA).codeVerifier;
        const std::string verifierB = seed(f.engine).pendingAuthorizations().at(stateB).codeVerifier;
        // One scripted answer serves both exchanges, so both sign-ins end as the same user u1.
        // This is why a single stored user is expected below.
        scriptTokenAnswer(f, tokenAnswer("access", "refresh", 3600));
        scriptUser(f, "u1", "one@example.com");
        scriptAccounts(f, {{"a1", "Account 1"}});

        std::vector<std::pair<std::string, std::string>> order{{stateA, "codeA"}, {stateB, "codeB"}};
        if (reversed) std::swap(order[0], order[1]);
        for (const auto& [state, code] : order) {
            f.run(f.engine->completeOAuthSignIn(callback("state=" + state + "&code=" + code)));
        }

        EXPECT_TRUE(seed(f.engine).pendingAuthorizations().empty());
        auto requests = f.transport->requests("POST", tokenEndpointURL(f));
        ASSERT_EQ(requests.size(), 2u);
        // Builds the whole form body, so a missing, additional or reordered field fails the
        // comparison just as a wrong verifier does.
        const auto exchange = [&](const std::string& code, const std::string& verifier) {
            return formEncodedBody({{"grant_type", "authorization_code"},
                                    {"code", code},
                                    {"redirect_uri", seed(f.engine).oauth().redirectURI.string()},
                                    {"client_id", seed(f.engine).oauth().clientID},
                                    {"code_verifier", verifier}});
        };
        // Requests are listed in the order they were sent. In the reversed run B was completed
        // first, so A's exchange is at index 1 and B's at index 0.
        EXPECT_EQ(requests[reversed ? 1 : 0].body, exchange("codeA", verifierA));
        EXPECT_EQ(requests[reversed ? 0 : 1].body, exchange("codeB", verifierB));
        ASSERT_EQ(seed(f.engine).storedUsers().size(), 1u) << "the same user signed in twice";
        EXPECT_EQ(seed(f.engine).storedUsers()[0].credential.accessToken, "access");
        EXPECT_EQ(f.engine->currentAccountID(), "a1");
    }
}

TEST(CompleteSignInTest, AReplayedCallbackFindsNothing) {
    EngineFixture f;
    const std::string state = *f.engine->beginOAuthSignIn().queryValue("state");
    scriptTokenAnswer(f, tokenAnswer("access", std::nullopt, 3600));
    scriptUser(f, "u1");
    scriptAccounts(f, {});

    f.run(f.engine->completeOAuthSignIn(callback("state=" + state + "&code=c")));
    // A sign-in answer without a refresh token leaves the user without one.
    EXPECT_EQ(seed(f.engine).storedUsers().at(0).credential.refreshToken, std::nullopt);

    // The first delivery used up the state, so the same URL now gets the answer of a state that
    // was never issued. The single token request counted below shows that the replay was refused
    // before the code was sent again.
    EXPECT_EQ(completionFailure(f, callback("state=" + state + "&code=c")),
              AddUserError::failed("Unknown or expired sign-in request"));
    EXPECT_EQ(tokenRequestCount(f), 1u);
}

TEST(CompleteSignInTest, TwoDeliveriesAtOnceUseTheSignInOnce) {
    EngineFixture f;
    const std::string state = *f.engine->beginOAuthSignIn().queryValue("state");
    scriptTokenAnswer(f, tokenAnswer("access", "refresh", 3600));
    scriptUser(f, "u1");
    scriptAccounts(f, {});
    // Keeps the token answer back, so the first delivery is suspended in mid-exchange when the
    // second arrives. The second can only fail if the pending entry is taken before the request
    // goes out; removing it after a successful exchange would let both through.
    auto hold = f.transport->hold("POST", tokenEndpointURL(f));

    auto first = f.start(f.engine->completeOAuthSignIn(callback("state=" + state + "&code=c")));
    EXPECT_EQ(completionFailure(f, callback("state=" + state + "&code=c")),
              AddUserError::failed("Unknown or expired sign-in request"));
    hold->release();
    f.executor.runUntilIdle();
    // The result may only be read from a finished task. Reading it rethrows a failure, so the next
    // line shows that the refused second delivery did not disturb the first.
    ASSERT_TRUE(first.isDone());
    EXPECT_NO_THROW(first.result());
}

TEST(CompleteSignInTest, CallbackFailures) {
    struct Case {
        const char* name;
        std::string query;  // "{state}" stands for the pending state
        AddUserError expected;
        // Whether the pending entry is gone afterwards. A callback whose state matches spends the
        // sign-in even when it fails, while an unknown or absent state leaves it waiting for the
        // real callback.
        bool usesTheSignIn;
    };
    const auto unknown = AddUserError::failed("Unknown or expired sign-in request");
    // The rows fix the order of the checks: state first, then error, then code. "error=" with an
    // empty value denies even though a code is present, whereas a bare "error" counts as absent,
    // and the callback then fails for its missing code.
    const Case cases[] = {
        {"no state", "code=c", unknown, false},
        {"a state never issued", "state=other&code=c", unknown, false},
        {"a state without value", "state&code=c", unknown, false},
        {"denied", "state={state}&error=access_denied", AddUserError::invalidCredential(), true},
        {"error and code", "state={state}&error=&code=c", AddUserError::invalidCredential(), true},
        {"no code", "state={state}", AddUserError::failed("Missing authorization code"), true},
        {"an error item without value does not deny", "state={state}&error",
         AddUserError::failed("Missing authorization code"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine for each row, as most rows use up the pending sign-in.
        EngineFixture f;
        const std::string state = *f.engine->beginOAuthSignIn().queryValue("state");
        std::string query = c.query;
        // 7 is the length of "{state}". The real state is random and known only now; rows without
        // the placeholder keep their query unchanged.
        if (auto at = query.find("{state}"); at != std::string::npos) query.replace(at, 7, state);

        EXPECT_EQ(completionFailure(f, callback(query)), c.expected);
        EXPECT_EQ(seed(f.engine).pendingAuthorizations().contains(state), !c.usesTheSignIn);
        // These failures are settled from the URL alone, without asking the token endpoint.
        EXPECT_TRUE(f.transport->requests().empty());
    }
}

TEST(CompleteSignInTest, TokenEndpointFailures) {
    struct Case {
        const char* name;
        HTTPResponse answer;
        std::optional<AddUserError> expected;  // nullopt: failed naming `reasonPart`
        const char* reasonPart;
    };
    // A 401 and the invalid_grant error mean that the code was refused, which is reported as an
    // invalid credential. The others keep a reason that names the cause, including a 200 whose
    // body is not a token answer.
    const Case cases[] = {
        {"401", ScriptedTransport::json(401, {}), AddUserError::invalidCredential(), ""},
        {"400 invalid_grant", ScriptedTransport::json(400, {{"error", "invalid_grant"}}),
         AddUserError::invalidCredential(), ""},
        {"400 invalid_request", ScriptedTransport::json(400, {{"error", "invalid_request"}}), std::nullopt,
         "invalid_request"},
        {"500", ScriptedTransport::text(500, "down"), std::nullopt, "500"},
        {"429", ScriptedTransport::json(429, {}), std::nullopt, "rateLimited"},
        {"undecodable answer", ScriptedTransport::text(200, "nope"), std::nullopt, "Invalid token response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        const std::string state = *f.engine->beginOAuthSignIn().queryValue("state");
        scriptTokenAnswer(f, c.answer);

        auto error = completionFailure(f, callback("state=" + state + "&code=c"));

        if (c.expected) {
            EXPECT_EQ(error, *c.expected);
        } else {
            EXPECT_EQ(error.kind(), AddUserError::Kind::failed);
            EXPECT_THAT(error.reason(), HasSubstr(c.reasonPart));
        }
        // A failed exchange ends the sign-in there: the user is not requested and nothing is
        // stored.
        EXPECT_TRUE(seed(f.engine).storedUsers().empty());
        EXPECT_EQ(f.transport->requestCount("GET", EngineFixture::apiURL("user")), 0u);
    }
}

TEST(CompleteSignInTest, ANewCredentialThatCannotReadTheUserFailsAsAddingDoes) {
    EngineFixture f;
    const std::string state = *f.engine->beginOAuthSignIn().queryValue("state");
    scriptTokenAnswer(f, tokenAnswer("access", "refresh", 3600));
    // The exchange itself succeeds here, and only the following request for the user is refused.
    // The tokens just obtained must not leave a stored user behind.
    f.transport->respond("GET", EngineFixture::apiURL("user"), ScriptedTransport::errorEnvelope(403, {"no"}));

    EXPECT_EQ(completionFailure(f, callback("state=" + state + "&code=c")),
              AddUserError::invalidCredential());
    EXPECT_TRUE(seed(f.engine).storedUsers().empty());
}

}  // namespace
}  // namespace tolvik::testing
