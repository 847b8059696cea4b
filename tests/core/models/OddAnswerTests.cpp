// Cloudflare's answers as they are, with one odd thing put in: a string whose
// bytes are not UTF-8, or one record that cannot be read. Either costs only
// itself: everything else of the answer is read as before.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TolvikCore/Cloudflare/CloudflareAPI.h"
#include "TolvikCore/Engine/AccountRecord.h"
#include "TolvikCore/Workers/BuildLogPage.h"
#include "TolvikCore/Workers/BuildRecord.h"
#include "TolvikCore/Workers/DeploymentsResult.h"
#include "TolvikCore/Workers/LatestBuildsResult.h"
#include "TolvikCore/Workers/ScriptRecord.h"
#include "support/Fixtures.h"

namespace tolvik {
namespace {

using Accounts = std::vector<AccountRecord>;
using Scripts = std::vector<ScriptRecord>;
using Builds = std::vector<BuildRecord>;

// U+FFFD, the replacement character, as its three UTF-8 bytes. It stands before the Bad constants
// because they copy it while they are being initialised, in order of definition.
const std::string fffd = "\xEF\xBF\xBD";

// The fixture's text with its first `from` replaced by `to`.
std::string edited(const std::string& fixture, std::string_view from, std::string_view to) {
    // Works on the raw text of the fixture, before any parsing, so edits can produce bytes or JSON
    // that a serializer wouldn't write.
    std::string text = testing::fixtureText(fixture);
    const auto at = text.find(from);
    // Without this check a fixture that no longer holds the text would be used unedited, and the
    // case would test nothing.
    EXPECT_NE(at, std::string::npos) << "no " << from << " in " << fixture;
    // EXPECT doesn't stop the function, and replace throws when given npos as its position.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The fixture's text with `bytes` put in right after the first `marker`.
std::string inserted(const std::string& fixture, std::string_view marker, std::string_view bytes) {
    // The marker is replaced by itself plus the bytes, so the check for a missing marker in edited
    // applies here too.
    return edited(fixture, marker, std::string(marker) + std::string(bytes));
}

// To take out a whole member, the removed text has to include its trailing comma, or the JSON no
// longer parses.
std::string without(const std::string& fixture, std::string_view removed) {
    return edited(fixture, removed, "");
}

template <class T>
CloudflareEnvelope<T> decoded(const std::string& body) {
    // The body is decoded as a full answer with status 200, so the envelope, the repair of the
    // text and the notes are all exercised.
    return CloudflareAPI::decodeEnvelope<T>(HTTPResponse(200, {}, body));
}

// The two overloads let the cases below treat plain and optional fields alike.
void prefix(std::string& text, const std::string& with) {
    text.insert(0, with);
}
void prefix(std::optional<std::string>& text, const std::string& with) {
    // A failed ASSERT returns only from this helper, so the field stays unset and the calling test
    // goes on, already marked as failed.
    ASSERT_TRUE(text);
    text->insert(0, with);
}

struct Bad {
    std::string bytes;
    // The number of replacement characters depends on the kind of damage, so it is kept beside the
    // bytes.
    std::string readAs;
};
// Bytes of several kinds of damage, with what each reads as.
const Bad oneByte{"\xFF", fffd};
// The start of a three-byte character without its last byte. The two bytes are replaced together,
// by one character.
const Bad cutShort{"\xE2\x82", fffd};
// This would encode a surrogate, which UTF-8 forbids. None of the three bytes can begin a valid
// character, so each is replaced by itself.
const Bad surrogate{"\xED\xA0\x80", fffd + fffd + fffd};
// A two-byte form of a character that fits in one byte, which UTF-8 forbids as well. Again each
// byte gets its own replacement.
const Bad overlong{"\xC0\xAF", fffd + fffd};

template <class T>
struct BadTextCase {
    // Used only to name the case when a check fails.
    const char* field;
    // Where the bytes go: right after this text of the fixture (the opening
    // quote of the field's value, mostly).
    std::string marker;
    Bad bad;
    // What that does to the result read from the fixture as it is: the field
    // changed, or nothing for a member no decoder reads. A date that no
    // longer reads costs its record instead, which `leftOut` counts.
    std::function<void(T&, const std::string& readAs)> expect;
    // Zero unless the case says otherwise: most damage changes a field and keeps its record.
    std::size_t leftOut = 0;
};

// Expected results aren't written out. The fixture is read undamaged, expect applies the one
// change the bytes should cause, and the damaged answer must equal that.
template <class T>
void checkBadText(const std::string& fixture, const std::vector<BadTextCase<T>>& cases) {
    const auto original = decoded<T>(testing::fixtureText(fixture));
    ASSERT_TRUE(original.result);
    // A note on the undamaged fixture would blur the checks below, which put every note down to
    // the inserted bytes.
    ASSERT_TRUE(original.notes.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(fixture) + ": " + c.field);
        const std::string body = inserted(fixture, c.marker, c.bad.bytes);
        // Declared outside the macro so that the value can be used after it, and optional because
        // it has none until decoding succeeds.
        std::optional<CloudflareEnvelope<T>> read;
        ASSERT_NO_THROW(read = decoded<T>(body));
        // A fresh copy for each case, as expect changes it in place.
        T expected = *original.result;
        c.expect(expected, c.bad.readAs);
        EXPECT_TRUE(read->result == expected) << "the rest of the answer is kept";
        EXPECT_EQ(read->resultInfo, original.resultInfo);
        // This holds for members no decoder reads as well, so the flag speaks of the whole answer
        // and not only of the fields in use.
        EXPECT_TRUE(read->notes.replacedInvalidUTF8);
        EXPECT_EQ(read->notes.leftOut.size(), c.leftOut);
    }
}

// For a member no decoder reads.
const auto unchanged = [](auto&, const std::string&) {};

TEST(OddAnswer, BadBytesInAnAccountsTextReadAsReplacementCharacters) {
    // A marker finds its first match, so most cases hit record 0. "Bäckerei" belongs to record 1,
    // and its size is 9 bytes for 8 letters, which is the offset the insertion needs.
    checkBadText<Accounts>(
        "users/records-accounts.json",
        {
            {"account name", R"("name": ")", oneByte, [](Accounts& r, auto& s) { prefix(r[0].name, s); }},
            {"account name, after UTF-8", R"("name": "Bäckerei)", surrogate,
             [](Accounts& r, auto& s) { r[1].name.insert(std::string_view("Bäckerei").size(), s); }},
            // What goes into a request path names nothing once repaired: its record is left out.
            {"account id", R"("id": ")", cutShort, [](Accounts& r, auto&) { r.erase(r.begin()); }, 1},
            {"unread setting", R"("default_nameservers": ")", overlong, unchanged},
            {"unread member's name", R"("legacy)", oneByte, unchanged},
            {"unread date", R"("created_on": ")", oneByte, unchanged},
        });
}

TEST(OddAnswer, BadBytesInTheUsersTextReadAsReplacementCharacters) {
    // The result is one record and not a list, so here the damage can only change a field.
    checkBadText<UserRecord>(
        "users/records-user.json",
        {
            {"e-mail address", R"("email": ")", oneByte, [](UserRecord& r, auto& s) { prefix(r.email, s); }},
            {"unread name", R"("last_name": ")", surrogate, unchanged},
        });
}

TEST(OddAnswer, BadBytesInAScriptsTextReadAsReplacementCharacters) {
    // Name, tag and modification date each cost the script its record when damaged. The other
    // members aren't read, so damage there shows in the flag alone.
    checkBadText<Scripts>(
        "workers/records-scripts.json",
        {
            {"script name", R"("id": ")", oneByte, [](Scripts& r, auto&) { r.erase(r.begin()); }, 1},
            {"script tag", R"("tag": ")", cutShort, [](Scripts& r, auto&) { r.erase(r.begin()); }, 1},
            {"unread etag", R"("etag": ")", overlong, unchanged},
            {"unread list of handlers", R"("handlers": [")", oneByte, unchanged},
            {"unread member's name", R"("usage)", surrogate, unchanged},
            {"modification date", R"("modified_on": ")", oneByte,
             [](Scripts& r, auto&) { r.erase(r.begin()); }, 1},
        });
}

