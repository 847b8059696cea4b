#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "CloudflareTestSupport.h"
#include "TolvikCore/Cloudflare/CloudflareAPI.h"
#include "TolvikCore/Support/BuildInfo.h"
#include "TolvikCore/Support/Log.h"
#include "support/ScriptedTransport.h"

namespace tolvik {
namespace {

constexpr const char* kBase = "https://api.test/client/v4";

class CloudflareGetTest : public ::testing::Test {
protected:
    CloudflareGetTest()
        : transport(std::make_shared<ScriptedTransport>(executor)),
          api(
              transport, [this](const HTTPRequest&) { ++hookCalls; }, *Url::parse(kBase)) {}

    ManualExecutor executor;
    std::shared_ptr<ScriptedTransport> transport;
    int hookCalls = 0;
    CloudflareAPI api;
};

TEST_F(CloudflareGetTest, SendsAnAuthorizedGetAndReturnsTheEnvelope) {
    const std::string url = std::string(kBase) + "/accounts/acc1/workers/scripts";
    transport->respond("GET", url, ScriptedTransport::envelope(Json::array({"w1", "w2"})));

    auto envelope = runToCompletion(
        executor, api.get<std::vector<std::string>>({"accounts", "acc1", "workers", "scripts"}, {}, "tok-1"));

    EXPECT_EQ(envelope.result, (std::vector<std::string>{"w1", "w2"}));
    ASSERT_EQ(transport->requests().size(), 1u);
    const HTTPRequest sent = transport->requests()[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.url.string(), url);
    EXPECT_EQ(sent.headers, (HTTPHeaders{{"Authorization", "Bearer tok-1"}, {"Accept", "application/json"}}));
    EXPECT_FALSE(sent.body.has_value());
    EXPECT_EQ(hookCalls, 1);
}

TEST_F(CloudflareGetTest, BuildsURLsFromSegmentsAndQueries) {
    struct Case {
        CloudflareAPI::PathSegments path;
        CloudflareAPI::Query query;
        std::string expected;  // after the base URL
    };
    const std::vector<Case> cases = {
        {{"user"}, {}, "/user"},
        {{"accounts"}, {{"page", "1"}, {"per_page", "50"}}, "/accounts?page=1&per_page=50"},
        {{"accounts", "a1", "workers", "scripts", "my-worker", "deployments"},
         {{"per_page", "10"}},
         "/accounts/a1/workers/scripts/my-worker/deployments?per_page=10"},
        {{"accounts", "a1", "builds", "builds", "latest"},
         {{"external_script_ids", "tag1,tag2,tag3"}},
         "/accounts/a1/builds/builds/latest?external_script_ids=tag1,tag2,tag3"},
        // Values that could add segments, climb or end the path stay one segment.
        {{"accounts", "a1", "builds", "builds", "../../user/tokens", "logs"},
         {},
         "/accounts/a1/builds/builds/..%2F..%2Fuser%2Ftokens/logs"},
        {{"accounts", "a/b?c#d", "x"}, {}, "/accounts/a%2Fb%3Fc%23d/x"},
        {{"accounts", "%2e%2e"}, {}, "/accounts/%252e%252e"},
        {{"accounts", "..."}, {}, "/accounts/..."},
        {{"accounts", "my worker"}, {}, "/accounts/my%20worker"},
        // Query values cannot add items or change the meaning of "+".
        {{"logs"}, {{"cursor", "a&b=c+d#e f"}}, "/logs?cursor=a%26b%3Dc%2Bd%23e%20f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api.url(c.path, c.query).string(), kBase + c.expected);
    }
}

TEST_F(CloudflareGetTest, QueryValuesRoundTripThroughTheURL) {
    const std::string cursor = "eyJ0Ijo/MTIz+NDU2fQ==&next=1";
    Url url = api.url({"accounts", "a1", "builds", "builds", "b1", "logs"}, {{"cursor", cursor}});
    EXPECT_EQ(url.queryItems(), (std::vector<QueryItem>{{"cursor", cursor}}));
}

TEST_F(CloudflareGetTest, RefusesEmptyAndDotSegmentsWithoutSending) {
    for (const char* value : {"", ".", ".."}) {
        auto error = testing::failureOf<CloudflareError>(
            executor, api.get<Json>({"accounts", "a1", "builds", "builds", value, "logs"}, {}, "tok"));
        EXPECT_TRUE(error.is(CloudflareError::Kind::transport)) << '"' << value << '"';
        EXPECT_THROW(api.url({"accounts", value}), CloudflareError);
    }
    EXPECT_TRUE(transport->requests().empty());
    EXPECT_EQ(hookCalls, 0);
}

TEST_F(CloudflareGetTest, ErrorsOfSendAndOfTheEnvelopePassThrough) {
    const std::string url = std::string(kBase) + "/user";
    transport->respondOnce("GET", url, ScriptedTransport::text(429, "", {{"Retry-After", "60"}}));
    transport->respondOnce("GET", url, ScriptedTransport::errorEnvelope(403, {"Forbidden"}));
    transport->respondOnce("GET", url, ScriptedTransport::text(200, "<html>"));

    EXPECT_EQ(testing::failureOf<CloudflareError>(executor, api.get<Json>({"user"}, {}, "t")),
              CloudflareError::rateLimited(60));
    EXPECT_EQ(testing::failureOf<CloudflareError>(executor, api.get<Json>({"user"}, {}, "t")),
              CloudflareError::api(403, {"Forbidden"}));
    EXPECT_TRUE(testing::failureOf<CloudflareError>(executor, api.get<Json>({"user"}, {}, "t"))
                    .is(CloudflareError::Kind::decoding));
    EXPECT_EQ(hookCalls, 3);
}

TEST(CloudflareBaseURLTest, DefaultBaseIsTheConfiguredHostWithClientV4) {
    EXPECT_EQ(CloudflareAPI::defaultBaseURL().string(),
              std::string("https://") + buildinfo::cloudflareAPIHost + "/client/v4");
}

TEST(CloudflareBaseURLTest, TrailingSlashOfTheBaseMakesNoDifference) {
    ManualExecutor executor;
    auto transport = std::make_shared<ScriptedTransport>(executor);
    CloudflareAPI withSlash(transport, {}, *Url::parse("https://api.test/client/v4/"));
    CloudflareAPI without(transport, {}, *Url::parse("https://api.test/client/v4"));
    EXPECT_EQ(withSlash.url({"graphql"}).string(), "https://api.test/client/v4/graphql");
    EXPECT_EQ(without.url({"graphql"}).string(), "https://api.test/client/v4/graphql");
}

TEST(CloudflareBaseURLTest, EnvironmentOverrideIsUsedOnlyWhenItIsAnHTTPSBaseOrPlainHTTPToThisMachine) {
    struct Case {
        const char* value;
        std::string expected;
    };
    const std::string fallback = CloudflareAPI::defaultBaseURL().string();
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8787/client/v4", "http://127.0.0.1:8787/client/v4"},
        {"https://cf.example.test/client/v4/", "https://cf.example.test/client/v4/"},
        {"", fallback},
        {"not a url", fallback},
        {"ftp://files.test/client/v4", fallback},
        {"https://api.test/client/v4?x=1", fallback},
        {"file:///tmp/api", fallback},
        // Bearer tokens travel in clear over plain http: only to loopback addresses.
        {"http://localhost:8787/client/v4", "http://localhost:8787/client/v4"},
        {"http://LOCALHOST/client/v4", "http://LOCALHOST/client/v4"},
        {"http://127.5.0.9/client/v4", "http://127.5.0.9/client/v4"},
        {"http://[::1]:8787/client/v4", "http://[::1]:8787/client/v4"},
        {"http://cf.example.test/client/v4", fallback},
        {"http://10.0.0.2:8787/client/v4", fallback},
        {"http://128.0.0.1/client/v4", fallback},
        {"http://127.0.0.1.example.test/client/v4", fallback},
        {"http://localhost.example.test/client/v4", fallback},
        {"http://127.0.0/client/v4", fallback},
        {"http://127.0.0.256/client/v4", fallback},
        {"http://[::2]/client/v4", fallback},
        {"https://user:secret@cf.example.test/client/v4", fallback},
    };
    ScopedLogCapture log;
    for (const auto& c : cases) {
        ::setenv("TOLVIK_CLOUDFLARE_API_BASE", c.value, 1);
        EXPECT_EQ(CloudflareAPI::configuredBaseURL().string(), c.expected) << c.value;
    }
    ::unsetenv("TOLVIK_CLOUDFLARE_API_BASE");
    EXPECT_EQ(CloudflareAPI::configuredBaseURL().string(), fallback);
    EXPECT_TRUE(log.contains("Ignoring TOLVIK_CLOUDFLARE_API_BASE"));
}

}  // namespace
}  // namespace tolvik
