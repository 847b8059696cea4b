/*
 * Fixes the sign-in constants and checks the helpers around an OAuth code exchange: form bodies,
 * PKCE strings and the two kinds of token endpoint reply. Form bodies come out sorted by key,
 * which lets the tests compare their exact text. Both reply decoders answer with an empty optional
 * instead of throwing when the text is not the document they look for, and that is how the refusal
 * rows are written.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "TolvikCore/Cloudflare/OAuthConfiguration.h"
#include "TolvikCore/Cloudflare/OAuthEncoding.h"
#include "TolvikCore/Cloudflare/TokenErrorResponse.h"
#include "TolvikCore/Cloudflare/TokenResponse.h"

namespace tolvik {
namespace {

TEST(OAuthConfigurationTest, ReleaseConfigurationHasTheRegisteredShape) {
    const auto& config = OAuthConfiguration::tolvik();
    // regex_match has to cover the whole text, so this demands exactly 32 lowercase hex digits
    // without fixing the value itself.
    EXPECT_TRUE(std::regex_match(config.clientID, std::regex("[0-9a-f]{32}"))) << config.clientID;
    EXPECT_EQ(config.redirectURI.scheme(), "https");
    EXPECT_EQ(config.redirectURI.path(), "/oauth/callback");
    EXPECT_EQ(config.appCallbackURI.string(), "tolvik://oauth/callback");
    EXPECT_EQ(config.statePrefix, "");
    // Vector equality makes the order of the scopes count as well as their presence.
    EXPECT_EQ(config.scopes,
              (std::vector<std::string>{"offline_access", "account-settings.read", "user-details.read",
                                        "workers-scripts.metadata_read", "workers-ci.read",
                                        "workers-observability.read", "d1.read", "stream.read"}));
    EXPECT_EQ(config.authorizationEndpoint.string(), "https://dash.cloudflare.com/oauth2/auth");
    EXPECT_EQ(config.tokenEndpoint.string(), "https://dash.cloudflare.com/oauth2/token");
    EXPECT_EQ(config.revocationEndpoint.string(), "https://dash.cloudflare.com/oauth2/revoke");
}

TEST(OAuthConfigurationTest, DebugDiffersOnlyInCallbackAndStatePrefix) {
    const auto& release = OAuthConfiguration::tolvik();
    const auto& debug = OAuthConfiguration::tolvikDebug();
    EXPECT_EQ(debug.appCallbackURI.string(), "tolvik-debug://oauth/callback");
    EXPECT_EQ(debug.statePrefix, "debug.");
    EXPECT_NE(debug, release);

    // Overwriting just these two fields in a copy and then finding it equal to the release
    // configuration shows that no other compared field differs.
    OAuthConfiguration aligned = debug;
    aligned.appCallbackURI = release.appCallbackURI;
    aligned.statePrefix = release.statePrefix;
    EXPECT_EQ(aligned, release);
    EXPECT_EQ(std::hash<OAuthConfiguration>{}(aligned), std::hash<OAuthConfiguration>{}(release));
}

// Escaping works on UTF-8 bytes with uppercase hex digits: "é" is two bytes and becomes %C3%A9. A
// space becomes %20 and not "+", and a literal "+" becomes %2B, so the two cannot be confused.
TEST(FormEncodingTest, EscapesEverythingButUnreservedCharactersInValues) {
    const std::vector<std::pair<std::string, std::string>> values = {
        {" ", "%20"},    {"+", "%2B"},      {"/", "%2F"}, {":", "%3A"}, {"=", "%3D"},
        {"&", "%26"},    {"%", "%25"},      {"?", "%3F"}, {"#", "%23"}, {"AZaz09-._~", "AZaz09-._~"},
        {"é", "%C3%A9"}, {"a\nb", "a%0Ab"}, {"", ""},
    };
    for (const auto& [value, encoded] : values) {
        EXPECT_EQ(formEncodedBody({{"v", value}}), "v=" + encoded) << value;
    }
}

TEST(FormEncodingTest, SortsByKeyAndNeverEscapesKeys) {
    // "state" is passed first but written last, since "scope" sorts before it.
    EXPECT_EQ(formEncodedBody({{"state", "abc~1"}, {"scope", "d1.read stream.read"}}),
              "scope=d1.read%20stream.read&state=abc~1");
    // The "&" and the space in these keys go out raw, so a caller has to pass keys that need no
    // escaping; only values may hold arbitrary text.
    EXPECT_EQ(formEncodedBody({{"b key", "1"}, {"a&key", "2"}}), "a&key=2&b key=1");
    EXPECT_EQ(formEncodedBody({}), "");

    Bytes exchange = formEncodedBody({{"grant_type", "authorization_code"},
                                      {"code", "c/1"},
                                      {"redirect_uri", "https://tolvik.app/oauth/callback"},
                                      {"client_id", "abc"}});
    EXPECT_EQ(exchange,
              "client_id=abc&code=c%2F1&grant_type=authorization_code&"
              "redirect_uri=https%3A%2F%2Ftolvik.app%2Foauth%2Fcallback");
}

TEST(PKCETest, MatchesTheRFC7636Example) {
    EXPECT_EQ(pkceCodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PKCETest, RandomStringsAreUrlSafe43CharacterValuesThatDiffer) {
    // 43 characters are what 32 bytes take in unpadded base64url: 256 bits / 6 = 42.7, rounded up.
    // The challenge has the same length because it encodes a SHA-256 digest.
    const std::regex alphabet("[A-Za-z0-9_-]{43}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string value = randomBase64URLString();
        EXPECT_TRUE(std::regex_match(value, alphabet)) << value;
        seen.insert(value);
        std::string challenge = pkceCodeChallenge(value);
        EXPECT_TRUE(std::regex_match(challenge, alphabet)) << challenge;
    }
    // The set drops repeats, so 200 entries mean that no value came twice.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(TokenResponseTest, DecodesWithTheSnakeCaseRule) {
    struct Case {
        const char* body;
        // Empty when the body must be refused.
        std::optional<TokenResponse> expected;
    };
    // Only the access token is required. An optional field may be absent or null, but a wrong type
    // in a known field refuses the whole document, as with "3600" given as text. Unknown members
    // such as id_token are ignored whatever their type. Camel-case keys pass too, because the key
    // rule leaves names without underscores alone.
    const std::vector<Case> cases = {
        {R"({"access_token": "a"})", TokenResponse{"a", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"access_token": "a", "refresh_token": "r", "expires_in": 3599.5, "scope": "d1.read stream.read"})",
         TokenResponse{"a", "r", 3599.5, "d1.read stream.read"}},
        {R"({"access_token": "a", "refresh_token": null, "token_type": "bearer", "id_token": 1})",
         TokenResponse{"a", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"accessToken": "a", "expiresIn": 60})", TokenResponse{"a", std::nullopt, 60, std::nullopt}},
        {R"({"refresh_token": "r"})", std::nullopt},
        {R"({"access_token": "a", "expires_in": "3600"})", std::nullopt},
        {R"({"access_token": 5})", std::nullopt},
        {R"({"access_token": "a", "scope": ["d1.read"]})", std::nullopt},
        {R"(["a"])", std::nullopt},
        {"access_token=a", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(TokenResponse::decode(c.body), c.expected) << c.body;
}

// Further members of the error document are ignored; a missing or non-text "error" gives nothing,
// as does a body that is not JSON.
TEST(TokenErrorResponseTest, YieldsTheErrorCodeOnlyFromAnErrorDocument) {
    EXPECT_EQ(TokenErrorResponse::decode(R"({"error": "invalid_grant", "error_description": "expired"})"),
              TokenErrorResponse{"invalid_grant"});
    EXPECT_EQ(TokenErrorResponse::decode("<html>Bad gateway</html>"), std::nullopt);
    EXPECT_EQ(TokenErrorResponse::decode(R"({"message": "nope"})"), std::nullopt);
    EXPECT_EQ(TokenErrorResponse::decode(R"({"error": 400})"), std::nullopt);
}

}  // namespace
}  // namespace tolvik
