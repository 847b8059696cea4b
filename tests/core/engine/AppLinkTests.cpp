// Deep links of the application's URL scheme: parsing opened URLs and building
// the links the widget and notifications lead to.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "TolvikCore/Engine/AppLink.h"

namespace tolvik {
namespace {

using Usage = AppLink::Usage;
using Deployments = AppLink::Deployments;
using Integrations = AppLink::Integrations;

// Throws when the text is no URL at all. Returning nothing would look like a refused link, and a
// typing error in a table row that expects a refusal would pass unnoticed.
std::optional<AppLink> parse(const std::string& text, std::string_view scheme = "tolvik") {
    auto url = Url::parse(text);
    if (!url) throw std::invalid_argument("not a URL in the test table: " + text);
    return AppLink::parse(*url, scheme);
}

// In a deployments link the activity counts only together with a Worker. With
// "worker=&worker=api&activity=build-7" the first worker parameter is taken, its empty value reads
// as none, and the activity goes with it; the account alone is left. A missing account refuses the
// link, whereas an integrations link needs no parameters and ignores those it gets.
TEST(AppLinkParseTest, OpenedURLs) {
    struct Case {
        std::string url;
        // Empty when the URL must not be taken as a link of the application.
        std::optional<AppLink> expected;
    };
    // The first parameter of a name decides, so "account=&account=a1" is refused even though a
    // usable value follows. Values are percent-decoded but "+" stays a plus sign, parameter names
    // and hosts are matched by exact case, and a path after the host is ignored.
    const Case cases[] = {
        // usage
        {"tolvik://usage?account=a1", AppLink(Usage{"a1"})},
        {"tolvik://usage?from=widget&account=a1", AppLink(Usage{"a1"})},
        {"tolvik://usage?account=a%20b%2Fc%26d", AppLink(Usage{"a b/c&d"})},
        {"tolvik://usage?account=a+b", AppLink(Usage{"a+b"})},
        {"tolvik://usage/some/path?account=a1", AppLink(Usage{"a1"})},
        {"tolvik://usage", std::nullopt},
        {"tolvik://usage?account=", std::nullopt},
        {"tolvik://usage?account", std::nullopt},
        {"tolvik://usage?Account=a1", std::nullopt},
        {"tolvik://usage?account=&account=a1", std::nullopt},
        // deployments
        {"tolvik://deployments?account=a1", AppLink(Deployments{"a1", std::nullopt, std::nullopt})},
        {"tolvik://deployments?account=a1&worker=api&activity=build-7",
         AppLink(Deployments{"a1", "api", "build-7"})},
        {"tolvik://deployments?activity=build-7&worker=api&account=a1",
         AppLink(Deployments{"a1", "api", "build-7"})},
        {"tolvik://deployments?account=a1&worker=api", AppLink(Deployments{"a1", "api", std::nullopt})},
        {"tolvik://deployments?account=a1&activity=build-7",
         AppLink(Deployments{"a1", std::nullopt, std::nullopt})},
        {"tolvik://deployments?account=a1&worker=&worker=api&activity=build-7",
         AppLink(Deployments{"a1", std::nullopt, std::nullopt})},
        {"tolvik://deployments?account=a1&worker=api&activity=",
         AppLink(Deployments{"a1", "api", std::nullopt})},
        {"tolvik://deployments?worker=api", std::nullopt},
        // integrations
        {"tolvik://integrations", AppLink(Integrations{})},
        {"tolvik://integrations?account=a1&x", AppLink(Integrations{})},
        // other schemes and hosts
        {"Tolvik://usage?account=a1", std::nullopt},
        {"TOLVIK://integrations", std::nullopt},
        {"https://usage?account=a1", std::nullopt},
        {"tolvik-dev://usage?account=a1", std::nullopt},
        {"tolvik://Usage?account=a1", std::nullopt},
        {"tolvik://settings", std::nullopt},
        {"tolvik://oauth/callback?code=x&state=y", std::nullopt},
        {"tolvik:usage?account=a1", std::nullopt},
        {"tolvik://?account=a1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(parse(c.url), c.expected);
    }
}

// The caller's scheme is compared letter by letter, so "Tolvik" does not accept "tolvik", and an
// empty scheme matches nothing instead of everything.
TEST(AppLinkParseTest, SchemeIsTheCallersAndComparedExactly) {
    EXPECT_EQ(parse("tolvik-dev://usage?account=a1", "tolvik-dev"), AppLink(Usage{"a1"}));
    EXPECT_EQ(parse("tolvik://usage?account=a1", "tolvik-dev"), std::nullopt);
    EXPECT_EQ(parse("tolvik://usage?account=a1", "Tolvik"), std::nullopt);
    EXPECT_EQ(parse("tolvik://usage?account=a1", ""), std::nullopt);
}

// Parameters come out in the fixed order account, worker, activity. An absent value is left out
// while an empty one is written as "worker=", and an activity without a Worker is written too,
// although parsing later drops it.
TEST(AppLinkBuildTest, BuiltURLs) {
    struct Case {
        AppLink link;
        std::string url;
    };
    const Case cases[] = {
        {AppLink(Usage{"0123456789abcdef0123456789abcdef"}),
         "tolvik://usage?account=0123456789abcdef0123456789abcdef"},
        {AppLink(Usage{"a b/c&d=e#f"}), "tolvik://usage?account=a%20b%2Fc%26d%3De%23f"},
        {AppLink(Deployments{"a1", std::nullopt, std::nullopt}), "tolvik://deployments?account=a1"},
        {AppLink(Deployments{"a1", "api", "build-7"}),
         "tolvik://deployments?account=a1&worker=api&activity=build-7"},
        {AppLink(Deployments{"a1", std::nullopt, "build-7"}),
         "tolvik://deployments?account=a1&activity=build-7"},
        {AppLink(Deployments{"a1", "", std::nullopt}), "tolvik://deployments?account=a1&worker="},
        {AppLink(Integrations{}), "tolvik://integrations"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = c.link.url("tolvik");
        // Stops here because the next line dereferences the optional.
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->string(), c.url);
    }
}

TEST(AppLinkBuildTest, AnUnusableSchemeGivesNoURL) {
    // A URL scheme starts with a letter and continues with letters, digits, "+", "-" or ".". Text
    // with "://" or "/" in it must be refused as well, since pasting it in front would yield a URL
    // with another host or path.
    for (std::string scheme : {"", "1tolvik", "tol vik", "tol:vik", "tolvik://x", "tol/vik"}) {
        SCOPED_TRACE(scheme);
        EXPECT_EQ(AppLink(Usage{"a1"}).url(scheme), std::nullopt);
    }
}

TEST(AppLinkRoundTripTest, BuiltLinksParseBackExceptWhatParsingDrops) {
    struct Case {
        AppLink link;
        // What reading the built URL gives; it differs from the link only in the rows where
        // parsing loses something.
        AppLink parsed;
    };
    const Case cases[] = {
        {AppLink(Usage{"a1"}), AppLink(Usage{"a1"})},
        {AppLink(Usage{"ünï cödé & ?=#+%"}), AppLink(Usage{"ünï cödé & ?=#+%"})},
        {AppLink(Deployments{"a1", "my worker", "deployment-x/y"}),
         AppLink(Deployments{"a1", "my worker", "deployment-x/y"})},
        {AppLink(Deployments{"a1", "api", std::nullopt}), AppLink(Deployments{"a1", "api", std::nullopt})},
        {AppLink(Deployments{"a1", std::nullopt, std::nullopt}),
         AppLink(Deployments{"a1", std::nullopt, std::nullopt})},
        // An activity is only taken together with its Worker.
        {AppLink(Deployments{"a1", std::nullopt, "build-7"}),
         AppLink(Deployments{"a1", std::nullopt, std::nullopt})},
        // An empty Worker is written, and reads back as none.
        {AppLink(Deployments{"a1", "", "build-7"}), AppLink(Deployments{"a1", std::nullopt, std::nullopt})},
        {AppLink(Integrations{}), AppLink(Integrations{})},
    };
    // The last scheme shows that "." and "+" are accepted when building as well as when parsing.
    for (const auto& scheme : {"tolvik", "tolvik-dev", "x.y+z"}) {
        for (const auto& c : cases) {
            auto url = c.link.url(scheme);
            ASSERT_TRUE(url.has_value());
            SCOPED_TRACE(url->string());
            // Parsing gets the same scheme that built the URL, since any other one would refuse
            // it.
            EXPECT_EQ(AppLink::parse(*url, scheme), c.parsed);
        }
    }
}

TEST(AppLinkTest, EqualLinksHashAlikeAndCasesDiffer) {
    std::hash<AppLink> hash;
    EXPECT_EQ(hash(AppLink(Deployments{"a1", "api", "b"})), hash(AppLink(Deployments{"a1", "api", "b"})));
    EXPECT_NE(AppLink(Usage{"a1"}), AppLink(Deployments{"a1", std::nullopt, std::nullopt}));
    // The same text "api" stands once as Worker and once as activity, so equality has to respect
    // which field holds it.
    EXPECT_NE(AppLink(Deployments{"a1", "api", std::nullopt}),
              AppLink(Deployments{"a1", std::nullopt, "api"}));
}

}  // namespace
}  // namespace tolvik
