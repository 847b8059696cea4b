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

}  // namespace
}  // namespace tolvik
