// The scripts list, the latest-builds map and a Worker's builds list are read
// straight from the answer's text. Whatever that reader takes must decode to
// exactly what the general path (document, key conversion, from_json) gives,
// and every answer either refuses must be refused the same way.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Cloudflare/CloudflareAPI.h"
#include "TolvikCore/Workers/BuildRecord.h"
#include "TolvikCore/Workers/LatestBuildsResult.h"
#include "TolvikCore/Workers/ScriptRecord.h"

namespace tolvik {
namespace {

using Scripts = std::vector<ScriptRecord>;
using Builds = std::vector<BuildRecord>;

// Compares the envelopes member by member. A member added to CloudflareEnvelope has to be added
// here too, or a difference in it between the two paths would go unnoticed.
template <class T>
bool sameEnvelope(const CloudflareEnvelope<T>& a, const CloudflareEnvelope<T>& b) {
    return a.success == b.success && a.errors == b.errors && a.result == b.result &&
           a.resultInfo == b.resultInfo && a.notes == b.notes;
}

// Exactly one of the two is set when outcomeOf returns; decodedAlike relies on that.
template <class T>
struct Outcome {
    std::optional<CloudflareEnvelope<T>> envelope;
    std::optional<CloudflareError> error;
};

// Turns a refusal into a value so that two refusals can be compared. Only CloudflareError is
// caught: any other exception leaves the helper and fails the test, as a decoder should not let
// one out. T has to be named by the caller, since it cannot be deduced from the callable.
template <class T, class Decode>
Outcome<T> outcomeOf(Decode decode) {
    try {
        return {decode(), std::nullopt};
    } catch (const CloudflareError& error) {
        return {std::nullopt, error};
    }
}

// Both paths give the same envelope, or the same error.
template <class T>
::testing::AssertionResult decodedAlike(const HTTPResponse& answer) {
    // This is the normal entry point, which may itself fall back to the general path when the text
    // reader gives up. Agreement here therefore says nothing about which path was used; checkCases
    // finds that out separately.
    const auto direct = outcomeOf<T>([&] { return CloudflareAPI::decodeEnvelope<T>(answer); });
    const auto general =
        outcomeOf<T>([&] { return CloudflareAPI::decodeEnvelopeThroughDocument<T>(answer); });
    if (direct.envelope && general.envelope) {
        if (sameEnvelope(*direct.envelope, *general.envelope)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "decoded differently";
    }
    // The errors must be equal, not merely both present, so a caller sees the same refusal
    // whichever path ran.
    if (direct.error && general.error) {
        if (*direct.error == *general.error) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "refused differently: " << direct.error->description()
                                             << " / " << general.error->description();
    }
    // What remains is one envelope and one error, so the first choice names the side that took the
    // answer and the second prints the error of the other side.
    return ::testing::AssertionFailure()
           << (direct.envelope ? "taken directly but refused generally: "
                               : "refused directly but taken generally: ")
           << (direct.error ? direct.error->description() : general.error->description());
}

// Each value fixes two observations: whether the text reader alone accepts the body, and whether
// decodeEnvelope as a whole does. Moving a case from direct to general keeps the result right but
// means the fast reader no longer handles that input.
enum class Expect {
    direct,   // read straight from the text
    refused,  // refused, as the general path refuses it
    general,  // left to the general path, which takes it
};

// The status comes last with a default of 200, so that just the cases about error statuses need to
// give one.
struct Case {
    const char* name;
    std::string body;
    Expect expect;
    int status = 200;
};

// Each case is first checked for agreement between the paths and then for the route it took.
// Without the second check, a text reader that gave up on everything would still pass.
template <class T>
void checkCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HTTPResponse answer(c.status, {}, c.body);
        EXPECT_TRUE(decodedAlike<T>(answer));
        // The reader gets the body alone and knows nothing of the status.
        const bool readDirectly = readEnvelopeText<T>(c.body).has_value();
        const bool taken =
            outcomeOf<T>([&] { return CloudflareAPI::decodeEnvelope<T>(answer); }).envelope.has_value();
        switch (c.expect) {
            case Expect::direct:
                EXPECT_TRUE(readDirectly);
                EXPECT_TRUE(taken);
                break;
            case Expect::refused:
                // The text reader may succeed on a refused case. With status 500 and an empty
                // list, the body reads well by itself and the refusal comes from the status.
                EXPECT_FALSE(readDirectly && taken);
                EXPECT_FALSE(taken);
                break;
            case Expect::general:
                EXPECT_FALSE(readDirectly);
                EXPECT_TRUE(taken);
                break;
        }
    }
}

// Both arguments are pasted in as raw JSON, which lets a case supply broken text. The extra part
// follows the result directly, so it has to bring its own leading comma.
std::string envelope(const std::string& result, const std::string& extra = "") {
    return R"({"success":true,"errors":[],"messages":[],"result":)" + result + extra + "}";
}

// For example, 3 gives [[[]]]: balanced and valid JSON, so a refusal is down to depth alone.
std::string deep(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// A scripts list entry with the members Cloudflare sends beside the ones read.
std::string script(const std::string& members) {
    // The given members go last, after a comma, so they must be non-empty and have no trailing
    // comma. The fixed ones hold nested arrays, objects, nulls and numbers that the reader has to
    // skip correctly.
    return R"({"created_on":"2025-01-01T00:00:00Z","etag":"e1","handlers":["fetch","scheduled"],"placement":{},)"
           R"("usage_model":"standard","has_assets":false,"compatibility_flags":null,"size":12345,)"
           R"("tail_consumers":[{"service":"log","environment":null}],"logpush":false,)" +
           members + "}";
}

const std::string goodScript =
    script(R"("id":"api-gateway","tag":"5d1c0f7e","modified_on":"2025-12-31T09:14:22.418733Z")");

TEST(WorkersAnswerText, ScriptsLists) {
    // A fault inside one record sends the answer to the general path, which drops that record and
    // keeps the rest; a fault in the envelope refuses the whole answer. Numbers too large for a
    // double and deep nesting are refused even in members that nobody reads. 2147483648 is one
    // more than a 32-bit int holds. The closing group is valid but awkward input, such as repeated
    // or escaped keys, where the text reader steps aside. There a page of 3.0 is taken, while 1.5
    // above is refused.
    const std::vector<Case> cases = {
        {"a list as Cloudflare sends it", envelope("[" + goodScript + "," + goodScript + "]"),
         Expect::direct},
        {"paging and error entries",
         R"({"success":true,"errors":[{"code":7,"message":"m"},{"message":"n","code":null}],"result":[],)"
         R"("result_info":{"page":1,"per_page":20,"total_pages":1,"count":0,"total_count":0,"cursor":"c"}})",
         Expect::direct},
        {"optional members null or absent",
         envelope("[" + script(R"("id":"a","tag":null,"modified_on":null)") + "," + script(R"("id":"b")") +
                  "]"),
         Expect::direct},
        {"members already in camelCase", envelope(R"([{"id":"a","modifiedOn":"2025-01-01T00:00:00Z"}])"),
         Expect::direct},
        {"escapes and UTF-8 in a name",
         envelope(R"([{"id":"caf\u00e9-\ud83d\ude00-)"
                  "\xC3\xA9"
                  R"("}])"),
         Expect::direct},
        {"no result", R"({"success":true,"result":null})", Expect::direct},
        {"an empty list", envelope("[]"), Expect::direct},

