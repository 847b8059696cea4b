/*
 * Exercises the general JSON helpers: parsing text, decoding it into structs through their
 * from_json overloads, and reporting failures with a path such as items[2].plan.name. Small record
 * types play the decoders: some use the member helpers, one calls the JSON library directly, and
 * two opt in to being left out of lists when unreadable. One helper catches the DecodingError so
 * that its path and description can be checked apart. Notes about repaired or omitted input go to
 * the innermost live collector, so the scopes around collectors are part of what is tested.
 */
#include "TolvikCore/Support/Json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tolvik {
namespace {

// The innermost record, with one required and one optional member, so that both kinds of absence
// can be tested several levels down.
struct Plan {
    std::string name;
    std::optional<int> limit;
};

// Overloads like this one are found through the namespace of their argument, so they must stay in
// the same namespace as the type. Each names only its own keys; the outer parts of an error path
// are added by the levels that called it.
void from_json(const Json& json, Plan& plan) {
    plan.name = requiredMember<std::string>(json, "name");
    plan.limit = optionalMember<int>(json, "limit");
}

struct Item {
    std::string id;
    Plan plan;
};

// A failure inside Plan passes through "plan" here and then through the list index, which is how a
// missing name ends up as items[2].plan.name.
void from_json(const Json& json, Item& item) {
    item.id = requiredMember<std::string>(json, "id");
    item.plan = requiredMember<Plan>(json, "plan");
}

struct Document {
    std::vector<Item> items;
    std::map<std::string, int> counts;
};

void from_json(const Json& json, Document& document) {
    // Items are decoded first, so a document with faults in both members reports the one in
    // "items".
    document.items = requiredMember<std::vector<Item>>(json, "items");
    // Absent or null counts become an empty map. A present value of the wrong type still throws,
    // because value_or only replaces an empty optional.
    document.counts =
        optionalMember<std::map<std::string, int>>(json, "counts").value_or(std::map<std::string, int>{});
}

// A decoder that uses the JSON library directly instead of the helpers.
struct Legacy {
    int x = 0;
};

// Both calls throw the library's own exception types, at() for a missing key and get<int>() for a
// wrong type. The tests rely on this to see those errors turned into DecodingError.
void from_json(const Json& json, Legacy& legacy) {
    legacy.x = json.at("x").get<int>();
}

// Returns a copy of the error so that the caller can check its parts after the stack has unwound.
// An exception of another type is not caught and fails the test.
DecodingError decodingErrorOf(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const DecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "no DecodingError was thrown";
    // ADD_FAILURE records the failure without leaving the function, so a value is still needed.
    // The test has already failed by then, whatever the caller compares.
    return DecodingError("", "");
}

TEST(JsonTest, DecodesNestedDocumentsAndIgnoresUnknownMembers) {
    auto document = decodeValue<Document>(parseJson(R"({
        "items": [{"id": "a", "plan": {"name": "free", "extra": true}},
                  {"id": "b", "plan": {"name": "paid", "limit": 5, "limit_unit": "GB"}}],
        "counts": {"x": 1},
        "unknown": [1, 2, 3]})"));
    // This one is an ASSERT because the lines after it index the vector. With an EXPECT, a short
    // list would be read past its end.
    ASSERT_EQ(document.items.size(), 2u);
    EXPECT_EQ(document.items[0].plan.name, "free");
    EXPECT_EQ(document.items[0].plan.limit, std::nullopt);
    EXPECT_EQ(document.items[1].plan.limit, 5);
    EXPECT_EQ(document.counts, (std::map<std::string, int>{{"x", 1}}));
}

// The description is matched by its beginning only, so a case may leave out the tail, as "expected
// an integer" does for the count. The path must match in full.
struct ErrorCase {
    const char* label;
    const char* json;
    const char* path;
    const char* descriptionStart;
};

// GoogleTest finds this through the namespace of ErrorCase and prints the label for a parameter
// instead of its raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.label;
}

class DecodingErrorPathTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(DecodingErrorPathTest, NamesTheFailingValue) {
    // Parsing stands outside decodingErrorOf, so a syntax slip in a case's text fails the test and
    // cannot pass for the decoding error that is expected.
    auto json = parseJson(GetParam().json);
    auto error = decodingErrorOf([&] { (void)decodeValue<Document>(json); });
    EXPECT_EQ(error.path, GetParam().path) << GetParam().json;
    EXPECT_TRUE(error.description.starts_with(GetParam().descriptionStart))
        << GetParam().json << " -> " << error.description;
}

