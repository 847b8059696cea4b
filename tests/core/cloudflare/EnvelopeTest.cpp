/*
 * Checks how raw answers become values or errors: decodeEnvelope for Cloudflare envelopes, the two
 * token decoders for extreme input, and parseDate and decodeDate for timestamps. Envelope tests
 * mostly decode into ScriptStub, whose from_json calls decodeDate, so a bad date inside a result
 * surfaces as a failure of the whole envelope. Answers are built in memory from a status and a
 * body, without transport or executor. The decoders report failure differently: decodeEnvelope
 * throws CloudflareError, decodeDate throws DecodingError, and parseDate and the token decoders
 * return nullopt.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "CloudflareTestSupport.h"
#include "TolvikCore/Cloudflare/CloudflareAPI.h"
#include "TolvikCore/Cloudflare/TokenErrorResponse.h"
#include "TolvikCore/Cloudflare/TokenResponse.h"

namespace tolvik {
namespace {

// A result record of the kind the REST decoders read: camelCase names and a
// Cloudflare date.
struct ScriptStub {
    std::string scriptName;
    Date createdOn;
};

// The bodies below spell the keys script_name and created_on, yet they are read here in camelCase:
// the keys are converted before this function sees them. A missing member throws, which is how a
// result without created_on gets rejected.
void from_json(const Json& json, ScriptStub& stub) {
    stub.scriptName = requiredMember<std::string>(json, "scriptName");
    // The member is fetched as plain Json so that decodeDate judges its type as well as its text.
    stub.createdOn = CloudflareAPI::decodeDate(requiredMember<Json>(json, "createdOn"));
}

HTTPResponse answer(int status, std::string body) {
    return HTTPResponse(status, {}, std::move(body));
}

// The kind of error follows from status and body together. A status outside 2xx gives an api error
// whatever the body holds; success false gives one even with status 200. A 2xx answer that cannot
// be read as an envelope is a decoding error.
TEST(EnvelopeTest, RejectedAnswers) {
    struct Case {
        int status;
        const char* body;
        CloudflareError expected;  // for decoding, only the case is compared
    };
    const char* twoErrors =
        R"({"success": false, "errors": [{"code": 10000, "message": "first"}, {"code": 10001, "message": "second"}]})";
    const char* html = "<html><body>Bad gateway</body></html>";
    const auto decoding = CloudflareError::decoding("");
    // Messages are kept only where the error list can be read. An entry without a message is a
    // decoding error under 200, but under 400 it leaves an api error with an empty list. Likewise
    // a bad date under 500 still reports the status, not the date.
    const std::vector<Case> cases = {
        {200, twoErrors, CloudflareError::api(200, {"first", "second"})},
        {403, twoErrors, CloudflareError::api(403, {"first", "second"})},
        {200, R"({"success": false, "errors": []})", CloudflareError::api(200, {})},
        {200, R"({"success": false})", CloudflareError::api(200, {})},
        {404, R"({"success": false, "errors": [{"message": "Not found"}]})",
         CloudflareError::api(404, {"Not found"})},
        {404, html, CloudflareError::api(404, {})},
        {502, html, CloudflareError::api(502, {})},
        {500, "", CloudflareError::api(500, {})},
        {404, R"({"success": true, "result": {}})", CloudflareError::api(404, {})},
        {300, R"({"success": true})", CloudflareError::api(300, {})},
        {400, R"({"success": false, "errors": [{"code": 1}]})", CloudflareError::api(400, {})},
        {200, html, decoding},
        {200, "", decoding},
        {200, R"({"result": {"script_name": "w", "created_on": "2025-01-02T03:04:05Z"}})", decoding},
        {200, R"({"success": "true"})", decoding},
        {200, R"({"success": true, "errors": [{"code": 1}]})", decoding},
        {200, R"({"success": true, "result": {"script_name": "w"}})", decoding},
        {200, R"({"success": true, "result": {"script_name": "w", "created_on": "2025-01-02 03:04:05Z"}})",
         decoding},
        {200, R"({"success": true, "result": {"script_name": "w", "created_on": 1735787045}})", decoding},
        {500, R"({"success": true, "result": {"script_name": "w", "created_on": "yesterday"}})",
         CloudflareError::api(500, {})},
        {200, R"({"success": true, "result_info": {"page": "1"}})", decoding},
        {200, R"([{"success": true}])", decoding},
    };
    for (const auto& c : cases) {
        try {
            CloudflareAPI::decodeEnvelope<ScriptStub>(answer(c.status, c.body));
            ADD_FAILURE() << c.status << " " << c.body << " was accepted";
        } catch (const CloudflareError& error) {
            // The text of a decoding error depends on what went wrong, so its kind is enough. An
            // api error must match in full, status and messages included.
            if (c.expected.is(CloudflareError::Kind::decoding)) {
                EXPECT_TRUE(error.is(CloudflareError::Kind::decoding))
                    << c.status << " " << c.body << " -> " << error.description();
            } else {
                EXPECT_EQ(error, c.expected) << c.status << " " << c.body;
            }
        }
    }
}

TEST(EnvelopeTest, DecodingDescriptionsNameTheProblem) {
    // An accepted body yields a marker text, so the searches below fail instead of passing by
    // accident.
    auto describe = [](const char* body) {
        try {
            CloudflareAPI::decodeEnvelope<ScriptStub>(answer(200, body));
        } catch (const CloudflareError& error) {
            return error.detail();
        }
        return std::string("<accepted>");
    };
    // The text thrown by decodeDate must survive the wrapping into a CloudflareError, with the
    // offending value in it.
    EXPECT_NE(describe(R"({"success": true, "result": {"script_name": "w", "created_on": "soon"}})")
                  .find("Unrecognized date: soon"),
              std::string::npos);
    // The description has to name the member that is absent.
    EXPECT_NE(describe(R"({"errors": []})").find("success"), std::string::npos);
}

TEST(EnvelopeTest, AcceptedAnswersKeepResultAndPaging) {
    // The extra member "etag" is ignored, so new fields in an answer do not break decoding.
    auto envelope = CloudflareAPI::decodeEnvelope<ScriptStub>(answer(200, R"({
        "success": true,
        "errors": [],
        "messages": [],
        "result": {"script_name": "api-worker", "created_on": "2025-01-02T03:04:05.123456789Z", "etag": "x"},
        "result_info": {"page": 2, "per_page": 50, "total_pages": 3, "count": 50, "total_count": 120}
    })"));
    EXPECT_TRUE(envelope.success);
    ASSERT_TRUE(envelope.result.has_value());
    EXPECT_EQ(envelope.result->scriptName, "api-worker");
    // A double that counts seconds over decades cannot resolve nanoseconds, so the nine-digit
    // fraction is compared within a microsecond.
    EXPECT_NEAR(envelope.result->createdOn.seconds, Date::fromUTC(2025, 1, 2, 3, 4, 5).seconds + 0.123456789,
                1e-6);
    // An empty list that was sent stays an empty list; only an absent one becomes nullopt, as the
    // bodies below show.
    EXPECT_EQ(envelope.errors, std::vector<CloudflareEnvelopeMessage>{});
    EXPECT_EQ(envelope.resultInfo, (CloudflareEnvelopeResultInfo{2, 50, 3, 50, 120}));

    // A null result and an absent one read the same. Status 201 shows that success is not limited
    // to 200.
    for (const char* body : {R"({"success": true})", R"({"success": true, "result": null})"}) {
        auto bare = CloudflareAPI::decodeEnvelope<ScriptStub>(answer(201, body));
        EXPECT_FALSE(bare.result.has_value()) << body;
        EXPECT_FALSE(bare.errors.has_value()) << body;
        EXPECT_FALSE(bare.resultInfo.has_value()) << body;
    }

    // 299 is the last status that counts as success; 300 is refused above. Paging members are
    // optional one by one: the count of 0 is kept as a value, the others stay absent, and the
    // unknown cursor is ignored.
    auto partialPaging = CloudflareAPI::decodeEnvelope<Json>(
        answer(299, R"({"success": true, "result": [], "result_info": {"count": 0, "cursor": "abc"}})"));
    EXPECT_EQ(partialPaging.resultInfo,
              (CloudflareEnvelopeResultInfo{std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt}));
}

TEST(HostileAnswerTest, EveryDecoderRefusesDeepNestingAndOverflowingNumbersAsItsOwnFailure) {
    // Opens 10,000 arrays around the leaf and closes them again. The text is well-formed JSON, so
    // depth is the only reason to refuse it; a parser that recursed without a limit could exhaust
    // the stack.
    auto deep = [](const std::string& leaf) {
        return std::string(10000, '[') + leaf + std::string(10000, ']');
    };
    // The token bodies hold both access_token and error, so neither token decoder can refuse them
    // for lacking its main field. 1e999 is valid JSON syntax but exceeds the largest double, about
    // 1.8e308.
    const std::vector<std::pair<std::string, std::string>> bodies = {
        {"10,000 levels in the result", R"({"success":true,"errors":[],"result":)" + deep("1") + "}"},
        {"10,000 levels in a token answer",
         R"({"access_token":"a","error":"invalid_grant","x":)" + deep("1") + "}"},
        {"1e999 in the result", R"({"success":true,"errors":[],"result":{"script_name":"w","size":1e999}})"},
        {"1e999 as the token lifetime", R"({"access_token":"a","expires_in":1e999,"error":"invalid_grant"})"},
    };
    for (const auto& [name, body] : bodies) {
        SCOPED_TRACE(name);
        // The same body fails as decoding under 200 and as api under 400, since a failing status
        // outranks an unreadable body.
        for (int status : {200, 400}) {
            try {
                CloudflareAPI::decodeEnvelope<Json>(answer(status, body));
                ADD_FAILURE() << "accepted with status " << status;
            } catch (const CloudflareError& error) {
                EXPECT_TRUE(
                    error.is(status == 200 ? CloudflareError::Kind::decoding : CloudflareError::Kind::api))
                    << error.description();
            }
        }
        // Token decoders signal an unreadable body by an empty result; an exception escaping here
        // would fail the test.
        EXPECT_EQ(TokenResponse::decode(body), std::nullopt);
        EXPECT_EQ(TokenErrorResponse::decode(body), std::nullopt);
    }
}

// Any number of fraction digits is read, including none after the point. Offsets are removed to
// reach UTC: 05:04:05.5+02:00 is 03:04:05.5, and 22:04:05-05:00 on the first is 03:04:05 on the
// second.
TEST(CloudflareDateTest, ReadsInternetDateTimesWithAnyFraction) {
    const double base = Date::fromUTC(2025, 1, 2, 3, 4, 5).seconds;
    struct Case {
        const char* text;
        double expected;
    };
    const std::vector<Case> cases = {
        {"2025-01-02T03:04:05Z", base},
        {"2025-01-02T03:04:05.Z", base},
        {"2025-01-02T03:04:05.6Z", base + 0.6},
        {"2025-01-02T03:04:05.67Z", base + 0.67},
        {"2025-01-02T03:04:05.678Z", base + 0.678},
        {"2025-01-02T03:04:05.6789Z", base + 0.6789},
        {"2025-01-02T03:04:05.67891Z", base + 0.67891},
        {"2025-01-02T03:04:05.678912Z", base + 0.678912},
        {"2025-01-02T03:04:05.6789123Z", base + 0.6789123},
        {"2025-01-02T03:04:05.67891234Z", base + 0.67891234},
        {"2025-01-02T03:04:05.123456789Z", base + 0.123456789},
        {"2025-01-02T05:04:05.5+02:00", base + 0.5},
        {"2025-01-01T22:04:05-05:00", base},
        {"2025-01-02T03:04:05+00:00", base},
        // The separator and the zone letter in lower case, as RFC 3339 allows.
        {"2025-01-02t03:04:05z", base},
        {"2025-01-02t03:04:05Z", base},
        {"2025-01-02T03:04:05z", base},
        {"2025-01-02t03:04:05.678z", base + 0.678},
        {"2025-01-02t05:04:05.5+02:00", base + 0.5},
    };
    for (const auto& c : cases) {
        auto date = CloudflareAPI::parseDate(c.text);
        // Must be an ASSERT, because the next line dereferences the date.
        ASSERT_TRUE(date.has_value()) << c.text;
        EXPECT_NEAR(date->seconds, c.expected, 1e-6) << c.text;
    }
}

TEST(CloudflareDateTest, RefusesOtherShapes) {
    // A zone is required, its offset needs the colon, and nothing may precede or follow the date.
    // 30 February is refused, not rolled over into March.
    for (const char* text : {
             "2025-01-02 03:04:05Z",
             "2025-01-02T03:04:05",
             "2025-01-02T03:04:05+0200",
             "2025-01-02T03:04Z",
             "2025-01-02",
             "2025-13-02T03:04:05Z",
             "2025-02-30T03:04:05Z",
             "2025-01-02T03:04:05.5.5Z",
             "20250102T030405Z",
             "2025-01-02x03:04:05Z",
             "2025-01-02T03:04:05x",
             "2025-01-02T03:04:05zz",
             "2025-01-02T03:04:05.5z ",
             "",
             "yesterday",
             "2025-01-02T03:04:05.5 Z",
             " 2025-01-02T03:04:05Z",
         }) {
        EXPECT_EQ(CloudflareAPI::parseDate(text), std::nullopt) << text;
    }
}

TEST(CloudflareDateTest, DecodeDateFailsWithUnrecognizedDateOrTypeMismatch) {
    try {
        // Unlike parseDate, decodeDate throws, and it quotes the text exactly as received.
        CloudflareAPI::decodeDate(Json("2025-01-02 03:04:05Z"));
        FAIL() << "accepted a date without the T";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.description, "Unrecognized date: 2025-01-02 03:04:05Z");
    }
    // A number fails on its type before any date parsing, so the message must not speak of an
    // unrecognized date.
    try {
        CloudflareAPI::decodeDate(Json(1735787045));
        FAIL() << "accepted a number";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.description.find("Unrecognized date"), std::string::npos) << error.description;
    }
    // Whole seconds carry no rounding error from a fraction, so exact equality holds.
    EXPECT_EQ(CloudflareAPI::decodeDate(Json("2025-01-02T03:04:05Z")), Date::fromUTC(2025, 1, 2, 3, 4, 5));
}

}  // namespace
}  // namespace tolvik