        // A record that cannot be read is left out by the general path.
        {"id missing", envelope("[" + script(R"("tag":"t")") + "]"), Expect::general},
        {"id null", envelope(R"([{"id":null}])"), Expect::general},
        {"id a number", envelope(R"([{"id":5}])"), Expect::general},
        {"tag a number", envelope(R"([{"id":"a","tag":5}])"), Expect::general},
        {"tag an object", envelope(R"([{"id":"a","tag":{}}])"), Expect::general},
        {"date a number", envelope(R"([{"id":"a","modified_on":1767607200}])"), Expect::general},
        {"date unreadable", envelope(R"([{"id":"a","modified_on":"yesterday"}])"), Expect::general},
        {"an element that is no object", envelope(R"([{"id":"a"},"b"])"), Expect::general},
        {"result an object", envelope(R"({"id":"a"})"), Expect::refused},
        {"success missing", R"({"result":[]})", Expect::refused},
        {"success a string", R"({"success":"true","result":[]})", Expect::refused},
        {"success false", R"({"success":false,"errors":[{"code":10000,"message":"no"}]})", Expect::refused},
        {"refused with a status", R"({"success":false,"errors":[{"code":10000,"message":"no"}]})",
         Expect::refused, 403},
        {"a good answer with an error status", envelope("[]"), Expect::refused, 500},
        {"error entry without message", R"({"success":true,"errors":[{"code":1}],"result":[]})",
         Expect::refused},
        {"error code a string", R"({"success":true,"errors":[{"code":"1","message":"m"}],"result":[]})",
         Expect::refused},
        {"page a string", envelope("[]", R"(,"result_info":{"page":"1"})"), Expect::refused},
        {"page beyond an int", envelope("[]", R"(,"result_info":{"page":2147483648})"), Expect::refused},
        {"page beyond 64 bits", envelope("[]", R"(,"result_info":{"page":99999999999999999999999})"),
         Expect::refused},
        {"page a fraction", envelope("[]", R"(,"result_info":{"page":1.5})"), Expect::refused},
        {"a huge number in an unread member", envelope("[" + script(R"("id":"a","size2":1e999)") + "]"),
         Expect::refused},
        {"a huge number as the page", envelope("[]", R"(,"result_info":{"page":1e999})"), Expect::refused},
        {"deep nesting in an unread member", envelope("[" + script(R"("id":"a","x":)" + deep(200)) + "]"),
         Expect::refused},
        {"deep nesting in the result", envelope(deep(10000)), Expect::refused},
        {"bad UTF-8 in a name", envelope("[{\"id\":\"a\xC0\xAF\"}]"), Expect::general},
        {"bad UTF-8 in an unread member", envelope("[" + script("\"id\":\"a\",\"x\":\"\xED\xA0\x80\"") + "]"),
         Expect::general},
        {"a lone surrogate in a name", envelope(R"([{"id":"\ud800"}])"), Expect::general},
        {"truncated", envelope("[" + goodScript).substr(0, 120), Expect::refused},
        {"trailing text", envelope("[]") + "x", Expect::refused},
        {"an HTML page", "<html>Bad gateway</html>", Expect::refused, 502},
        {"an envelope in an array", "[" + envelope("[]") + "]", Expect::refused},