TEST(OddAnswer, BadBytesInABuildsTextReadAsReplacementCharacters) {
    // The return type has to be spelled out: without it the lambda would return a copy and the
    // changes made by the cases would be lost. The build must have trigger metadata, as it is
    // dereferenced unchecked.
    auto metadata = [](BuildRecord& build) -> BuildRecord::TriggerMetadata& {
        return *build.buildTriggerMetadata;
    };
    // The markers include the opening quote, so the outcome case finds the first build whose
    // outcome is text, which is record 1. The case at the end of the message puts an unfinished
    // character right before the closing quote, which must not be swallowed with it.
    checkBadText<Builds>(
        "workers/records-builds.json",
        {
            {"build id", R"("build_uuid": ")", oneByte, [](Builds& r, auto&) { r.erase(r.begin()); }, 1},
            {"status", R"("status": ")", cutShort, [](Builds& r, auto& s) { prefix(r[0].status, s); }},
            {"outcome", R"("build_outcome": ")", overlong,
             [](Builds& r, auto& s) { prefix(r[1].buildOutcome, s); }},
            {"branch", R"("branch": ")", oneByte,
             [&](Builds& r, auto& s) { prefix(metadata(r[0]).branch, s); }},
            {"commit hash", R"("commit_hash": ")", oneByte,
             [&](Builds& r, auto& s) { prefix(metadata(r[0]).commitHash, s); }},
            {"commit message", R"("commit_message": ")", surrogate,
             [&](Builds& r, auto& s) { prefix(metadata(r[0]).commitMessage, s); }},
            {"commit message, at its end", R"(during deploys.)", cutShort,
             [&](Builds& r, auto& s) { *metadata(r[0]).commitMessage += s; }},
            {"author", R"("author": ")", oneByte,
             [&](Builds& r, auto& s) { prefix(metadata(r[0]).author, s); }},
            {"script id of the trigger", R"("external_script_id": ")", oneByte,
             [](Builds& r, auto&) { r.erase(r.begin()); }, 1},
            {"unread trigger name", R"("trigger_name": ")", overlong, unchanged},
            {"creation date", R"("created_on": ")", oneByte, [](Builds& r, auto&) { r.erase(r.begin()); }, 1},
        });
}