// The paths show the notation: list positions count from zero in brackets, map keys follow a dot
// like members, and the document itself is the empty path. In "item not an object" the first item
// decodes and the 7 after it fails, hence items[1].
INSTANTIATE_TEST_SUITE_P(
    Documents, DecodingErrorPathTest,
    testing::Values(
        ErrorCase{"no items", R"({})", "items", "missing"},
        ErrorCase{"null items", R"({"items": null})", "items", "missing"},
        ErrorCase{"items an object", R"({"items": {}})", "items", "expected an array, found object"},
        ErrorCase{"document an array", R"([])", "", "expected an object, found array"},
        ErrorCase{"item not an object", R"({"items": [{"id": "a", "plan": {"name": "x"}}, 7]})", "items[1]",
                  "expected an object, found number"},
        ErrorCase{"id a number", R"({"items": [{"id": 5, "plan": {"name": "x"}}]})", "items[0].id",
                  "expected a string, found number"},
        ErrorCase{"third plan without name",
                  R"({"items": [{"id": "a", "plan": {"name": "x"}}, {"id": "b", "plan": {"name": "y"}},
                                {"id": "c", "plan": {"limit": 3}}]})",
                  "items[2].plan.name", "missing"},
        ErrorCase{"limit a string", R"({"items": [{"id": "a", "plan": {"name": "x", "limit": "many"}}]})",
                  "items[0].plan.limit", "expected an integer, found string"},
        ErrorCase{"count a string", R"({"items": [], "counts": {"a": 1, "b": "x"}})", "counts.b",
                  "expected an integer"}));

TEST(JsonTest, ErrorTextJoinsPathAndDescription) {
    // The ": " appears only when there is a path. An error at the root is its description alone.
    EXPECT_STREQ(DecodingError("items[2].plan", "missing").what(), "items[2].plan: missing");
    EXPECT_STREQ(DecodingError("", "expected an object, found array").what(),
                 "expected an object, found array");
}

TEST(JsonTest, OptionalMemberTreatsAbsentAndNullAsAbsentButNotAWrongType) {
    auto json = parseJson(R"({"present": 3, "null": null, "wrong": "3"})");
    EXPECT_EQ(optionalMember<int>(json, "present"), 3);
    EXPECT_EQ(optionalMember<int>(json, "null"), std::nullopt);
    EXPECT_EQ(optionalMember<int>(json, "absent"), std::nullopt);
    // Returning nullopt here would hide bad data, so a string where an int belongs has to throw
    // even though the member is optional.
    auto error = decodingErrorOf([&] { (void)optionalMember<int>(json, "wrong"); });
    EXPECT_EQ(error.path, "wrong");
}

TEST(JsonTest, LibraryErrorsInsideADecoderBecomeDecodingErrorsWithThePath) {
    // The second argument is the path the decoding starts from. A library exception carries no
    // path of ours, so the error stops at the record, "legacy", and does not reach "legacy.x" as
    // the member helpers would.
    auto missing = decodingErrorOf([] { (void)decodeValue<Legacy>(parseJson(R"({})"), "legacy"); });
    EXPECT_EQ(missing.path, "legacy");
    EXPECT_NE(missing.description.find("key 'x' not found"), std::string::npos) << missing.description;
    // The library puts a bracketed tag with its exception's name before its messages. The tag must
    // not reach our descriptions, while the useful text about the key stays.
    EXPECT_EQ(missing.description.find("[json.exception"), std::string::npos);

    auto nested = decodingErrorOf([] {
        (void)requiredMember<std::vector<Legacy>>(parseJson(R"({"l": [{"x": 1}, {"x": "1"}]})"), "l");
    });
    // Only the index of the failing record is known, for the same reason as above: the second
    // record holds "1" as a string.
    EXPECT_EQ(nested.path, "l[1]");
}