        {"id twice (the last counts)", envelope(R"([{"id":"a","id":"b"}])"), Expect::general},
        {"a member in both spellings (camelCase wins)",
         envelope(R"([{"id":"a","modified_on":"yesterday","modifiedOn":"2025-01-01T00:00:00Z"}])"),
         Expect::general},
        {"an escaped key", envelope(R"([{"\u0069d":"a"}])"), Expect::general},
        {"page written as 3.0", envelope("[]", R"(,"result_info":{"page":3.0})"), Expect::general},
        {"a byte order mark", "\xEF\xBB\xBF" + envelope("[]"), Expect::general},
        {"result twice", R"({"success":true,"result":[{"id":"a"}],"result":[]})", Expect::general},
    };
    checkCases<Scripts>(cases);
}

const std::string goodBuild =
    R"({"build_uuid":"b1","status":"stopped","build_outcome":"success","created_on":"2026-01-05T10:00:00Z",)"
    R"("initializing_on":"2026-01-05T10:00:01Z","running_on":"2026-01-05T10:00:04.25Z",)"
    R"("stopped_on":"2026-01-05T10:01:00Z","trigger":{"external_script_id":"t1","trigger_uuid":"x"},)"
    R"("build_trigger_metadata":{"branch":"main","commit_hash":"3f78","commit_message":"Fix\n\n\u00e9 )"
    "\xE2\x82\xAC"
    R"(","author":"dev@example.com","build_trigger_source":"push_event","repo_name":"r"}})";

// The argument is the value of builds itself, an object keyed by tag in the regular case, but null
// or an array can be passed as well.
std::string latest(const std::string& builds) {
    return envelope(R"({"builds":)" + builds + "}");
}

std::string withBuild(const std::string& build) {
    return latest(R"({"t1":)" + build + "}");
}

