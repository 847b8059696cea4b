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

bool isValidUTF8(const std::string& text) {
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

TEST(JsonWriter, WritesEachStringAsTheLibraryDumpsIt) {
    for (const auto& text : texts) {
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
