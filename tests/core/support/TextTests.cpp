#include "TolvikCore/Support/Text.h"

#include <gtest/gtest.h>

namespace tolvik {
namespace {

TEST(TextTest, CaseInsensitiveComparisonIsASCIIOnly) {
    struct Case {
        const char *a, *b;
        bool equal;
    };
    for (auto [a, b, equal] : {Case{"Content-Type", "content-type", true}, Case{"", "", true},
                               Case{"ETag", "etag", true}, Case{"a", "ab", false}, Case{"abc", "abd", false},
                               Case{"\xC3\x84", "\xC3\xA4", false}, Case{"[", "{", false},
                               // Pairs one bit apart, as the two cases of a letter are, that are no letters.
                               Case{"@", "`", false}, Case{"^", "~", false}, Case{"-", "\r", false},
                               Case{"\xC1", "\xE1", false}, Case{"Zz", "zZ", true}}) {
        EXPECT_EQ(equalsIgnoringCase(a, b), equal) << a << " / " << b;
    }
    EXPECT_EQ(toLower("HeLLo-123 \xC3\x84"), "hello-123 \xC3\x84");
}

TEST(TextTest, TrimRemovesASCIIWhitespaceAtBothEnds) {
    EXPECT_EQ(trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(trim("\v\f"), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim("x"), "x");
}

TEST(TextTest, SplitKeepsEmptyPiecesAndJoinReversesIt) {
    struct Case {
        const char* text;
        std::vector<std::string> parts;
    };
    for (const auto& [text, parts] : std::vector<Case>{{"a,b,c", {"a", "b", "c"}},
                                                       {"a,,b", {"a", "", "b"}},
                                                       {",", {"", ""}},
                                                       {"", {""}},
                                                       {"abc", {"abc"}}}) {
        EXPECT_EQ(split(text, ','), parts) << text;
        EXPECT_EQ(join(parts, ","), text);
    }
    EXPECT_EQ(join({}, ", "), "");
    EXPECT_EQ(join({"a", "b"}, ", "), "a, b");
}

// Worker, account and service names from Cloudflare are the arguments: one that
// holds "%s" must not be filled in turn by the next argument.
TEST(TextTest, FillPlaceholdersInsertsEachArgumentOnceInOrder) {
    struct Case {
        const char* text;
        std::vector<std::string> arguments;
        const char* filled;
    };
    for (const auto& [text, arguments, filled] :
         std::vector<Case>{{"%s %s reached %s", {"KV", "writes", "80%"}, "KV writes reached 80%"},
                           {"%s build started", {"%s-worker"}, "%s-worker build started"},
                           {"%s and %s", {"%s", "b"}, "%s and b"},
                           {"%s and %s", {"a"}, "a and %s"},
                           {"no placeholder", {"a"}, "no placeholder"},
                           {"%s", {}, "%s"}}) {
        EXPECT_EQ(fillPlaceholders(text, arguments), filled) << text;
    }
}

// The Chinese catalogue writes its texts once, with or without spaces around a
// placeholder; whether a space stands there follows the word put in.
TEST(TextTest, FillPlaceholdersSpacesLatinNamesFromChineseAndNotChineseOnes) {
    struct Case {
        const char* text;
        std::vector<std::string> arguments;
        std::string filled;
    };
    const std::string isolated = "\u2068grace@example.com\u2069";
    for (const auto& [text, arguments, filled] : std::vector<Case>{
             {"通过%s部署", {"API"}, "通过 API 部署"},
             {"通过%s部署", {"Wrangler"}, "通过 Wrangler 部署"},
             {"通过%s部署", {"仪表板"}, "通过仪表板部署"},
             {"通过 %s 部署", {"仪表板"}, "通过仪表板部署"},
             {"通过 %s 部署", {"API"}, "通过 API 部署"},
             {"通过%s", {"Wrangler"}, "通过 Wrangler"},
             {"%s已部署", {"Élan"}, "Élan 已部署"},
             // A name that is Latin at one end only.
             {"通过%s部署", {"API 网关"}, "通过 API 网关部署"},
             // Digits abut Chinese as the catalogue wrote them.
             {"%s分钟", {"5"}, "5分钟"},
             {"%s 分钟", {"5"}, "5 分钟"},
             // Next to punctuation, or in an English text, nothing changes.
             {"请重新授权 %s，以继续", {isolated}, "请重新授权 " + isolated + "，以继续"},
             {"（%s）", {"API"}, "（API）"},
             {"via %s", {"仪表板"}, "via 仪表板"},
             // Between two arguments nothing is decided: neither is the template's.
             {"%s %s已达到 %s", {"Durable Objects", "时长", "80%"}, "Durable Objects 时长已达到 80%"},
             {"%s和%s", {"Acme", "Beta"}, "Acme 和 Beta"},
             {"%s%s", {"仪表板", "API"}, "仪表板API"},
             // Direction marks around a name are looked through.
             {"请重新授权%s", {"\u2068Grace\u2069"}, "请重新授权 \u2068Grace\u2069"},
             {"请重新授权 %s", {"\u2068张三\u2069"}, "请重新授权\u2068张三\u2069"},
         }) {
        EXPECT_EQ(fillPlaceholders(text, arguments), filled) << text;
    }
}

}  // namespace
}  // namespace tolvik