TEST(JsonTest, PrimitivesAreCheckedStrictly) {
    auto json = parseJson(R"({"half": 2.5, "whole": 3.0, "flag": true, "one": 1, "big": 300, "negative": -1,
                              "huge": 9007199254740993, "text": "x", "float": 1e300})");
    EXPECT_EQ(requiredMember<int>(json, "whole"), 3);
    // This is 2^53 + 1, which a double cannot hold and would round to 9007199254740992. The test
    // fails if integers are ever routed through a double.
    EXPECT_EQ(requiredMember<std::int64_t>(json, "huge"), 9007199254740993);
    EXPECT_EQ(requiredMember<double>(json, "one"), 1.0);
    EXPECT_EQ(requiredMember<bool>(json, "flag"), true);
    EXPECT_EQ(requiredMember<unsigned>(json, "big"), 300u);

    struct Rejected {
        std::function<void()> decode;
        const char* key;
    };
    // The rejections cover loss of a fraction (2.5), mixing of booleans and numbers in both
    // directions, and range: 300 is over the 255 of uint8_t, -1 has no unsigned value, and 1e300
    // is a whole number but far beyond an int.
    for (const auto& [decode, key] : std::vector<Rejected>{
             {[&] { (void)requiredMember<int>(json, "half"); }, "half"},
             {[&] { (void)requiredMember<int>(json, "flag"); }, "flag"},
             {[&] { (void)requiredMember<bool>(json, "one"); }, "one"},
             {[&] { (void)requiredMember<std::uint8_t>(json, "big"); }, "big"},
             {[&] { (void)requiredMember<unsigned>(json, "negative"); }, "negative"},
             {[&] { (void)requiredMember<int>(json, "float"); }, "float"},
             {[&] { (void)requiredMember<double>(json, "text"); }, "text"},
             {[&] { (void)requiredMember<std::string>(json, "one"); }, "one"},
         }) {
        // The fault is in the member's own value, so the path is just its key.
        EXPECT_EQ(decodingErrorOf(decode).path, key);
    }
}

TEST(JsonTest, SetsAndOptionalsDecodeElementWise) {
    auto json = parseJson(R"({"tags": ["b", "a", "b"], "maybe": [1, null]})");
    // The repeated "b" is merged by the set and is not an error.
    EXPECT_EQ(requiredMember<std::set<std::string>>(json, "tags"), (std::set<std::string>{"a", "b"}));
    // With an optional element type a null keeps its place in the list as nullopt, so the result
    // has two elements.
    EXPECT_EQ(requiredMember<std::vector<std::optional<int>>>(json, "maybe"),
              (std::vector<std::optional<int>>{1, std::nullopt}));
}

TEST(JsonTest, MemberHelpersRequireAnObject) {
    // The container is checked before the key is looked up, so the message is about the array and
    // does not call "a" missing.
    auto error = decodingErrorOf([] { (void)requiredMember<int>(Json::array(), "a"); });
    EXPECT_EQ(error.description, "expected an object, found array");
    EXPECT_THROW(requireObject(Json("x"), "root.child"), DecodingError);
    EXPECT_NO_THROW(requireObject(Json::object(), ""));
}

TEST(JsonTest, ParseFailureIsADecodingErrorAtTheRoot) {
    // No document exists yet when parsing fails, so there is no place to name and the path stays
    // empty.
    for (const char* text : {"{", "", "{\"a\": }", "[1,]", "nul"}) {
        auto error = decodingErrorOf([&] { (void)parseJson(text); });
        EXPECT_EQ(error.path, "") << text;
        EXPECT_FALSE(error.description.empty()) << text;
        EXPECT_EQ(error.description.find("[json.exception"), std::string::npos) << error.description;
    }
    EXPECT_EQ(parseJson(R"({"a": [1]})")["a"][0], 1);
}

// The JSON library takes a NUL byte for the end of its input; no JSON text
// holds one, so whatever follows must not make a text readable.
TEST(JsonTest, ANulByteIsASyntaxErrorWhereverItStands) {
    using namespace std::string_literals;
    // The s suffix keeps the full length of each literal. As a plain C string, "[1]\0x" would end
    // after the bracket and the test would be parsing valid JSON.
    for (const std::string& text : {"[1]\0x"s, "[1]\0"s, "{\"a\":1}\0{\"a\":2}"s, "\0[1]"s, "[\"a\0b\"]"s}) {
        // PrintToString writes the NUL bytes as escapes, so that a failing text can be told from
        // the others in the output.
        SCOPED_TRACE(::testing::PrintToString(text));
        // Replacement repairs ill-formed UTF-8 only. A NUL byte is well-formed UTF-8, so both
        // modes must refuse it.
        for (const auto invalidUTF8 : {InvalidUTF8::refuse, InvalidUTF8::replace}) {
            auto error = decodingErrorOf([&] { (void)parseJson(text, invalidUTF8); });
            EXPECT_EQ(error.path, "");
            EXPECT_NE(error.description.find("NUL"), std::string::npos) << error.description;
        }
    }
    // Escaped, it is text like any other.
    EXPECT_EQ(parseJson(R"(["a\u0000b"])")[0], "a"s + '\0' + "b");
}

