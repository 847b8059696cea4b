/*
 * Holds a pull-style JSON reader to the behaviour of the general parser by giving both the same
 * texts. Two helpers turn each side's exception into a bool, so tables of bad and good texts run
 * through both and a disagreement shows under the case's name. Other tests drive the reader step
 * by step, as a decoder would, and compare the values it hands out. One test covers the texts the
 * reader declines by throwing Unreadable although the parser takes them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/JsonReader.h"

namespace tolvik {
namespace {

// Whether the reader takes the whole text as one value, checked throughout.
bool readerTakes(const std::string& text) {
    try {
        JsonReader reader(text);
        // Both calls are needed: skipValue stops after one value, so for "1 2" it is finish() that
        // has to object to the 2.
        reader.skipValue();
        reader.finish();
        return true;
    } catch (const JsonReader::Unreadable&) {
        // Only Unreadable counts as a refusal. Any other exception escapes and fails the test.
        return false;
    }
}

bool parserTakes(const std::string& text) {
    try {
        parseJson(text);
        return true;
    } catch (const DecodingError&) {
        return false;
    }
}

// The innermost array is empty, so nested(2) is "[[]]" and the depth equals `levels` exactly.
std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// The reader must never take a text the general parser refuses: what it
// takes, decoders read without asking that parser.
TEST(JsonReader, RefusesEveryTextTheParserRefuses) {
    // Several entries sit just past a limit whose last good value is in the table of valid texts:
    // 129 levels here against 128 there, and the bytes F4 90 80 80 here against F4 8F BF BF, which
    // is U+10FFFF, there.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"only whitespace", " \n"},
        {"trailing text", "{} x"},
        {"two values", "1 2"},
        {"trailing comma in an array", "[1,]"},
        {"trailing comma in an object", R"({"a":1,})"},
        {"missing colon", R"({"a" 1})"},
        {"missing comma", R"([1 2])"},
        {"leading comma", "[,1]"},
        {"unquoted key", "{a:1}"},
        {"single quotes", "['a']"},
        {"leading zero", "[01]"},
        {"bare minus", "[-]"},
        {"plus sign", "[+1]"},
        {"fraction without digits", "[1.]"},
        {"fraction without integer", "[.5]"},
        {"exponent without digits", "[1e]"},
        {"exponent sign only", "[1e+]"},
        {"overflowing number", "[1e999]"},
        {"overflowing negative number", "[-1e999]"},
        {"overflowing integer of 400 digits", "[" + std::string(400, '9') + "]"},
        {"NaN", "[NaN]"},
        {"Infinity", "[Infinity]"},
        {"misspelt true", "[tru]"},
        {"misspelt null", "[nul]"},
        {"capital True", "[True]"},
        {"unterminated string", R"(["abc)"},
        {"unterminated object", R"({"a":1)"},
        {"unterminated array", "[1"},
        {"stray closing bracket", "[1]]"},
        {"control character in a string", std::string("[\"a\x01b\"]")},
        {"raw newline in a string", "[\"a\nb\"]"},
        {"zero byte in a string", std::string("[\"a\0b\"]", 6)},
        {"unknown escape", R"(["\x41"])"},
        {"short unicode escape", R"(["\u12"])"},
        {"non-hex unicode escape", R"(["\u12G4"])"},
        {"lone high surrogate", R"(["\uD800"])"},
        {"high surrogate before a letter", R"(["\uD800\u0041"])"},
        {"high surrogate before text", R"(["\uD800abc"])"},
        {"lone low surrogate", R"(["\uDC00"])"},
        {"lone continuation byte", "[\"\x80\"]"},
        {"overlong slash", "[\"\xC0\xAF\"]"},
        {"overlong three-byte form", "[\"\xE0\x80\xAF\"]"},
        {"surrogate in UTF-8", "[\"\xED\xA0\x80\"]"},
        {"beyond U+10FFFF", "[\"\xF4\x90\x80\x80\"]"},
        {"lead byte F5", "[\"\xF5\x80\x80\x80\"]"},
        {"truncated sequence", "[\"\xE2\x82\"]"},
        {"truncated sequence at the end", "[\"\xE2"},
        {"bad UTF-8 in a key", "{\"\xFF\":1}"},
        {"bad UTF-8 outside strings", "[1,\xC3\xA9]"},
        {"129 levels", nested(129)},
        {"10,000 levels", nested(10000)},
        {"comment", "[1 /* one */]"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // The parser is asked as well, so that a text which is valid after all shows up as a
        // mistake in the table and not as a fault of the reader.
        EXPECT_FALSE(parserTakes(text)) << "the case itself is wrong";
        EXPECT_FALSE(readerTakes(text));
    }
}