TEST(OddAnswer, BadBytesInALatestBuildsTextReadAsReplacementCharacters) {
    // The builds are keyed by script tag, and this is the first key in the fixture.
    const std::string tag = "5d1c0f7e2a4b4e8c9f3a6b7c8d9e0f12";
    // A damaged key no longer names a script, so the build under it is left out. That marker spans
    // a line break and the indentation after it, so it depends on the layout of the fixture.
    checkBadText<LatestBuildsResult>(
        "workers/records-latest-builds.json",
        {
            {"commit message", R"("commit_message": ")", oneByte,
             [&](LatestBuildsResult& r, auto& s) {
                 // at fails for a key that isn't there, where the index operator would quietly add
                 // an empty build.
                 prefix(r.builds.at(tag).buildTriggerMetadata->commitMessage, s);
             }},
            {"status", R"("status": ")", surrogate,
             [&](LatestBuildsResult& r, auto& s) { prefix(r.builds.at(tag).status, s); }},
            {"script tag as a key", R"("builds": {
      ")",
             cutShort, [&](LatestBuildsResult& r, auto&) { r.builds.erase(tag); }, 1},
        });
}

TEST(OddAnswer, BadBytesInADeploymentsTextReadAsReplacementCharacters) {
    // Returns a reference for the same reason as metadata above, so that prefix changes the
    // expected result itself.
    auto first = [](DeploymentsResult& r) -> DeploymentRecord& { return r.deployments[0]; };
    // Unlike the ids of accounts, scripts and builds, a damaged deployment id is kept in its
    // repaired form and the record stays.
    checkBadText<DeploymentsResult>(
        "workers/records-deployments.json",
        {
            {"deployment id", R"("id": ")", oneByte,
             [&](DeploymentsResult& r, auto& s) { prefix(first(r).id, s); }},
            {"source", R"("source": ")", cutShort,
             [&](DeploymentsResult& r, auto& s) { prefix(first(r).source, s); }},
            {"author's e-mail", R"("author_email": ")", overlong,
             [&](DeploymentsResult& r, auto& s) { prefix(first(r).authorEmail, s); }},
            {"message", R"("workers/message": ")", surrogate,
             [&](DeploymentsResult& r, auto& s) { prefix(first(r).annotations->message, s); }},
            {"trigger", R"("workers/triggered_by": ")", oneByte,
             [&](DeploymentsResult& r, auto& s) { prefix(first(r).annotations->triggeredBy, s); }},
            {"unread strategy", R"("strategy": ")", oneByte, unchanged},
        });
}