// `levels` arrays or objects, one inside the other, around a number.
std::string nested(std::size_t levels, bool objects) {
    // nested(2, true) is {"a_b":{"a_b":1}}. The number adds no level, so the depth is exactly
    // `levels`.
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += objects ? R"({"a_b":)" : "[";
    text += "1";
    for (std::size_t i = 0; i < levels; ++i) text += objects ? "}" : "]";
    return text;
}

TEST(JsonTest, DocumentsNestedDeeperThanTheLimitAreRefusedAtParsing) {
    struct Case {
        std::string name;
        std::string text;
        bool refused;
    };
    // The limit itself is still accepted and one more is refused. In the last case an escaped
    // quote separates two runs of brackets: a depth count that took it for the end of the string
    // would count the braces after it and refuse a text of depth one.
    const std::vector<Case> cases = {
        {"arrays at the limit", nested(maximumJsonDepth, false), false},
        {"objects at the limit", nested(maximumJsonDepth, true), false},
        {"arrays one past the limit", nested(maximumJsonDepth + 1, false), true},
        {"a 20 KB answer of 10,000 arrays", nested(10000, false), true},
        {"10,000 objects", nested(10000, true), true},
        {"deep inside a real-looking answer", R"({"success":true,"result":)" + nested(10000, false) + "}",
         true},
        {"brackets inside strings do not count",
         "[\"" + std::string(10000, '[') + "\\\"" + std::string(10000, '{') + "\"]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refused) {
            auto error = decodingErrorOf([&] { (void)parseJson(c.text); });
            EXPECT_EQ(error.path, "");
            EXPECT_NE(error.description.find("nested deeper than"), std::string::npos) << error.description;
        } else {
            EXPECT_NO_THROW((void)parseJson(c.text));
        }
    }
}

TEST(JsonTest, NumbersBeyondADoubleAreADecodingError) {
    // The last number has a harmless-looking exponent, but its digits carry it to about 1.2e316,
    // past the largest double of about 1.8e308.
    for (const char* text : {"1e999", "[-1e999]", R"({"expires_in": 1E400})", "123456789e308"}) {
        SCOPED_TRACE(text);
        auto error = decodingErrorOf([&] { (void)parseJson(text); });
        EXPECT_EQ(error.path, "");
        EXPECT_EQ(error.description.find("[json.exception"), std::string::npos) << error.description;
    }
    // A number too small for a double is zero, as the JSON library reads it.
    EXPECT_EQ(parseJson("1e-400").get<double>(), 0.0);
}