TEST(WorkersAnswerText, LatestBuilds) {
    // Builds are keyed by tag, and the general path converts keys to camelCase wherever they
    // stand. A tag such as a_b would be changed by that, so the text reader leaves it alone to
    // keep the results equal. A null, empty or absent builds member is accepted directly, while an
    // array or a string in its place is refused. As with scripts, one unreadable build costs that
    // build and not the answer.
    const std::vector<Case> cases = {
        {"builds as Cloudflare sends them", latest(R"({"t1":)" + goodBuild + R"(,"t2":)" + goodBuild + "}"),
         Expect::direct},
        {"only the required members", withBuild(R"({"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z"})"),
         Expect::direct},
        {"optional members null",
         withBuild(
             R"({"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z","status":null,"stopped_on":null,)"
             R"("trigger":null,"build_trigger_metadata":{"branch":null}})"),
         Expect::direct},
        {"dates with a lower-case t and z",
         withBuild(
             R"({"build_uuid":"b1","created_on":"2026-01-05t10:00:00z","stopped_on":"2026-01-05t10:00:09.5z"})"),
         Expect::direct},
        {"builds null", latest("null"), Expect::direct},
        {"builds empty", latest("{}"), Expect::direct},
        {"no builds member", envelope("{}"), Expect::direct},

        // A record that cannot be read is left out by the general path.
        {"build_uuid missing", withBuild(R"({"created_on":"2026-01-05T10:00:00Z"})"), Expect::general},
        {"created_on missing", withBuild(R"({"build_uuid":"b1"})"), Expect::general},
        {"created_on null", withBuild(R"({"build_uuid":"b1","created_on":null})"), Expect::general},
        {"status a number",
         withBuild(R"({"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z","status":3})"), Expect::general},
        {"stopped_on unreadable",
         withBuild(R"({"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z","stopped_on":"later"})"),
         Expect::general},
        {"metadata a string",
         withBuild(
             R"({"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z","build_trigger_metadata":"main"})"),
         Expect::general},
        {"commit hash a number",
         withBuild(
             R"({"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z","build_trigger_metadata":{"commit_hash":7}})"),
         Expect::general},
        {"script id a number",
         withBuild(
             R"({"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z","trigger":{"external_script_id":1}})"),
         Expect::general},
        {"a build that is no object", withBuild("[]"), Expect::general},
        {"builds an array", latest("[]"), Expect::refused},
        {"builds a string", latest(R"("none")"), Expect::refused},
        {"result an array", envelope("[]"), Expect::refused},
        {"deep nesting in a build",
         withBuild(R"({"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z","x":)" + deep(130) + "}"),
         Expect::refused},
        {"bad UTF-8 in a commit message",
         withBuild("{\"build_uuid\":\"b1\",\"created_on\":\"2026-01-05T10:00:00Z\","
                   "\"build_trigger_metadata\":{\"commit_message\":\"\xF8\x88\x80\x80\x80\"}}"),
         Expect::general},
        {"a huge number in a build",
         withBuild(R"({"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z","pr":-1e400})"),
         Expect::refused},

        {"a tag with an underscore (its key is converted)",
         latest(R"({"a_b":{"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z"}})"), Expect::general},
        {"a tag twice",
         latest(R"({"t1":{"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z"},)"
                R"("t1":{"build_uuid":"b2","created_on":"2026-01-05T10:00:00Z"}})"),
         Expect::general},
        {"build_uuid in both spellings",
         withBuild(R"({"build_uuid":"b1","buildUuid":"b2","created_on":"2026-01-05T10:00:00Z"})"),
         Expect::general},
    };
    checkCases<LatestBuildsResult>(cases);

    // What the direct reader made of the full record.
    const auto read = readEnvelopeText<LatestBuildsResult>(latest(R"({"t1":)" + goodBuild + "}"));
    // Agreement between the paths would not reveal a mistake they share, so the values are also
    // checked against known ones. The assertion guards the dereferences that follow.
    ASSERT_TRUE(read && read->result);
    // The reference points into read, which has to stay alive for the checks below.
    const BuildRecord& build = read->result->builds.at("t1");
    EXPECT_EQ(build.buildUuid, "b1");
    EXPECT_EQ(build.runningOn, CloudflareAPI::parseDate("2026-01-05T10:00:04.25Z"));
    ASSERT_TRUE(build.buildTriggerMetadata);
    // The escaped and the plain character both end up as UTF-8 bytes, and the two escaped line
    // breaks become real ones.
    EXPECT_EQ(build.buildTriggerMetadata->commitMessage, "Fix\n\n\xC3\xA9 \xE2\x82\xAC");
    // The record's trigger also has a trigger_uuid, which does not keep it from equalling a
    // Trigger made from the script id alone.
    EXPECT_EQ(build.trigger, BuildRecord::Trigger{"t1"});
}

