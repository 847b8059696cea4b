/*
 * Checks the encoders for a path segment, a query value and a form body, and the decoder that
 * undoes percent escapes. Tables pair each input with its exact output, and the first two encoders
 * must also give the input back through percentDecode. They work on the bytes of UTF-8, so "é"
 * becomes two escapes.
 */
#include "TolvikCore/Support/UrlEncoding.h"

#include <gtest/gtest.h>

namespace tolvik {
namespace {

using namespace std::string_literals;

struct EncodingCase {
    std::string input;
    std::string expected;
};

// Dots are unreserved, yet a segment that is just "." or ".." means a step in the path, so those
// two are encoded while "..." and "a..b" stay. An input that looks escaped is encoded again, "%2F"
// to "%252F", so decoding once returns it unchanged.
TEST(UrlEncodingTest, PathSegmentKeepsOnlyUnreservedCharacters) {
    for (const auto& [input, expected] : std::vector<EncodingCase>{
             {"", ""},
             {"AZaz09-._~", "AZaz09-._~"},
             {"a/b", "a%2Fb"},
             {"?", "%3F"},
             {"#", "%23"},
             {"%", "%25"},
             {"%2F", "%252F"},
             {" ", "%20"},
             {"+", "%2B"},
             {"&=;:@!$'()*,", "%26%3D%3B%3A%40%21%24%27%28%29%2A%2C"},
             {"é", "%C3%A9"},
             {".", "%2E"},
             {"..", "%2E%2E"},
             {"...", "..."},
             {"a..b", "a..b"},
             {"\0x"s, "%00x"},
             {"\x7F", "%7F"},
         }) {
        EXPECT_EQ(percentEncodePathSegment(input), expected) << input;
        EXPECT_EQ(percentDecode(percentEncodePathSegment(input)), input) << input;
    }
}

// ".." stays here, as dots mean no step in a query.
TEST(UrlEncodingTest, QueryValueEncodesEverySeparator) {
    for (const auto& [input, expected] : std::vector<EncodingCase>{
             {"", ""},
             {"AZaz09-._~", "AZaz09-._~"},
             {"a&b", "a%26b"},
             {"a=b", "a%3Db"},
             {"1+1", "1%2B1"},
             {"#", "%23"},
             {"?", "%3F"},
             {"a b", "a%20b"},
             {"/", "%2F"},
             {"%", "%25"},
             {"..", ".."},
             {"中", "%E4%B8%AD"},
         }) {
        EXPECT_EQ(percentEncodeQueryValue(input), expected) << input;
        EXPECT_EQ(percentDecode(percentEncodeQueryValue(input)), input) << input;
    }
}

TEST(UrlEncodingTest, FormEncodingUsesPlusForSpaceAndKeepsOrder) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> fields;
        std::string expected;
    };
    // A literal plus becomes "%2B", which keeps it apart from the plus that stands for a space.
    // Fields stay in the order given, and an empty value keeps its "=".
    for (const auto& [fields, expected] : std::vector<Case>{
             {{}, ""},
             {{{"grant_type", "authorization_code"}, {"code", "a b"}},
              "grant_type=authorization_code&code=a+b"},
             {{{"z", "1"}, {"a", "2"}}, "z=1&a=2"},
             {{{"k", "a&b=c"}}, "k=a%26b%3Dc"},
             {{{"k", "~-._"}}, "k=~-._"},
             {{{"k", "1+1"}}, "k=1%2B1"},
             {{{"redirect_uri", "https://h.example/cb?x=1"}},
              "redirect_uri=https%3A%2F%2Fh.example%2Fcb%3Fx%3D1"},
             {{{"k", "中文"}}, "k=%E4%B8%AD%E6%96%87"},
             {{{"a b", ""}}, "a+b="},
         }) {
        EXPECT_EQ(formEncode(fields), expected);
    }
}

// A percent sign without two hex digits after it is copied, and reading goes on at the next
// character: in "%%41" the first stays and "%41" becomes "A". A plus stays a plus, so this does
// not undo formEncode's spaces.
TEST(UrlEncodingTest, DecodingKeepsInvalidEscapes) {
    for (const auto& [input, expected] : std::vector<EncodingCase>{
             {"a%20b", "a b"},
             {"%2f%2F", "//"},
             {"%E4%B8%AD", "中"},
             {"%00", "\0"s},
             {"%zz", "%zz"},
             {"%", "%"},
             {"%2", "%2"},
             {"100%", "100%"},
             {"%%41", "%A"},
             {"a+b", "a+b"},
         }) {
        EXPECT_EQ(percentDecode(input), expected) << input;
    }
}

}  // namespace
}  // namespace tolvik