TEST(OddAnswer, BadBytesInABuildLogPageReadAsReplacementCharacters) {
    // The marker for the second line is a raw string, so it matches the escape as it is spelled in
    // the JSON text, a backslash followed by u001b.
    checkBadText<BuildLogPage>(
        "workers/build-log-page.json",
        {
            {"line", R"([1767607204250, ")", oneByte,
             [](BuildLogPage& r, auto& s) { prefix((*r.lines)[0].message, s); }},
            {"line beside escapes", R"(\u001b[0m Success!)", surrogate,
             [](BuildLogPage& r, auto& s) {
                 auto& message = (*r.lines)[1].message;
                 // The place is searched for in the decoded message, because the escape is shorter
                 // there than in the JSON text and an offset from the fixture wouldn't fit.
                 message.insert(message.find(" Success!") + std::string_view(" Success!").size(), s);
             }},
            {"cursor", R"("cursor": ")", cutShort, [](BuildLogPage& r, auto& s) { prefix(r.cursor, s); }},
            {"unread third element", R"(environment...", ")", overlong, unchanged},
        });
}

// One record the decoder cannot use, each in an answer as Cloudflare sends it:
// it is left out and said so, every other record is read as before.
template <class T>
struct UnusableRecordCase {
    const char* name;
    // The complete answer, already edited, since these cases remove or replace text as well as
    // insert it.
    std::string body;
    std::function<void(T&)> expect;
    // The path to the failure and its reason. Keys appear in their converted form, so created_on
    // is reported as createdOn, and the index is the record's place in the answer before anything
    // is left out.
    std::string leftOut;
};

template <class T>
void checkUnusableRecords(const std::string& fixture, const std::vector<UnusableRecordCase<T>>& cases) {
    const auto original = decoded<T>(testing::fixtureText(fixture));
    ASSERT_TRUE(original.result);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<CloudflareEnvelope<T>> read;
        ASSERT_NO_THROW(read = decoded<T>(c.body));
        T expected = *original.result;
        c.expect(expected);
        EXPECT_TRUE(read->result == expected);
        // Comparing with a list of one string also rules out further notes.
        EXPECT_EQ(read->notes.leftOut, std::vector<std::string>{c.leftOut});
        // These bodies are valid UTF-8, so leaving out a record must not set the flag for repaired
        // text.
        EXPECT_FALSE(read->notes.replacedInvalidUTF8);
    }
}