TEST(WorkersAnswerText, BuildsLists) {
    // The second element of the last case lacks created_on. The text reader then gives up on the
    // whole list, even though the first build is fine, and the general path returns the list
    // without the bad one.
    const std::vector<Case> cases = {
        {"a list", envelope("[" + goodBuild + "," + goodBuild + "]"), Expect::direct},
        {"one bad element is left out", envelope("[" + goodBuild + R"(,{"build_uuid":"b2"}])"),
         Expect::general},
    };
    checkCases<Builds>(cases);
}

// Answers damaged byte by byte: whichever path reads them, the outcome is the
// same. Deterministic, so a failure names its variant.
TEST(WorkersAnswerText, DamagedAnswersDecodeAlikeEitherWay) {
    // One answer for each of two result shapes and one refusal, so that damage also reaches paging
    // members, nested metadata and error entries.
    const std::vector<std::string> answers = {
        envelope("[" + goodScript + "," + script(R"("id":"b","tag":null)") + "]",
                 R"(,"result_info":{"page":1,"per_page":20})"),
        latest(R"({"t1":)" + goodBuild + R"(,"t2":{"build_uuid":"b2","created_on":"2026-01-05T10:00:00Z"}})"),
        R"({"success":false,"errors":[{"code":10000,"message":"Authentication error"}],"result":null})",
    };
    // Mostly characters with a meaning in JSON, since these are likely to change the structure and
    // not just a string. The last four bytes break UTF-8 in different ways: a stray continuation
    // byte, the lead bytes of a two-byte and a three-byte sequence, and 0xFF, which is not valid
    // anywhere.
    const std::string replacements = std::string("\"\\{}[],:0-e.nu ") + "\x80\xC3\xED\xFF";
    std::uint32_t state = 12345;
    // A linear congruential generator that relies on unsigned wrap-around. Its low bits repeat
    // quickly, so they are shifted away before the remainder is taken. The state runs on through
    // all rounds, so adding an answer or a draw changes every later variant. The bound must not be
    // zero.
    auto random = [&](std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    for (const auto& original : answers) {
        for (int round = 0; round < 800; ++round) {
            std::string body = original;
            const int edits = 1 + static_cast<int>(random(3));
            for (int e = 0; e < edits; ++e) {
                // The position is drawn anew for each edit because insertions and deletions change
                // the length. At most three bytes go from a much longer body, so the size cannot
                // reach zero.
                const std::size_t at = random(static_cast<std::uint32_t>(body.size()));
                // Drawn even when the edit turns out to be a deletion, which keeps the number of
                // draws per edit constant.
                const char with = replacements[random(static_cast<std::uint32_t>(replacements.size()))];
                switch (random(3)) {
                    case 0:
                        body[at] = with;
                        break;
                    case 1:
                        // The position is below the current size, so an insertion lands before an
                        // existing byte and not at the end.
                        body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), with);
                        break;
                    default:
                        body.erase(at, 1);
                        break;
                }
            }
            // The error status covers how a damaged body is reported when the answer is a refusal
            // anyway.
            for (int status : {200, 404}) {
                const HTTPResponse answer(status, {}, body);
                // Every body goes through all three result types, whatever it was built for, so
                // each reader also meets shapes it does not expect. The assertion stops at the
                // first difference and prints the body, which is enough to turn it into a named
                // case.
                ASSERT_TRUE(decodedAlike<Scripts>(answer)) << body;
                ASSERT_TRUE(decodedAlike<LatestBuildsResult>(answer)) << body;
                ASSERT_TRUE(decodedAlike<Builds>(answer)) << body;
            }
        }
    }
}

}  // namespace
}  // namespace tolvik
