/*
 * Follows build log text from the JSON of a page to a line with a level. A page decodes into
 * entries of a time and a message, logLine turns an entry into a dated line with cleaned text, and
 * level judges that text. The first two tables test cleaning and classification alone, and the
 * page tests then join the steps and add absent, null and malformed input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Cloudflare/SnakeCaseKeys.h"
#include "TolvikCore/Workers/BuildLogLine.h"
#include "TolvikCore/Workers/BuildLogPage.h"
#include "support/Fixtures.h"

namespace tolvik {
namespace {

using Level = BuildLogLine::Level;

// The level is judged from the text, so a default date will do.
std::optional<Level> levelOf(const std::string& text) {
    return BuildLogLine{Date{}, text}.level();
}

// The order of the two steps shows in "\x1b[3\r1mred". The carriage return breaks the sequence, so
// the first step leaves it; the second drops the return and yields "\x1b[31mred", which now looks
// like a sequence but stays because the first step isn't repeated.
TEST(BuildLogLineCleaning, ControlSequencesThenCarriageReturns) {
    struct Case {
        const char* name;
        std::string message;
        std::string cleaned;
    };
    // Only the carriage return itself goes, so "\r\n" becomes "\n" and the text before a return is
    // kept, not overwritten as a terminal would do.
    const std::vector<Case> cases = {
        {"colour around a word", "\x1b[1;31mfailed\x1b[0m", "failed"},
        {"several sequences in a row", "\x1b[1m\x1b[43;30mWARNING\x1b[0m done", "WARNING done"},
        {"private mode and intermediate bytes", "\x1b[?25lhidden\x1b[?25h \x1b[2 qcursor", "hidden cursor"},
        {"erase line then text", "\x1b[2K\x1b[1Gbuilding 42%", "building 42%"},
        {"carriage return in the middle", "progress\r 100%", "progress 100%"},
        {"line feeds and tabs stay", "\tline one\nline two\r\n", "\tline one\nline two\n"},
        {"surrounding spaces stay", "  padded  ", "  padded  "},
        {"escape without bracket stays", "\x1b(Bplain", "\x1b(Bplain"},
        {"unfinished sequence stays", "tail \x1b[31", "tail \x1b[31"},
        {"sequence broken by a carriage return stays", "\x1b[3\r1mred", "\x1b[31mred"},
        {"non-ASCII text stays", "\x1b[32m✔\x1b[0m Success! 完成", "✔ Success! 完成"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildLogLine::cleanedText(c.message), c.cleaned);
    }
}

// Prefixes are tested on what is left after the cuts: "  12:34:56 ✖ Error: boom" becomes "Error:
// boom" and is an error. A clock time that isn't cut, such as 123:45:67 or one glued to the next
// word, hides the prefix behind it.
TEST(BuildLogLineLevel, Classification) {
    struct Case {
        std::string text;
        // No value means an ordinary line, not a failure to classify.
        std::optional<Level> level;
    };
    // The near misses mark the limits. "typeerror:" has the wrong case, "RangeError:x" lacks the
    // space, "warn" has nothing after it, and a TypeScript warning counts in the " - " form but
    // not in the parenthesised one. A line that matches both kinds is an error.
    const std::vector<Case> cases = {
        // White space, clock time and status symbol are cut before the tests.
        {"  12:34:56 ✖ Error: boom", Level::error},
        {"1:02:03.456   warn deprecated option", Level::warning},
        {"123:45:67 error: x", std::nullopt},
        {"12:34:56error: glued to the clock", std::nullopt},
        {"12:34:56. error: dot without digits", std::nullopt},
        {"\u00a0\u300012:00:00\u2003error: Unicode spaces", Level::error},
        {"▲ [WARNING] Duplicate key \"name\"", Level::warning},
        {"✘ [ERROR] Could not resolve \"./missing\"", Level::error},
        {"× failed: step 3", Level::error},
        {"⚠ ⚠ warning: twice marked", Level::warning},
        // A symbol with the emoji variation selector is another character and stays.
        {"⚠\ufe0f warning: emoji form", std::nullopt},
        // Error prefixes, lower-cased.
        {"[error] x", Level::error},
        {"ERROR: x", Level::error},
        {"Error during build", Level::error},
        {"npm ERROR code E404", Level::error},
        {"npm ERR! missing script: build", Level::error},
        {"ERR_PNPM_OUTDATED_LOCKFILE", Level::error},
        {"ELIFECYCLE Command failed with exit code 1.", Level::error},
        {"Failed: deploy", Level::error},
        // JavaScript error names keep their case.
        {"TypeError: x is not a function", Level::error},
        {"typeerror: x is not a function", std::nullopt},
        {"Error: x", Level::error},
        {"RangeError:x", std::nullopt},
        {"My2Error: x", std::nullopt},
        {"AError: x", Level::error},
        // TypeScript diagnostics.
        {"src/index.ts(3,5): error TS2304: Cannot find name 'foo'.", Level::error},
        {"src/index.ts:3:5 - error TS2304: Cannot find name 'foo'.", Level::error},
        {"src/index.ts:3:5 - warning TS6133: 'x' is declared but never read.", Level::warning},
        {"src/index.ts(3,5): warning TS6133: 'x' is declared but never read.", std::nullopt},
        // Warning prefixes.
        {"[warn] x", Level::warning},
        {"[WARNING] x", Level::warning},
        {"Warning: x", Level::warning},
        {"WARN deprecated", Level::warning},
        {"npm WARN deprecated inflight@1.0.6", Level::warning},
        {"warnings: 3", std::nullopt},
        {"warn", std::nullopt},
        {"warning TS6133 without colon", std::nullopt},
        // Errors win over warnings.
        {"warning: src/a.ts:1:1 - error TS1005", Level::error},
        // Ordinary lines.
        {"Success: Assets published!", std::nullopt},
        {"Total Upload: 12.40 KiB / gzip: 3.10 KiB", std::nullopt},
        {"0 errors, 0 warnings", std::nullopt},
        {"", std::nullopt},
        {" \t\n ", std::nullopt},
        {"12:34:56 ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(levelOf(c.text), c.level);
    }
}

// Keys are converted before decoding, just as for the fixture page below.
Json converted(const std::string& result) {
    return convertKeysFromSnakeCase(parseJson(result));
}

TEST(BuildLogPageDecoding, FixturePageBecomesCleanedLines) {
    auto page = convertKeysFromSnakeCase(testing::fixtureJson("workers/build-log-page.json"))
                    .at("result")
                    .get<BuildLogPage>();

    EXPECT_EQ(page.truncated, true);
    EXPECT_EQ(page.cursor, "eyJzZXEiOjQsImJ1aWxkIjoiYzlhOGI3ZDYifQ");
    // The list is optional and is dereferenced from here on, so the test must stop if it is
    // absent.
    ASSERT_TRUE(page.lines);
    ASSERT_EQ(page.lines->size(), 4u);

    std::vector<BuildLogLine> lines;
    // Comparing after logLine covers the conversion of the time and the cleaning of the text along
    // with the decoding.
    for (const auto& line : *page.lines) lines.push_back(line.logLine());
    // The fixture has 1767607204250 milliseconds here, which is 10:00:04.25 UTC on 5 January 2026.
    EXPECT_EQ(lines[0],
              (BuildLogLine{Date::fromUTC(2026, 1, 5, 10, 0, 4.25), "Initializing build environment..."}));
    EXPECT_EQ(lines[1].text, "✔ Success! Build environment initialized");
    EXPECT_EQ(lines[2].text, "▲ [WARNING] Duplicate key \"name\" in object literal");
    EXPECT_EQ(lines[2].level(), Level::warning);
    // A double near this value has steps of about 2.4e-7, so the half millisecond can't be
    // compared exactly. The tolerance is wider than that step but far below the 0.0005 being
    // checked.
    EXPECT_NEAR(lines[2].date.unixTime(), 1767607212.0005, 1e-6);
    EXPECT_EQ(lines[3].text, "✘ [ERROR] Could not resolve \"./missing\"");
    EXPECT_EQ(lines[3].level(), Level::error);
}

// Fractions of a millisecond survive: 250 reads as 0.25 seconds and 250.5 as 0.2505.
TEST(BuildLogPageDecoding, TimestampIsMillisecondsSince1970) {
    auto page = converted(R"({"lines":[[250,"a"],[250.5,"b"]]})").get<BuildLogPage>();
    EXPECT_EQ((*page.lines)[0].logLine().date, Date::fromUnix(0.25));
    EXPECT_EQ((*page.lines)[1].logLine().date, Date::fromUnix(0.2505));
}

TEST(BuildLogPageDecoding, AbsentAndNullKeys) {
    for (const char* result : {R"({})", R"({"lines":null,"truncated":null,"cursor":null})"}) {
        SCOPED_TRACE(result);
        auto page = converted(result).get<BuildLogPage>();
        // Absent and null both equal a default page, so a reader needn't tell them apart.
        EXPECT_EQ(page, BuildLogPage{});
        EXPECT_FALSE(page.lines);
        EXPECT_FALSE(page.truncated.value_or(false));
        EXPECT_FALSE(page.cursor);
    }
}

// A line that cannot be read is left out of its page; a page whose members
// are of the wrong kind fails whole.
TEST(BuildLogPageDecoding, MalformedLinesAreLeftOutMalformedPagesFailWhole) {
    // The entries are too short, empty, wrong in the type of one element, or an object instead of
    // an array.
    for (const char* line : {
             R"([2])",
             R"([])",
             R"(["1","text"])",
             R"([1,2])",
             R"([1,null])",
             R"({"timestamp":1,"message":"x"})",
         }) {
        SCOPED_TRACE(line);
        DecodingNotes notes;
        // The collector is declared after notes and so is destroyed before the object it was
        // given.
        CollectDecodingNotes collect(notes);
        // The bad line sits between two good ones, which shows that reading goes on after it and
        // that the order is kept.
        const std::string result = std::string(R"({"lines":[[1,"ok"],)") + line + R"(,[3,"also"]]})";
        auto page = decodeValue<BuildLogPage>(converted(result.c_str()));
        ASSERT_TRUE(page.lines);
        EXPECT_EQ(*page.lines, (std::vector<BuildLogPage::Line>{{1, "ok"}, {3, "also"}}));
        EXPECT_EQ(notes.leftOut.size(), 1u);
    }
    // Each member here may be absent or null, but a value of another type is refused.
    for (const char* result : {
             R"({"lines":"none"})",
             R"({"truncated":"yes"})",
             R"({"cursor":5})",
             R"([])",
         }) {
        SCOPED_TRACE(result);
        EXPECT_THROW(decodeValue<BuildLogPage>(converted(result)), DecodingError);
    }
    // Elements after the message are ignored, so a longer entry still reads.
    auto page = converted(R"({"lines":[[1,"kept","stdout",{"step":"build"}]]})").get<BuildLogPage>();
    EXPECT_EQ((*page.lines)[0].message, "kept");
}

}  // namespace
}  // namespace tolvik