// Text from outside with bytes that are not UTF-8 in a string: refused by
// default, read with U+FFFD when asked, one per maximal subpart of each
// ill-formed sequence (the replacement the Unicode standard recommends).
TEST(JsonTest, InvalidUTF8InStringsIsRefusedOrReplacedByMaximalSubparts) {
    // These three bytes are U+FFFD in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string inString;  // between the quotes of {"k":"…"}
        std::string read;      // what the string reads as with InvalidUTF8::replace
    };
    // E2 82 is a valid start of a sequence, so together the two bytes give one U+FFFD. After E0
    // the next byte must be A0 or higher, so in E0 80 AF nothing joins up and each byte gives its
    // own. Some literals are split in two because a hex escape takes every hex digit that follows:
    // "\xFFb" would not be FF and then b.
    const std::vector<Case> cases = {
        {"a byte that starts nothing", std::string("a\xFF") + "b", "a" + fffd + "b"},
        {"a lone continuation byte", "\x80", fffd},
        {"two lone continuation bytes", "\x80\xBF", fffd + fffd},
        {"a two-byte lead cut short by ASCII", std::string("\xC3") + "a", fffd + "a"},
        {"a three-byte sequence missing its last byte", std::string("\xE2\x82") + "x", fffd + "x"},
        {"a four-byte sequence missing its last byte", "\xF0\x9F\x98", fffd},
        {"a lead at the end of the string", "caf\xC3", "caf" + fffd},
        {"an overlong slash", "\xC0\xAF", fffd + fffd},
        {"an overlong three-byte form", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"a UTF-16 surrogate in UTF-8", "\xED\xA0\x80", fffd + fffd + fffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"a five-byte form", "\xF8\x88\x80\x80\x80", fffd + fffd + fffd + fffd + fffd},
        {"good UTF-8 around a bad byte", "\xC3\xA9\xFF\xE2\x82\xAC", "\xC3\xA9" + fffd + "\xE2\x82\xAC"},
        {"a bad byte before an escaped quote", "\xC3\\\"", fffd + "\""},
        {"a lone high surrogate escaped", "a\\ud83d", "a" + fffd},
        {"a lone low surrogate escaped", "\\uDE00b", fffd + "b"},
        {"a high surrogate before a non-surrogate escape", "\\ud83d\\u0041", fffd + "A"},
        {"two high surrogates, then a low one", "\\ud83d\\ud83d\\ude00", fffd + "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad string is followed by a second member, which shows that reading resumes at the
        // right place after a repair. The text is first parsed in the default mode, where
        // decodingErrorOf fails the test if nothing is thrown.
        const std::string text = R"({"k":")" + c.inString + R"(","n":[1,"ok"]})";
        (void)decodingErrorOf([&] { (void)parseJson(text); });
        // Every case gets fresh notes, so a flag set by one case cannot satisfy the check of the
        // next.
        DecodingNotes notes;
        Json read;
        {
            CollectDecodingNotes collect(notes);
            read = parseJson(text, InvalidUTF8::replace);
        }
        EXPECT_EQ(read["k"], c.read);
        EXPECT_EQ(read["n"], Json::parse(R"([1,"ok"])")) << "the rest of the document is kept";
        EXPECT_TRUE(notes.replacedInvalidUTF8);
        // Repairing a string is not the same as dropping a record, so the two kinds of note stay
        // apart.
        EXPECT_TRUE(notes.leftOut.empty());
    }

    // Good text, escaped pairs included, is read as it is and noted as nothing.
    DecodingNotes notes;
    // This collector lives until the end of the test and serves both parses below. The check that
    // the flag is false must therefore stand before the text with the bad key is parsed.
    CollectDecodingNotes collect(notes);
    EXPECT_EQ(parseJson("[\"\\ud83d\\ude00 \xC3\xA9\"]", InvalidUTF8::replace)[0],
              "\xF0\x9F\x98\x80 \xC3\xA9");
    EXPECT_FALSE(notes.replacedInvalidUTF8);
    // A key is a string like any other.
    EXPECT_TRUE(parseJson("{\"a\xFF\":1}", InvalidUTF8::replace).contains("a" + fffd));
    EXPECT_TRUE(notes.replacedInvalidUTF8);
}

TEST(JsonTest, ReplacingInvalidUTF8LeavesEveryOtherFaultAnError) {
    for (const std::string& text : {
             std::string("[1, \xFF]"),                        // a bad byte outside any string
             std::string("{\"a\":\"\xFF\"} \xFF"),            // and after the document
             std::string("{\"a\":\"\xFF\",}"),                // a syntax error beside it
             std::string("[\"\\x\xFF\"]"),                    // an escape that is none
             std::string("[\"\xFF\", 1e999]"),                // a number beyond a double
             std::string("[\"\xFF") + std::string(200, '['),  // cut short
         }) {
        SCOPED_TRACE(text);
        DecodingNotes notes;
        CollectDecodingNotes collect(notes);
        auto error = decodingErrorOf([&] { (void)parseJson(text, InvalidUTF8::replace); });
        EXPECT_EQ(error.path, "");
        // The bad byte was there, but no document came out, so nothing may be noted as repaired.
        EXPECT_FALSE(notes.replacedInvalidUTF8);
    }
    // Depth is judged before anything is replaced.
    auto error = decodingErrorOf([&] {
        (void)parseJson(std::string(200, '[') + "\"\xFF\"" + std::string(200, ']'), InvalidUTF8::replace);
    });
    // 200 levels are more than the 128 the parser accepts in JsonReaderTests.cpp, so the error has
    // to speak of depth even though replacement was asked for.
    EXPECT_NE(error.description.find("nested deeper than"), std::string::npos) << error.description;
}