TEST(JsonReader, TakesValidTextsOfEveryShape) {
    // The 30-digit integer is only skipped here, never converted, so its size does not matter.
    // Asking readInt for such a number is a different case, tested further down.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"scalars", R"([true,false,null,0,-0,12,-3,1.5,1.5e3,1E-2,2e+8,"x"])"},
        {"whitespace everywhere", " \t\r\n{ \"a\" :\n[ 1 , { } , [ ] ] } \n"},
        {"a long integer beyond 64 bits", "[123456789012345678901234567890]"},
        {"128 levels", nested(128)},
        {"UTF-8 of every length", "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"]"},
        {"escapes", R"(["\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00\u0000"])"},
        {"empty containers and strings", R"({"":[],"b":{},"c":""})"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(parserTakes(text)) << "the case itself is wrong";
        EXPECT_TRUE(readerTakes(text));
    }
}

TEST(JsonReader, StringsReadAsTheParserReadsThem) {
    for (const std::string text : {R"("plain")", R"("tab\there")", R"("caf\u00e9 \ud83d\ude00")",
                                   "\"caf\xC3\xA9\"", R"("a\u0000b")", R"("\/\"\\")", R"("")"}) {
        SCOPED_TRACE(text);
        JsonReader reader(text);
        // The result is copied into a string of its own before the reader moves on, so the
        // comparison does not depend on how long the reader keeps the characters.
        const std::string read(reader.readString());
        reader.finish();
        EXPECT_EQ(read, parseJson(text).get<std::string>());
    }
}

TEST(JsonReader, ObjectsAndArraysInOrder) {
    JsonReader reader(R"({"id":"w","n":[1,-2],"skip":{"deep":[{"x":null}]},"ok":true,"none":null})");
    reader.beginObject();
    std::string_view key;
    std::vector<std::string> keys;
    std::vector<int> numbers;
    std::optional<bool> ok;
    bool sawNull = false;
    // Each turn must consume exactly the value of the key it was given before nextMember is called
    // again. That is why the last branch skips unknown members, here the nested "skip", instead of
    // ignoring them.
    while (reader.nextMember(key)) {
        keys.emplace_back(key);
        if (key == "id") {
            EXPECT_EQ(reader.readString(), "w");
        } else if (key == "n") {
            reader.beginArray();
            while (reader.nextElement()) numbers.push_back(reader.readInt());
        } else if (key == "ok") {
            ok = reader.readBool();
        } else if (key == "none") {
            sawNull = reader.skipNull();
        } else {
            reader.skipValue();
        }
    }
    reader.finish();
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "n", "skip", "ok", "none"}));
    EXPECT_EQ(numbers, (std::vector<int>{1, -2}));
    EXPECT_EQ(ok, true);
    EXPECT_TRUE(sawNull);
}

// Where it is not sure to read as the general path does, it leaves the text to
// that path, which takes it: the decoders then read it the general way.
TEST(JsonReader, LeavesWhatItDoesNotReadExactlyToTheGeneralPath) {
    struct Case {
        const char* name;
        std::string text;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*read)(JsonReader&);
    };
    auto skip = [](JsonReader& reader) { reader.skipValue(); };
    auto readInt = [](JsonReader& reader) { reader.readInt(); };
    auto readKeys = [](JsonReader& reader) {
        reader.beginObject();
        std::string_view key;
        while (reader.nextMember(key)) reader.skipValue();
    };
    // The general path can still make sense of such texts: in JsonTests.cpp a member written 3.0
    // decodes as the int 3. 2147483648 is one past the largest 32-bit int, and the escaped key
    // spells "id".
    const std::vector<Case> cases = {
        {"byte order mark", "\xEF\xBB\xBF[1]", skip},
        {"underflowing number", "[1e-400]", skip},
        {"integer written with a fraction", "3.0", readInt},
        {"integer written with an exponent", "3e0", readInt},
        {"integer beyond an int", "2147483648", readInt},
        {"integer beyond 64 bits", "99999999999999999999", readInt},
        {"escaped key", R"({"\u0069d":1})", readKeys},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(parserTakes(c.text));
        JsonReader reader(c.text);
        // The reader is built outside the macro, so the refusal has to come from the read itself.
        // A throwing constructor would fail the test.
        EXPECT_THROW(c.read(reader), JsonReader::Unreadable);
    }
}

TEST(JsonReader, IntegersAndTheirLimits) {
    // The smallest int is written as a subtraction because 2147483648 alone does not fit an int
    // literal.
    for (const auto& [text, expected] : std::vector<std::pair<const char*, int>>{
             {"0", 0}, {"-0", 0}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}}) {
        JsonReader reader(text);
        EXPECT_EQ(reader.readInt(), expected) << text;
    }
    // Nothing is converted on the way to an int: a quoted 1 stays a string and a one-element array
    // is not unwrapped.
    for (const char* text : {"\"1\"", "true", "null", "[1]"}) {
        JsonReader reader(text);
        EXPECT_THROW(reader.readInt(), JsonReader::Unreadable) << text;
    }
}

}  // namespace
}  // namespace tolvik