TEST(OddAnswer, ABuildWithoutItsDatesIsLeftOutOfItsList) {
    // A null date counts as missing, just like an absent one. Cutting -12-30T17:45:00Z leaves
    // "2025", which isn't accepted as a date. The status case turns "status": "..." into "status":
    // 7, "x": "...", so the JSON stays valid and only the type is wrong.
    checkUnusableRecords<Builds>(
        "workers/records-builds.json",
        {
            {"without created_on",
             without("workers/records-builds.json", R"("created_on": "2025-12-31T09:12:58.113Z",)"),
             [](Builds& r) { r.erase(r.begin() + 1); }, "[1].createdOn: missing"},
            {"created_on null",
             edited("workers/records-builds.json", R"("created_on": "2025-12-30T17:45:00Z")",
                    R"("created_on": null)"),
             [](Builds& r) { r.erase(r.begin() + 2); }, "[2].createdOn: missing"},
            {"created_on not a date", without("workers/records-builds.json", R"(-12-30T17:45:00Z)"),
             [](Builds& r) { r.erase(r.begin() + 2); }, "[2].createdOn: Unrecognized date: 2025"},
            {"status a number", inserted("workers/records-builds.json", R"("status": )", "7, \"x\": "),
             [](Builds& r) { r.erase(r.begin()); }, "[0].status: expected a string, found number"},
            {"no build id",
             without("workers/records-builds.json",
                     R"("build_uuid": "7d6c5b4a-3f2e-4d1c-9b0a-8f7e6d5c4b3a",)"),
             [](Builds& r) { r.pop_back(); }, "[3].buildUuid: missing"},
        });
    // In a map the path begins with the key of the entry instead of an index.
    checkUnusableRecords<LatestBuildsResult>(
        "workers/records-latest-builds.json",
        {
            {"without created_on",
             without("workers/records-latest-builds.json", R"("created_on": "2025-11-02T07:01:10Z",)"),
             [](LatestBuildsResult& r) { r.builds.erase("8b2e4d6f0a1c4e3b9d5f7a8c0e2b4d6f"); },
             "8b2e4d6f0a1c4e3b9d5f7a8c0e2b4d6f.createdOn: missing"},
        });
    // The second case makes annotations a text and moves the old object to an unread member, y. A
    // nested member of the wrong type costs the whole deployment.
    checkUnusableRecords<DeploymentsResult>(
        "workers/records-deployments.json",
        {
            {"without created_on",
             without("workers/records-deployments.json", R"("created_on": "2025-12-20T15:01:09Z",)"),
             [](DeploymentsResult& r) { r.deployments.erase(r.deployments.begin() + 1); },
             "[1].createdOn: missing"},
            {"annotations a text",
             inserted("workers/records-deployments.json", R"("annotations": )", R"("x", "y": )"),
             [](DeploymentsResult& r) { r.deployments.erase(r.deployments.begin()); },
             "[0].annotations: expected an object, found string"},
        });
    // The words are added before the closing quote, so the value is a correct date with a tail. It
    // is refused as a whole, and the note quotes all of it.
    checkUnusableRecords<Scripts>(
        "workers/records-scripts.json",
        {
            {"without a name", without("workers/records-scripts.json", R"("id": "docs-site",)"),
             [](Scripts& r) { r.erase(r.begin() + 1); }, "[1].id: missing"},
            {"modified_on not a date",
             inserted("workers/records-scripts.json", R"("modified_on": "2025-11-02T07:03:51Z)", " or so"),
             [](Scripts& r) { r.erase(r.begin() + 1); },
             "[1].modifiedOn: Unrecognized date: 2025-11-02T07:03:51Z or so"},
        });
    // Index 2 is the last account, which is why pop_back gives the expected list.
    checkUnusableRecords<Accounts>("users/records-accounts.json",
                                   {
                                       {"name null",
                                        edited("users/records-accounts.json",
                                               R"("name": "dev@example.com's Account")", R"("name": null)"),
                                        [](Accounts& r) { r.pop_back(); }, "[2].name: missing"},
                                   });
    checkUnusableRecords<BuildLogPage>(
        "workers/build-log-page.json",
        {
            {"a line without its message",
             edited("workers/build-log-page.json", R"("Initializing build environment...")", "null"),
             [](BuildLogPage& r) { r.lines->erase(r.lines->begin()); },
             "[0][1]: expected a string, found null"},
        });
}

// Whatever else is wrong with an answer stays wrong: a record list that is
// no list, an envelope without "success", text outside strings.
TEST(OddAnswer, WhatIsNoRecordStillRefusesTheAnswer) {
    // Bad bytes are repaired only inside strings, so one before the result leaves text that isn't
    // JSON. An error entry without its message refuses the answer even though success is true.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a bad byte outside any string", inserted("workers/records-builds.json", R"("result": )", "\xFF")},
        {"result an object", R"({"success":true,"result":{"id":"a"}})"},
        {"success missing", without("workers/records-builds.json", R"("success": true,)")},
        {"deployments under another name",
         edited("workers/records-deployments.json", R"("deployments")", R"("deployment_list")")},
        {"an error entry without its message", R"({"success":true,"errors":[{"code":1}],"result":[]})"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        const HTTPResponse answer(200, {}, body);
        // Every body has to be refused under both result types, and with CloudflareError, the type
        // a caller of decodeEnvelope meets.
        EXPECT_THROW((void)CloudflareAPI::decodeEnvelope<Builds>(answer), CloudflareError);
        EXPECT_THROW((void)CloudflareAPI::decodeEnvelope<DeploymentsResult>(answer), CloudflareError);
    }
}

}  // namespace
}  // namespace tolvik
