/*
 * Drives CloudflareAPI::send against a scripted transport on a manual executor, so the test
 * decides each answer, each failure and the order of completion. The fixture passes one transport
 * and one hook to the client; the hook notes the request and how many requests the transport had
 * recorded by then, which makes the order of the two visible. A typical test scripts an answer for
 * a method and URL, runs the task to completion and compares the response or the thrown
 * CloudflareError. The parsing of Retry-After values is tested directly, without a transport.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "CloudflareTestSupport.h"
#include "TolvikCore/Cloudflare/CloudflareAPI.h"
#include "support/ScriptedTransport.h"

namespace tolvik {
namespace {

// Answers are looked up by method and URL, so the URL being scripted and the one being sent must
// be the same.
constexpr const char* kURL = "https://api.test/client/v4/accounts";

class CloudflareSendTest : public ::testing::Test {
protected:
    CloudflareSendTest()
        : transport(std::make_shared<ScriptedTransport>(executor)),
          api(
              transport,
              [this](const HTTPRequest& request) {
                  // The count is read while the hook runs. Had the transport already recorded this
                  // request, it would be one higher.
                  hooked.push_back({request, transport->requests().size()});
              },
              *Url::parse("https://api.test/client/v4")) {}

    // The parse result is dereferenced unchecked, so callers must pass a URL that parses.
    HTTPRequest request(const char* url = kURL) const {
        return HTTPRequest("GET", *Url::parse(url), {{"Accept", "application/json"}});
    }

    struct Hooked {
        HTTPRequest request;
        // Equals the index of the request when the hook runs first: for the third send it is 2.
        std::size_t requestsSentBefore;
    };

    // Members are initialized in declaration order: the transport is built from the executor, and
    // the client from the transport. Reordering them would hand an uninitialized member to a
    // constructor.
    ManualExecutor executor;
    std::shared_ptr<ScriptedTransport> transport;
    std::vector<Hooked> hooked;
    CloudflareAPI api;
};

// Only 429 and 401 are turned into errors by send. A 429 carries the pause when the header holds a
// usable number and no pause otherwise; a 401 is unauthorized even if its body claims success.
TEST_F(CloudflareSendTest, StatusesThatBecomeErrors) {
    struct Case {
        const char* name;
        HTTPResponse response;
        CloudflareError expected;
    };
    const std::vector<Case> cases = {
        {"429 with seconds", ScriptedTransport::text(429, "", {{"Retry-After", "30"}}),
         CloudflareError::rateLimited(30)},
        {"429 lower-case name, fraction", ScriptedTransport::text(429, "", {{"retry-after", "2.5"}}),
         CloudflareError::rateLimited(2.5)},
        {"429 upper-case name", ScriptedTransport::text(429, "", {{"RETRY-AFTER", "7"}}),
         CloudflareError::rateLimited(7)},
        {"429 zero", ScriptedTransport::text(429, "", {{"Retry-After", "0"}}),
         CloudflareError::rateLimited(0)},
        {"429 with an HTTP date",
         ScriptedTransport::text(429, "", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}),
         CloudflareError::rateLimited()},
        {"429 without the header", ScriptedTransport::text(429, "slow down"), CloudflareError::rateLimited()},
        {"429 with nan", ScriptedTransport::text(429, "", {{"Retry-After", "nan"}}),
         CloudflareError::rateLimited()},
        {"429 with an envelope body", ScriptedTransport::errorEnvelope(429, {"Rate limited"}),
         CloudflareError::rateLimited()},
        {"401 with a well-formed envelope",
         ScriptedTransport::json(401, {{"success", true}, {"result", Json::object()}}),
         CloudflareError::unauthorized()},
        {"401 with an error envelope", ScriptedTransport::errorEnvelope(401, {"Invalid access token"}),
         CloudflareError::unauthorized()},
    };
    for (const auto& c : cases) {
        // A new standing answer replaces the previous one for the same URL, so each round gets its
        // own case.
        transport->respond("GET", kURL, c.response);
        EXPECT_EQ(testing::failureOf<CloudflareError>(executor, api.send(request())), c.expected) << c.name;
    }
    // The hook also ran for sends that ended in an error.
    EXPECT_EQ(hooked.size(), cases.size());
}

// Other statuses, even 404 and 500, are ordinary responses at this level; decodeEnvelope is what
// turns them into api errors. The HTML body shows that send does not try to parse what it returns.
TEST_F(CloudflareSendTest, OtherStatusesComeBackUnchanged) {
    for (int status : {200, 204, 304, 403, 404, 500, 502, 0}) {
        HTTPResponse scripted(status, {{"X-Status", std::to_string(status)}},
                              "<html>" + std::to_string(status));
        transport->respond("GET", kURL, scripted);
        HTTPResponse response = runToCompletion(executor, api.send(request()));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.headers, scripted.headers);
        EXPECT_EQ(response.body, scripted.body);
    }
}

// The whole text must be an unsigned decimal number, with an optional point and exponent. The
// result must fit a finite double; a value too small for one becomes 0, while one too large is
// refused.
TEST(RetryAfterTest, OnlyFiniteNonNegativeDecimalNumbersCount) {
    const std::vector<std::pair<const char*, double>> accepted = {
        {"120", 120},
        {"1.5", 1.5},
        {"0", 0},
        {"0.0", 0},
        {"1.", 1},
        {".5", 0.5},
        {"2e1", 20},
        {"2E+1", 20},
        {"15e-1", 1.5},
        // Too small for a double is no pause at all, not a refusal.
        {"1e-400", 0},
        {"0.0001e-330", 0},
        {"1e-99999999999999999999", 0},
        {"0e999", 0},
        // Far beyond any real pause, still a number of seconds.
        {"1e15", 1e15},
        {"1e308", 1e308},
    };
    // This is 1e-401, far below the smallest positive double of about 4.9e-324. It is spelled out
    // in digits, so the underflow does not come from an exponent.
    const std::string tiny = "0." + std::string(400, '0') + "1";
    EXPECT_EQ(CloudflareAPI::retryAfterSeconds(tiny), 0.0);
    for (const auto& [text, seconds] : accepted)
        EXPECT_EQ(CloudflareAPI::retryAfterSeconds(text), seconds) << text;

    // A sign is refused in front of the number, so "-0" fails although its value is zero.
    // Surrounding blanks, units, hexadecimal and an exponent without digits fail too. "0.0001e400"
    // is 1e396, above the double limit of about 1.8e308.
    const std::vector<const char*> refused = {
        "",      " 120",       "\t120",
        "\n120", "120 ",       "120s",
        "-5",    "-0",         "+5",
        "nan",   "NaN",        "inf",
        "INF",   "infinity",   "1e999",
        "0x10",  "0X1p3",      "1e",
        "1e+",   ".",          "e5",
        "1,5",   "1.5.2",      "Wed, 21 Oct 2015 07:28:00 GMT",
        "1e400", "0.0001e400", "1e99999999999999999999",
    };
    for (const char* text : refused) EXPECT_EQ(CloudflareAPI::retryAfterSeconds(text), std::nullopt) << text;
    // The negative exponent does not rescue it: 1e400 times 1e-5 is 1e395, still too large for a
    // double.
    const std::string huge = "1" + std::string(400, '0') + "e-5";
    EXPECT_EQ(CloudflareAPI::retryAfterSeconds(huge), std::nullopt);
}

TEST_F(CloudflareSendTest, TransportFailuresAreMapped) {
    // The message of a standard exception becomes the detail of the transport error.
    transport->failOnce("GET", kURL, std::runtime_error("The Internet connection appears to be offline."));
    EXPECT_EQ(testing::failureOf<CloudflareError>(executor, api.send(request())),
              CloudflareError::transport("The Internet connection appears to be offline."));

    // An error that is already a CloudflareError passes through as it is; wrapping it would lose
    // the pause of 5 seconds.
    transport->failOnce("GET", kURL, CloudflareError::rateLimited(5));
    EXPECT_EQ(testing::failureOf<CloudflareError>(executor, api.send(request())),
              CloudflareError::rateLimited(5));

    // A thrown int has no message to carry over, so only the kind of the error is compared.
    transport->failOnce("GET", kURL, 42);
    EXPECT_TRUE(testing::failureOf<CloudflareError>(executor, api.send(request()))
                    .is(CloudflareError::Kind::transport));

    // Cancellation must keep its own type, or callers would take a cancelled send for a network
    // failure.
    transport->failOnce("GET", kURL, CancelledError());
    EXPECT_THROW(runToCompletion(executor, api.send(request())), CancelledError);
}

TEST_F(CloudflareSendTest, HookSeesEachRequestOnceBeforeTheTransportWhateverTheOutcome) {
    // One URL per outcome: 200 and 500 return a response, while 429, 401 and the transport failure
    // throw.
    const char* urls[] = {"https://api.test/client/v4/a", "https://api.test/client/v4/b",
                          "https://api.test/client/v4/c", "https://api.test/client/v4/d",
                          "https://api.test/client/v4/e"};
    transport->respond("GET", urls[0], ScriptedTransport::envelope(Json::object()));
    transport->respond("GET", urls[1], ScriptedTransport::text(500, "oops"));
    transport->respond("GET", urls[2], ScriptedTransport::text(429, ""));
    transport->respond("GET", urls[3], ScriptedTransport::text(401, ""));
    transport->fail("GET", urls[4], std::runtime_error("timed out"));

    for (std::size_t i = 0; i < std::size(urls); ++i) {
        auto sent = request(urls[i]);
        try {
            // The outcome itself does not matter here, so mapped errors are swallowed and the
            // checks below run in either case.
            runToCompletion(executor, api.send(sent));
        } catch (const CloudflareError&) {
        }
        // This has to be an ASSERT, since the lines below index the list at i.
        ASSERT_EQ(hooked.size(), i + 1) << urls[i];
        EXPECT_EQ(hooked[i].request, sent);
        EXPECT_EQ(hooked[i].requestsSentBefore, i) << "the hook ran after the transport for " << urls[i];
        EXPECT_EQ(transport->requests().at(i), sent);
    }
}

TEST_F(CloudflareSendTest, ConcurrentSendsCompleteIndependently) {
    const char* first = "https://api.test/client/v4/accounts/a/workers/scripts";
    const char* second = "https://api.test/client/v4/accounts/b/workers/scripts";
    // Holds are set up before the sends because each one catches the next matching request.
    auto holdFirst = transport->hold("GET", first);
    auto holdSecond = transport->hold("GET", second);
    transport->respond("GET", first, ScriptedTransport::text(200, "first"));
    transport->respond("GET", second, ScriptedTransport::text(200, "second"));

    auto a = startTask(executor, api.send(request(first)));
    auto b = startTask(executor, api.send(request(second)));
    // Lets both tasks run up to their holds; nothing can finish before a release.
    executor.runUntilIdle();
    EXPECT_EQ(transport->inFlight(), 2u);
    EXPECT_EQ(hooked.size(), 2u);
    EXPECT_FALSE(a.isDone());
    EXPECT_FALSE(b.isDone());

    // The later request is let go first, with its scripted answer, and must not carry the earlier
    // one along.
    holdSecond->release();
    executor.runUntilIdle();
    EXPECT_FALSE(a.isDone());
    ASSERT_TRUE(b.isDone());
    EXPECT_EQ(b.result().body, "second");

    // An answer given to release takes the place of the scripted "first", so the status mapping is
    // checked on a request that has been waiting.
    holdFirst->release(ScriptedTransport::text(429, "", {{"Retry-After", "9"}}));
    executor.runUntilIdle();
    ASSERT_TRUE(a.isDone());
    try {
        a.result();
        ADD_FAILURE() << "a 429 answer released late was not mapped";
    } catch (const CloudflareError& error) {
        EXPECT_EQ(error, CloudflareError::rateLimited(9));
    }
    EXPECT_EQ(transport->maxInFlight(), 2u);
}

TEST_F(CloudflareSendTest, ACopyOfTheClientSharesTransportAndHook) {
    transport->respond("GET", kURL, ScriptedTransport::text(200, "ok"));
    // The temporary client dies at the end of this statement. The task must therefore own or share
    // what it needs instead of pointing back at the client.
    Task<HTTPResponse> task = CloudflareAPI(api).send(request());  // the copy is gone before the task runs
    EXPECT_EQ(runToCompletion(executor, std::move(task)).body, "ok");
    // The copy called the fixture's own hook, and called it once.
    EXPECT_EQ(hooked.size(), 1u);
}

}  // namespace
}  // namespace tolvik