// A record type whose lists leave out what they cannot read.
struct Row {
    // Declaring this constant is what opts a type in. Plan has none, so a list of plans fails as a
    // whole at its first bad element.
    static constexpr bool leftOutWhenUnreadable = true;
    std::string id;
    bool operator==(const Row&) const = default;
};

void from_json(const Json& json, Row& row) {
    row.id = requiredMember<std::string>(json, "id");
}

TEST(JsonTest, ListsAndMapsOfOptedInRecordsLeaveOutWhatTheyCannotReadAndNoteIt) {
    // Of the five entries "a" and "d" survive. The others fail in three ways: an id of the wrong
    // type, no id, and an entry that is no object.
    const Json list = Json::parse(R"([{"id":"a"},{"id":7},{"name":"b"},"c",{"id":"d"}])");
    const Json map = Json::parse(R"({"x":{"id":"a"},"y":{"id":null},"z":{"id":"c"}})");

    DecodingNotes notes;
    {
        CollectDecodingNotes collect(notes);
        EXPECT_EQ(decodeValue<std::vector<Row>>(list), (std::vector<Row>{{"a"}, {"d"}}));
        // Strings have no opt-in constant, and decoding them under the same collector must add
        // nothing to the notes.
        EXPECT_EQ(decodeValue<std::set<std::string>>(Json::parse(R"(["a","b"])")).size(), 2u);
        EXPECT_EQ((decodeValue<std::map<std::string, Row>>(map)),
                  (std::map<std::string, Row>{{"x", {"a"}}, {"z", {"c"}}}));
    }
    // The notes follow the order of decoding, the list's three and then the map's one. Their
    // indices are positions in the source list, not in the shortened result.
    EXPECT_EQ(notes.leftOut,
              (std::vector<std::string>{"[1].id: expected a string, found number", "[2].id: missing",
                                        "[3]: expected an object, found string", "y.id: missing"}));
    EXPECT_FALSE(notes.replacedInvalidUTF8);

    // Without a collector the same records are left out, silently; the
    // innermost collector takes the notes, the outer one gets them back after.
    EXPECT_EQ(decodeValue<std::vector<Row>>(list).size(), 2u);
    DecodingNotes outer;
    DecodingNotes inner;
    {
        CollectDecodingNotes collectOuter(outer);
        {
            CollectDecodingNotes collectInner(inner);
            (void)decodeValue<std::vector<Row>>(list);
        }
        (void)decodeValue<std::map<std::string, Row>>(map);
    }
    // Three notes come from the list read while the inner collector was alive. The map is read
    // after its scope has closed, so its one note goes to the outer collector.
    EXPECT_EQ(inner.leftOut.size(), 3u);
    EXPECT_EQ(outer.leftOut, std::vector<std::string>{"y.id: missing"});

    // A list that is no list, and records of types that did not opt in, still
    // fail whole.
    EXPECT_EQ(decodingErrorOf([&] { (void)decodeValue<std::vector<Row>>(map); }).description,
              "expected an array, found object");
    EXPECT_EQ(decodingErrorOf([&] {
                  (void)decodeValue<std::vector<Plan>>(Json::parse(R"([{"name":"a"},{}])"));
              }).path,
              "[1].name");
}

// What stands in for a left-out record needs its place and, where it could
// be read, its id: a map's key, or the member its type names. An id that had
// to be repaired is no id.
struct Named {
    static constexpr bool leftOutWhenUnreadable = true;
    // Names the member from which a list's note takes the id of a record that could not be
    // decoded.
    static constexpr const char* idKey = "id";
    std::string id;
    std::string name;
    bool operator==(const Named&) const = default;
};

void from_json(const Json& json, Named& named) {
    named.id = requiredMember<std::string>(json, "id");
    // The check comes right after the id is read and is made for the id alone. A repaired name is
    // kept, replacement character included.
    refuseRepairedIdentifier(named.id, "id");
    named.name = requiredMember<std::string>(json, "name");
}

