#include "TolvikCore/Support/Url.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <unordered_set>

#include "TolvikCore/Support/Json.h"

namespace tolvik {
namespace {

Url url(std::string_view text) {
    auto parsed = Url::parse(text);
    if (!parsed) throw std::invalid_argument("test URL does not parse: " + std::string(text));
    return *parsed;
}

struct ComponentsCase {
    const char* text;
    const char* scheme;
    const char* host;
    std::optional<int> port;
    const char* path;
    const char* encodedPath;
    std::optional<std::string> query;
};

void PrintTo(const ComponentsCase& c, std::ostream* os) {
    *os << c.text;
}

class UrlComponentsTest : public testing::TestWithParam<ComponentsCase> {};

TEST_P(UrlComponentsTest, ReadsComponentsFromTheText) {
    const auto& expected = GetParam();
    auto parsed = Url::parse(expected.text);
    ASSERT_TRUE(parsed.has_value()) << expected.text;
    EXPECT_EQ(parsed->string(), expected.text);
    EXPECT_EQ(parsed->scheme(), expected.scheme);
    EXPECT_EQ(parsed->host(), expected.host);
    EXPECT_EQ(parsed->port(), expected.port);
    EXPECT_EQ(parsed->path(), expected.path);
    EXPECT_EQ(parsed->percentEncodedPath(), expected.encodedPath);
    EXPECT_EQ(parsed->query(), expected.query);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlComponentsTest,
    testing::Values(
        ComponentsCase{"https://api.cloudflare.com/client/v4/accounts?page=2&per_page=50#top", "https",
                       "api.cloudflare.com", std::nullopt, "/client/v4/accounts", "/client/v4/accounts",
                       "page=2&per_page=50"},
        ComponentsCase{"HTTP://127.0.0.1:47823/mcp", "http", "127.0.0.1", 47823, "/mcp", "/mcp",
                       std::nullopt},
        ComponentsCase{"https://h.example/a%2Fb/c%20d", "https", "h.example", std::nullopt, "/a/b/c d",
                       "/a%2Fb/c%20d", std::nullopt},
        ComponentsCase{"tolvik://usage?account=a%20b&worker=x%2Fy", "tolvik", "usage", std::nullopt, "", "",
                       "account=a%20b&worker=x%2Fy"},
        ComponentsCase{"tolvik://oauth/callback?code=abc&state=xyz", "tolvik", "oauth", std::nullopt,
                       "/callback", "/callback", "code=abc&state=xyz"},
        ComponentsCase{"http://[::1]:8080/x", "http", "::1", 8080, "/x", "/x", std::nullopt},
        ComponentsCase{"https://user:secret@host.example/p", "https", "host.example", std::nullopt, "/p",
                       "/p", std::nullopt},
        ComponentsCase{"https://host.example", "https", "host.example", std::nullopt, "", "", std::nullopt},
        ComponentsCase{"https://host.example:/x?", "https", "host.example", std::nullopt, "/x", "/x", ""},
        ComponentsCase{"file:///tmp/a%25b", "file", "", std::nullopt, "/tmp/a%b", "/tmp/a%25b", std::nullopt},
        ComponentsCase{"mailto:someone@example.com", "mailto", "", std::nullopt, "someone@example.com",
                       "someone@example.com", std::nullopt}));

class UrlRejectionTest : public testing::TestWithParam<const char*> {};

TEST_P(UrlRejectionTest, DoesNotParse) {
    EXPECT_FALSE(Url::parse(GetParam()).has_value()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Invalid, UrlRejectionTest,
                         testing::Values("", "no-scheme", "/relative/path", "://host", "1http://host",
                                         "ht tp://host", "https://host:port/", "https://host:99999/",
                                         "https://host:8080x/", "https://host/a b", "https://host/a\nb",
                                         "https://host/%zz", "https://host/50%", "https://host/\xC3\xA9",
                                         "https://host/a|b", "https://host/<script>", "https://[::1/x",
                                         "https://[::1]x/", "https://host/#a#b"));

TEST(UrlTest, ComparesAndHashesByText) {
    EXPECT_EQ(url("https://h.example/a"), url("https://h.example/a"));
    EXPECT_NE(url("https://h.example/a"), url("https://h.example/a/"));
    EXPECT_NE(url("https://h.example/a"), url("HTTPS://h.example/a"));
    EXPECT_NE(url("https://h.example/a%2Fb"), url("https://h.example/a/b"));
    EXPECT_LT(url("https://a.example"), url("https://b.example"));

    std::unordered_set<Url> set{url("https://h.example/a"), url("https://h.example/a"),
                                url("https://h.example/b")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(UrlTest, QueryItemsAreDecodedInOrder) {
    auto items = url("https://h.example/?a=1&b&c=&d=x%3Dy%26z&e=1+2&&f=%E4%B8%AD&a=2").queryItems();
    std::vector<QueryItem> expected{{"a", "1"},   {"b", std::nullopt}, {"c", ""}, {"d", "x=y&z"},
                                    {"e", "1+2"}, {"f", "中"},         {"a", "2"}};
    EXPECT_EQ(items, expected);
    EXPECT_TRUE(url("https://h.example/").queryItems().empty());
}

TEST(UrlTest, QueryValueIsTheFirstMatch) {
    auto deepLink = url("tolvik://deployments?account=acc%201&worker=my%2Fworker&account=second");
    EXPECT_EQ(deepLink.queryValue("account"), "acc 1");
    EXPECT_EQ(deepLink.queryValue("worker"), "my/worker");
    EXPECT_EQ(deepLink.queryValue("activity"), std::nullopt);
    EXPECT_EQ(url("tolvik://usage?flag").queryValue("flag"), std::nullopt);
}

struct SegmentCase {
    const char* base;
    std::string segment;
    const char* expected;
};

void PrintTo(const SegmentCase& c, std::ostream* os) {
    *os << c.expected;
}

class AppendingPathSegmentTest : public testing::TestWithParam<SegmentCase> {};

TEST_P(AppendingPathSegmentTest, AddsExactlyOneSegment) {
    const auto& param = GetParam();
    auto result = url(param.base).appendingPathSegment(param.segment);
    EXPECT_EQ(result.string(), param.expected);
    // The outcome is a valid URL whose query did not change and whose last segment
    // decodes back to the value.
    auto reparsed = Url::parse(result.string());
    ASSERT_TRUE(reparsed.has_value());
    EXPECT_EQ(reparsed->query(), url(param.base).query());
    auto encodedPath = reparsed->percentEncodedPath();
    EXPECT_EQ(percentDecode(encodedPath.substr(encodedPath.rfind('/') + 1)), param.segment);
}

INSTANTIATE_TEST_SUITE_P(
    Segments, AppendingPathSegmentTest,
    testing::Values(
        SegmentCase{"https://api.example/client/v4/accounts", "abc123",
                    "https://api.example/client/v4/accounts/abc123"},
        SegmentCase{"https://api.example/accounts", "a/b", "https://api.example/accounts/a%2Fb"},
        SegmentCase{"https://api.example/accounts", "..", "https://api.example/accounts/%2E%2E"},
        SegmentCase{"https://api.example/accounts", ".", "https://api.example/accounts/%2E"},
        SegmentCase{"https://api.example/accounts", "...", "https://api.example/accounts/..."},
        SegmentCase{"https://api.example/accounts", "%", "https://api.example/accounts/%25"},
        SegmentCase{"https://api.example/accounts", "?x=1", "https://api.example/accounts/%3Fx%3D1"},
        SegmentCase{"https://api.example/accounts", "#frag", "https://api.example/accounts/%23frag"},
        SegmentCase{"https://api.example/accounts", "my worker", "https://api.example/accounts/my%20worker"},
        SegmentCase{"https://api.example/accounts", "über", "https://api.example/accounts/%C3%BCber"},
        SegmentCase{"https://api.example/accounts", "工人",
                    "https://api.example/accounts/%E5%B7%A5%E4%BA%BA"},
        SegmentCase{"https://api.example/v4/", "x", "https://api.example/v4/x"},
        SegmentCase{"https://api.example", "x", "https://api.example/x"},
        SegmentCase{"https://api.example/a?page=2#f", "b/c", "https://api.example/a/b%2Fc?page=2#f"}));

TEST(UrlTest, AppendingPathJoinsWithOneSlash) {
    EXPECT_EQ(url("https://api.example/client/v4").appendingPath("accounts").string(),
              "https://api.example/client/v4/accounts");
    EXPECT_EQ(url("https://api.example/client/v4").appendingPath("/accounts").string(),
              "https://api.example/client/v4/accounts");
    EXPECT_EQ(url("https://api.example/client/v4/").appendingPath("/accounts").string(),
              "https://api.example/client/v4/accounts");
    EXPECT_EQ(url("https://api.example/v4?x=1").appendingPath("builds/builds/latest").string(),
              "https://api.example/v4/builds/builds/latest?x=1");
    EXPECT_EQ(url("https://api.example/v4").appendingPath("").string(), "https://api.example/v4");
}

TEST(UrlTest, AppendingPathRefusesTextThatIsNotAPlainPath) {
    for (const char* path : {"a?b", "a#b", "a b", "a%2Fb", "\xC3\xA9"}) {
        EXPECT_THROW((void)url("https://api.example").appendingPath(path), std::invalid_argument) << path;
    }
}

TEST(UrlTest, WithQueryItemsEncodesValuesAndReplacesTheQuery) {
    std::vector<QueryItem> items{
        {"account", "a&b=c"}, {"flag", std::nullopt}, {"q", "1+1 #?/"}, {"名", "值"}};
    auto result = url("https://h.example/search?old=1#frag").withQueryItems(items);
    EXPECT_EQ(result.string(),
              "https://h.example/search?account=a%26b%3Dc&flag&q=1%2B1%20%23%3F%2F&%E5%90%8D=%E5%80%BC#frag");
    EXPECT_EQ(result.queryItems(), items);
    EXPECT_EQ(result.fragment(), "frag");
    EXPECT_EQ(url("https://h.example/p?old=1").withQueryItems({}).string(), "https://h.example/p");
    EXPECT_EQ(url("tolvik://usage").withQueryItems({{"account", "x"}}).string(), "tolvik://usage?account=x");
}

TEST(UrlJsonTest, StoredAsItsText) {
    Json json = url("https://h.example/a?b=1");
    EXPECT_EQ(json, Json("https://h.example/a?b=1"));
    EXPECT_EQ(json.get<Url>(), url("https://h.example/a?b=1"));
    OrderedJson ordered = url("tolvik://usage");
    EXPECT_EQ(ordered.get<Url>(), url("tolvik://usage"));

    for (const char* text : {R"("not a url")", "42", "null"}) {
        EXPECT_THROW((void)Json::parse(text).get<Url>(), DecodingError) << text;
    }
}

}  // namespace
}  // namespace tolvik
