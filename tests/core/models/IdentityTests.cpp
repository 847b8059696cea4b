/*
 * Checks how signed-in users are stored as JSON and read back, along with the equality and display
 * rules of the identity types. Tokens are tested first, then a single user with its current and
 * earlier credential forms, then the whole array of users. The array is lenient about its entries,
 * dropping a user it can't read, but strict about itself, since a top level of another kind fails.
 * Dates are plain numbers of seconds since 2001.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "TolvikCore/Engine/Account.h"
#include "TolvikCore/Engine/AddUserError.h"
#include "TolvikCore/Engine/OAuthTokens.h"
#include "TolvikCore/Engine/StoredUser.h"
#include "TolvikCore/Engine/User.h"

namespace tolvik {
namespace {

// JSON has no number for infinity or NaN, which is why dates holding them need rules of their own
// further down.
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The half second is exact in binary, so equality after a round trip doesn't hinge on rounding.
OAuthTokens fullTokens() {
    return OAuthTokens{"access-1", "refresh-1", Date{789000000.5}, "account:read workers_scripts:read"};
}

// What the credential store does: encode the array, keep the text, decode later.
std::vector<StoredUser> throughDocument(const std::vector<StoredUser>& users) {
    // Going through text rather than comparing JSON values in memory puts the formatting and
    // parsing of numbers under test too.
    std::string text = Json(users).dump();
    return parseJson(text).get<StoredUsers>().users;
}

TEST(OAuthTokensJson, OnlyTheAccessTokenReadsAndWritesAlone) {
    auto tokens = parseJson(R"({"accessToken":"a"})").get<OAuthTokens>();
    EXPECT_EQ(tokens, OAuthTokens{"a"});
    // The whole object is compared, so unset members have to be left out rather than written as
    // null.
    EXPECT_EQ(Json(tokens), parseJson(R"({"accessToken":"a"})"));
}

TEST(OAuthTokensJson, NullOptionalMembersReadAsAbsentAndUnknownMembersAreIgnored) {
    auto tokens =
        parseJson(
            R"({"accessToken":"a","refreshToken":null,"expiresAt":null,"scope":null,"tokenType":"bearer"})")
            .get<OAuthTokens>();
    EXPECT_EQ(tokens, OAuthTokens{"a"});
}

TEST(OAuthTokensJson, FullCredentialRoundTripsWithDatesAsSecondsSince2001) {
    Json json = fullTokens();
    // The stored number is the same one the Date was built from, without an offset or rounding.
    EXPECT_EQ(json["expiresAt"], 789000000.5);
    EXPECT_EQ(json.get<OAuthTokens>(), fullTokens());
}

// Optional members may be missing or null, but a value of the wrong type fails the whole
// credential. An expiry written as ISO text is such a value, and accessToken must be a string in
// every case.
TEST(OAuthTokensJson, WrongShapesFail) {
    for (const char* text : {
             R"({})",
             R"({"accessToken":null})",
             R"({"accessToken":42})",
             R"({"accessToken":"a","refreshToken":7})",
             R"({"accessToken":"a","expiresAt":"2026-01-01T00:00:00Z"})",
             R"({"accessToken":"a","scope":["account:read"]})",
             R"(["a"])",
         }) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseJson(text).get<OAuthTokens>(), DecodingError);
    }
}

TEST(OAuthTokensEquality, EveryFieldCounts) {
    OAuthTokens base = fullTokens();
    // Four copies that each differ in one field: a comparison that forgot a field would find its
    // variant equal to the base.
    std::vector<OAuthTokens> variants(4, base);
    variants[0].accessToken = "access-2";
    // Resetting the token checks that an absent value differs from a present one.
    variants[1].refreshToken.reset();
    variants[2].expiresAt = Date{789000001};
    variants[3].scope = "account:read";
    for (const auto& variant : variants) EXPECT_NE(variant, base);
}

// The earlier form keeps the tokens two levels down, under oauth and _0. Its members have the same
// names as in the current form.
const char* const legacyUser = R"({
    "id": "u1",
    "email": "dev@example.com",
    "credential": {"oauth": {"_0": {"accessToken": "a", "refreshToken": "r", "expiresAt": 789000000, "scope": "s"}}},
    "addedAt": 780000000
})";

TEST(StoredUserJson, EarlierCredentialFormReadsLikeTheCurrentAndIsWrittenCurrent) {
    auto user = parseJson(legacyUser).get<StoredUser>();
    EXPECT_EQ(user, (StoredUser{"u1", "dev@example.com", OAuthTokens{"a", "r", Date{789000000}, "s"},
                                Date{780000000}}));

    // Writing drops the wrapper, so a user read in the earlier form is stored in the current one
    // from then on.
    Json written = user;
    EXPECT_EQ(written["credential"],
              parseJson(R"({"accessToken":"a","refreshToken":"r","expiresAt":789000000,"scope":"s"})"));
    EXPECT_EQ(written.get<StoredUser>(), user);
}

// When both are present, the accessToken directly in the credential decides and the nested one
// isn't used.
TEST(StoredUserJson, CurrentFormWinsOverAnOauthMemberBesideIt) {
    auto user = parseJson(R"({"id":"u1","addedAt":1,
        "credential":{"accessToken":"current","oauth":{"_0":{"accessToken":"legacy"}}}})")
                    .get<StoredUser>();
    EXPECT_EQ(user.credential, OAuthTokens{"current"});
}

TEST(StoredUserJson, UserWithoutEmailIsWrittenWithoutIt) {
    StoredUser user{"u1", std::nullopt, OAuthTokens{"a"}, Date{5}};
    // Comparing the whole object rules out an "email" member holding null.
    EXPECT_EQ(Json(user), parseJson(R"({"id":"u1","credential":{"accessToken":"a"},"addedAt":5})"));
}

TEST(StoredUsersDocument, ABrokenUserIsDroppedAndTheOthersKeepTheirOrder) {
    struct Case {
        const char* name;
        const char* brokenUser;
    };
    // Every entry is valid JSON, so the document parses and the failure lies in decoding that one
    // user.
    const std::vector<Case> cases = {
        {"credential in neither form", R"({"id":"u2","credential":{"token":"x"},"addedAt":2})"},
        {"legacy form without _0", R"({"id":"u2","credential":{"oauth":{"accessToken":"x"}},"addedAt":2})"},
        {"legacy form with a broken credential",
         R"({"id":"u2","credential":{"oauth":{"_0":{"refreshToken":"x"}}},"addedAt":2})"},
        {"no addedAt", R"({"id":"u2","credential":{"accessToken":"x"}})"},
        {"addedAt as text", R"({"id":"u2","credential":{"accessToken":"x"},"addedAt":"2026-01-01"})"},
        {"no id", R"({"credential":{"accessToken":"x"},"addedAt":2})"},
        {"email as number", R"({"id":"u2","email":7,"credential":{"accessToken":"x"},"addedAt":2})"},
        {"not an object", R"("u2")"},
        {"null", "null"},
        {"array", "[1,2]"},
    };
    for (const auto& [name, brokenUser] : cases) {
        SCOPED_TRACE(name);
        // The broken user stands between two readable ones, so a reader that stopped at the
        // failure would lose the last.
        std::string document = std::string("[") +
                               R"({"id":"u1","credential":{"accessToken":"a"},"addedAt":1},)" + brokenUser +
                               "," + legacyUser + "]";
        auto users = parseJson(document).get<StoredUsers>().users;
        // Both remaining users have the id u1, as legacyUser does too. Duplicate ids are therefore
        // kept, and the e-mail address tells which of the two comes second.
        ASSERT_EQ(users.size(), 2u);
        EXPECT_EQ(users[0].id, "u1");
        EXPECT_EQ(users[1].id, "u1");
        EXPECT_EQ(users[1].credential.accessToken, "a");
        EXPECT_EQ(users[1].email, "dev@example.com");
    }
}

TEST(StoredUsersDocument, AUserNestedTooDeepIsDroppedAloneWithoutOverflowingTheStack) {
    // Built in memory, as parsing already refuses such text: 10,000 levels in
    // the place of a credential member, or of the credential itself.
    auto deepValue = [] {
        Json deep = "x";
        // Each turn wraps the value once more, giving {"oauth": {"oauth": ... "x"}}. Moving in
        // both directions keeps a turn cheap, where copying would walk through all the levels
        // built so far.
        for (int i = 0; i < 10000; ++i) {
            Json outer = Json::object();
            outer["oauth"] = std::move(deep);
            deep = std::move(outer);
        }
        return deep;
    };
    for (const char* where : {"credential", "scope"}) {
        SCOPED_TRACE(where);
        Json broken = {{"id", "u2"}, {"credential", {{"accessToken", "b"}}}, {"addedAt", 2}};
        // Either the whole credential is replaced, or a valid accessToken stays and only the
        // optional scope is too deep. Both must cost the user.
        if (std::string(where) == "credential") {
            broken["credential"] = deepValue();
        } else {
            broken["credential"]["scope"] = deepValue();
        }
        Json document = Json::array();
        document.push_back(Json(StoredUser{"u1", std::nullopt, OAuthTokens{"a"}, Date{1}}));
        // Moved in, so the deep value isn't copied level by level.
        document.push_back(std::move(broken));
        document.push_back(Json(StoredUser{"u3", std::nullopt, OAuthTokens{"c"}, Date{3}}));

        auto users = decodeValue<StoredUsers>(document).users;
        ASSERT_EQ(users.size(), 2u);
        EXPECT_EQ(users[0].id, "u1");
        EXPECT_EQ(users[1].id, "u3");
    }
}

TEST(StoredUsersDocument, ATopLevelThatIsNotAnArrayFailsAsAWhole) {
    // An object isn't searched for a list inside it, so even {"users":[]} is refused.
    for (const char* text : {R"({"users":[]})", R"("u1")", "null", "3"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseJson(text).get<StoredUsers>(), DecodingError);
    }
    // An empty array is a valid document with no users, unlike null.
    EXPECT_TRUE(parseJson("[]").get<StoredUsers>().users.empty());
}

TEST(StoredUsersDocument, NonFiniteDatesAreStoredSoTheDocumentStaysReadable) {
    // A null in their place would drop the user on the next launch and sign them out.
    struct Case {
        const char* name;
        double expiresAt;
        double addedAt;
        // An expiry may be absent, so +inf and NaN are dropped. An expiry of -inf becomes
        // distantPast, which keeps the credential expired instead of making it look endless.
        std::optional<Date> storedExpiry;
        // addedAt is required, so it gets a date in every case: distantPast for -inf,
        // distantFuture for +inf and NaN.
        Date storedAddedAt;
    };
    const std::vector<Case> cases = {
        {"expiry +inf is never, as absent", infinity, 10, std::nullopt, Date{10}},
        {"expiry NaN names no time", nan, 10, std::nullopt, Date{10}},
        {"expiry -inf has passed", -infinity, 10, Date::distantPast(), Date{10}},
        {"addedAt NaN orders last", 789000000, nan, Date{789000000}, Date::distantFuture()},
        {"addedAt +inf orders last", 789000000, infinity, Date{789000000}, Date::distantFuture()},
        {"addedAt -inf orders first", 789000000, -infinity, Date{789000000}, Date::distantPast()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every optional member is set, so a null in the text could only come from one of the
        // dates.
        StoredUser user{"u1", "dev@example.com", OAuthTokens{"a", "r", Date{c.expiresAt}, "s"},
                        Date{c.addedAt}};
        std::string text = Json(std::vector<StoredUser>{user}).dump();
        EXPECT_EQ(text.find("null"), std::string::npos) << text;
        auto users = parseJson(text).get<StoredUsers>().users;
        ASSERT_EQ(users.size(), 1u);
        EXPECT_EQ(users[0].credential.expiresAt, c.storedExpiry);
        EXPECT_EQ(users[0].addedAt, c.storedAddedAt);
        // The odd date costs nothing else of the credential.
        EXPECT_EQ(users[0].credential.refreshToken, "r");
    }
}

// One user has every optional member and one has none, and the order of the two counts as well.
TEST(StoredUsersDocument, WriteAndReadBackGivesTheSameUsers) {
    std::vector<StoredUser> users = {
        {"u1", "dev@example.com", fullTokens(), Date{780000000.25}},
        {"u2", std::nullopt, OAuthTokens{"b"}, Date{780000100}},
    };
    EXPECT_EQ(throughDocument(users), users);
}

TEST(UserDisplayName, EmailWheneverPresentOtherwiseId) {
    struct Case {
        std::optional<std::string> email;
        std::string shown;
    };
    // An empty address is still present, so it is shown as it is and the id doesn't take its
    // place.
    for (const auto& [email, shown] : std::vector<Case>{
             {"dev@example.com", "dev@example.com"},
             {std::nullopt, "u1"},
             {"", ""},
         }) {
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((User{"u1", email, User::Status::active}.displayName()), shown);
    }
}

// The other users are compared as a sequence, so the same ids in another order make a different
// account.
TEST(AccountEquality, OrderOfTheOtherUsersMatters) {
    Account a{"acc1", "Example", "u1", {"u2", "u3"}};
    Account b{"acc1", "Example", "u1", {"u3", "u2"}};
    EXPECT_NE(a, b);
    EXPECT_EQ(a, (Account{"acc1", "Example", "u1", {"u2", "u3"}}));
}

TEST(AddUserErrorEquality, SameCaseAndSameText) {
    EXPECT_NE(AddUserError::failed("Missing authorization code"),
              AddUserError::failed("Unknown or expired sign-in request"));
    EXPECT_EQ(AddUserError::failed("Missing authorization code"),
              AddUserError::failed("Missing authorization code"));
    EXPECT_EQ(AddUserError::invalidCredential(), AddUserError::invalidCredential());
    // The kind of error is compared along with its text, so a failure with an empty message isn't
    // mistaken for an invalid credential.
    EXPECT_NE(AddUserError::failed(""), AddUserError::invalidCredential());
    EXPECT_STREQ(AddUserError::failed("Missing authorization code").what(), "Missing authorization code");
}

}  // namespace
}  // namespace tolvik