TEST(JsonTest, ALeftOutRecordIsNotedWithItsPlaceAndTheIdThatCouldBeRead) {
    using Record = DecodingNotes::LeftOutRecord;
    DecodingNotes notes;
    {
        CollectDecodingNotes collect(notes);
        // Record 1 has an id but no name, record 2 has an id that needed repair, and record 3 has
        // a number for an id. Record 4 needed repair only in its name and is kept.
        const Json list = parseJson(
            "[{\"id\":\"a\",\"name\":\"A\"},{\"id\":\"b\"},{\"id\":\"c\xFF\",\"name\":\"C\"},"
            "{\"id\":4},{\"id\":\"e\",\"name\":\"E\xFF\"}]",
            InvalidUTF8::replace);
        EXPECT_EQ(decodeValue<std::vector<Named>>(list), (std::vector<Named>{{"a", "A"}, {"e", "E\uFFFD"}}))
            << "only the identifier's repair costs its record";
        (void)decodeValue<std::map<std::string, Named>>(Json::parse(R"({"k":{"id":"x"}})"));
    }
    // Only record 1 yields its id. For the map the key "k" is noted, not the "x" inside the
    // record.
    EXPECT_EQ(notes.leftOutRecords,
              (std::vector<Record>{{1, "b"}, {2, std::nullopt}, {3, std::nullopt}, {0, "k"}}));
    // Both lists of notes run in the same order, so entry 1 is about the record at position 2 of
    // the source.
    EXPECT_EQ(notes.leftOut[1], "[2].id: held text that is not UTF-8");

    // A U+FFFD in a document that needed no repair is the identifier's own.
    DecodingNotes clean;
    CollectDecodingNotes collect(clean);
    EXPECT_EQ(
        decodeValue<std::vector<Named>>(parseJson(R"([{"id":"c\ufffd","name":"C"}])", InvalidUTF8::replace))
            .size(),
        1u);
}

TEST(JsonTest, DepthOfAValueBuiltInMemory) {
    // The value is built from the inside out: 10,000 arrays around the number 1. It is made in
    // memory because parseJson would refuse a text this deep.
    Json deep = 1;
    for (int i = 0; i < 10000; ++i) {
        Json outer = Json::array();
        // Moving matters in this loop: a copy would duplicate the whole nested value on each turn.
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    EXPECT_THROW(requireDepthAtMost(deep, maximumJsonDepth), DecodingError);
    // The limit is inclusive: a depth of 10,000 passes at 10,000 and fails at 9,999.
    EXPECT_NO_THROW(requireDepthAtMost(deep, 10000));
    EXPECT_THROW(requireDepthAtMost(deep, 9999), DecodingError);
    // A scalar has depth 0, while an array counts as one level even when it is empty.
    EXPECT_NO_THROW(requireDepthAtMost(Json(1), 0));
    EXPECT_THROW(requireDepthAtMost(Json::array(), 0), DecodingError);
    // The deepest branch is object, array, object, which makes 3. In the next line an empty array
    // takes the place of the 2 and adds a fourth level.
    EXPECT_NO_THROW(requireDepthAtMost(parseJson(R"({"a":[1,{"b":2}],"c":{}})"), 3));
    EXPECT_THROW(requireDepthAtMost(parseJson(R"({"a":[1,{"b":[]}],"c":{}})"), 3), DecodingError);
}

TEST(JsonTest, SetOptionalWritesOnlyPresentValues) {
    Json json = Json::object();
    setOptional(json, "absent", std::optional<int>());
    setOptional(json, "present", std::optional<std::string>("x"));
    EXPECT_EQ(json, parseJson(R"({"present": "x"})"));

    OrderedJson ordered = OrderedJson::object();
    setOptional(ordered, "b", std::optional<int>(1));
    setOptional(ordered, "a", std::optional<int>(2));
    // The text is compared because order is the point: the ordered type keeps "b" before "a" as
    // they were set, where the default JSON type would sort its keys.
    EXPECT_EQ(ordered.dump(), R"({"b":1,"a":2})");
}

TEST(JsonTest, PathJoining) {
    struct Case {
        const char *outer, *inner, *joined;
    };
    // A dot goes only between two names. None is added before a bracketed index, nor when either
    // side is empty, so paths can be built outwards from an error that starts with an empty one.
    for (auto [outer, inner, joined] : {Case{"items", "[2].plan", "items[2].plan"}, Case{"a", "b", "a.b"},
                                        Case{"", "b", "b"}, Case{"a", "", "a"}, Case{"", "", ""}}) {
        EXPECT_EQ(joinDecodingPath(outer, inner), joined);
    }
}

}  // namespace
}  // namespace tolvik
