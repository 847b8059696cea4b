#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Support/JsonWriter.h"

namespace tolvik {
namespace {

// Texts a writer meets: escapes, every kind of UTF-8 sequence, and the broken
// ones (a stray byte, a cut sequence mid-text and at the end, overlong forms,
// surrogates, beyond U+10FFFF).
const std::vector<std::string> texts{
    "",
    "plain",
    "quote \" backslash \\ slash /",
    std::string("controls \b\f\n\r\t \x01\x1f\x7f and a NUL ") + '\0' + " inside",
    "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80",
    "\xff",
    "v\xff\xfe",
    "cut \xe2\x82 mid-text",
    "cut at the end \xf0\x9f\x98",
    "overlong \xc0\xaf and \xe0\x80\xaf",
    "surrogate \xed\xa0\x80",
    "beyond \xf4\x90\x80\x80",
    "lone continuation \x80\xbf twice",
};

// Each byte that needs attention at every place in and around a word of
// eight, inside plain runs longer than a word: the writer scans plain text a
// word at a time.
std::vector<std::string> textsAroundWords() {
    const std::vector<std::string> specials{
        "\"",      "\\",       "\n",           std::string(1, '\0'), "\x1f",
        "\x7f",    "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",   "\xff",
        "\xe2\x82"};
    std::vector<std::string> made;
    for (const auto& special : specials) {
        for (std::size_t at = 0; at <= 17; ++at)
            made.push_back(std::string(at, 'a') + special + std::string(20 - at, 'b'));
        // Short texts are checked while copied, long ones scanned first: both
        // sides of the length where the one gives way to the other.
        for (std::size_t at : {61, 62, 63, 64, 65, 66, 90})
            made.push_back(std::string(at, 'a') + special);
    }
    for (std::size_t length : {63, 64, 65, 66, 200}) made.push_back(std::string(length, 'p'));
    return made;
}

bool isValidUTF8(const std::string& text) {
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

TEST(JsonWriter, WritesEachStringAsTheLibraryDumpsIt) {
    std::vector<std::string> all = texts;
    for (auto& text : textsAroundWords()) all.push_back(std::move(text));
    for (const auto& text : all) {
        SCOPED_TRACE(Json(text).dump(-1, ' ', true, Json::error_handler_t::replace));
        const std::string replaced = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);

        // Inside an array, so what a replacement drops is only the string.
        std::string written;
        JsonWriter replacing(written, JsonWriter::InvalidUTF8::replace);
        replacing.beginArray();
        replacing.integer(1);
        replacing.string(text);
        replacing.string("after");
        replacing.endArray();
        EXPECT_EQ(written, "[1," + replaced + R"(,"after"])");

        std::string strict;
        JsonWriter refusing(strict);
        if (isValidUTF8(text)) {
            refusing.string(text);
            EXPECT_EQ(strict, replaced);
        } else {
            EXPECT_THROW(refusing.string(text), std::invalid_argument);
        }

        // The same text as a key, after a member and before another.
        std::string object;
        JsonWriter keys(object, JsonWriter::InvalidUTF8::replace);
        keys.beginObject();
        keys.key("first");
        keys.integer(1);
        keys.key(text);
        keys.string(text);
        keys.key("last");
        keys.null();
        keys.endObject();
        EXPECT_EQ(object, R"({"first":1,)" + replaced + ":" + replaced + R"(,"last":null})");
    }
}

TEST(JsonWriter, WritesEachNumberAsTheLibraryDumpsIt) {
    const std::vector<double> numbers{0.0,
                                      -0.0,
                                      1.0,
                                      -1.0,
                                      420.0,
                                      1000.0,
                                      0.5,
                                      52.25,
                                      1.0 / 3.0,
                                      1e-5,
                                      123456789012345.0,
                                      -123456789012345.0,
                                      999999999999999.0,
                                      1e15,
                                      1e15 + 2,
                                      -1e15,
                                      9007199254740993.0,
                                      1e20,
                                      1.5e300,
                                      std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::min(),
                                      std::numeric_limits<double>::denorm_min(),
                                      std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN()};
    for (double number : numbers) {
        SCOPED_TRACE(number);
        std::string written;
        JsonWriter out(written);
        out.number(number);
        EXPECT_EQ(written, Json(number).dump());
    }
}

TEST(JsonWriter, CopiesRawValuesInPlaceOfAValue) {
    std::string written;
    JsonWriter out(written);
    out.beginObject();
    out.key("a");
    out.raw(R"({"b":[1,2]})");
    out.key("list");
    out.beginArray();
    out.raw("true");
    out.raw(R"("x")");
    out.endArray();
    out.endObject();
    EXPECT_EQ(written, R"({"a":{"b":[1,2]},"list":[true,"x"]})");
}

}  // namespace
}  // namespace tolvik
