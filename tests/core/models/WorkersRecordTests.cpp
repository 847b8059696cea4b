/*
 * Checks how Cloudflare's Workers answers become the core's own values. JSON from a fixture or
 * written inline has its keys turned from snake_case to camelCase, is decoded into a record type
 * and, for Builds and Deployments, goes on through fromRecord() to the model. The conversion has
 * to come first, because the decoders look for the converted names. Tests with missing, null and
 * mistyped fields show which of them leave a value empty, which cost one record of a list and
 * which make the whole answer fail with DecodingError. The tests share no state.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TolvikCore/Cloudflare/SnakeCaseKeys.h"
#include "TolvikCore/Workers/Build.h"
#include "TolvikCore/Workers/BuildRecord.h"
#include "TolvikCore/Workers/Deployment.h"
#include "TolvikCore/Workers/DeploymentsResult.h"
#include "TolvikCore/Workers/LatestBuildsResult.h"
#include "TolvikCore/Workers/ScriptRecord.h"
#include "support/Fixtures.h"

namespace tolvik {
namespace {

// The "result" of a fixture envelope after the client's key conversion, the
// form in which the records' decoders receive it.
Json fixtureResult(const std::string& name) {
    // The whole envelope is converted before "result" is taken out. at() throws when that key is
    // absent, so a damaged fixture fails the test instead of decoding as an empty value.
    return convertKeysFromSnakeCase(testing::fixtureJson("workers/" + name)).at("result");
}

// Lets a test write JSON as Cloudflare sends it: "created_on" reaches the decoder as "createdOn",
// just as it does for the fixtures.
Json converted(const char* snakeCaseJson) {
    return convertKeysFromSnakeCase(parseJson(snakeCaseJson));
}

// The optional is dereferenced unchecked, so the text must be a date that parses. Dates meant to
// be unreadable go through a decoder instead.
Date iso(const char* text) {
    return *Date::parseISO8601(text);
}

// Covers dates with and without fractional seconds, and a script that has only its id: tag and
// modification date then stay empty rather than failing the record.
TEST(ScriptRecords, FixtureDecodes) {
    auto scripts = fixtureResult("records-scripts.json").get<std::vector<ScriptRecord>>();
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts[0], (ScriptRecord{"api-gateway", "5d1c0f7e2a4b4e8c9f3a6b7c8d9e0f12",
                                        iso("2025-12-31T09:14:22.418733Z")}));
    EXPECT_EQ(scripts[1],
              (ScriptRecord{"docs-site", "8b2e4d6f0a1c4e3b9d5f7a8c0e2b4d6f", iso("2025-11-02T07:03:51Z")}));
    EXPECT_EQ(scripts[2], (ScriptRecord{"legacy-cron", std::nullopt, std::nullopt}));
}

TEST(DeploymentRecords, FixtureDecodesAndConverts) {
    auto result = fixtureResult("records-deployments.json").get<DeploymentsResult>();
    ASSERT_EQ(result.deployments.size(), 3u);
    std::vector<Deployment> deployments;
    for (const auto& record : result.deployments) deployments.push_back(Deployment::fromRecord(record));

    EXPECT_EQ(deployments[0],
              (Deployment{"0a7b6c5d-4e3f-4a1b-9c8d-7e6f5a4b3c2d", iso("2025-12-31T09:14:22.418733Z"),
                          Deployment::Source::Kind::wrangler, "dev@example.com", "Cache upstream tokens"}));
    // Annotations without a message give no message; the trigger says it was a
    // rollback, asked for from the dashboard.
    EXPECT_EQ(deployments[1],
              (Deployment{"1b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e", iso("2025-12-20T15:01:09Z"),
                          Deployment::Source::Kind::rollback, "ops@example.com", std::nullopt}));
    // No source: "unknown", shown under that name.
    EXPECT_EQ(deployments[2], (Deployment{"2c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f", iso("2025-12-01T08:00:00Z"),
                                          Deployment::Source::other("unknown"), std::nullopt, std::nullopt}));
    EXPECT_EQ(deployments[2].source.name(), "unknown");
}

TEST(BuildRecords, FixtureDecodesAndConverts) {
    auto records = fixtureResult("records-builds.json").get<std::vector<BuildRecord>>();
    ASSERT_EQ(records.size(), 4u);
    // The trigger is compared on the record, before fromRecord(), and carries the same tag that
    // "api-gateway" has in the scripts fixture.
    EXPECT_EQ(records[0].trigger, BuildRecord::Trigger{"5d1c0f7e2a4b4e8c9f3a6b7c8d9e0f12"});

    Build running = Build::fromRecord(records[0]);
    EXPECT_EQ(running.id, "c9a8b7d6-e5f4-4a3b-9c2d-1e0f9a8b7c6d");
    EXPECT_EQ(running.status, Build::Status::building);
    EXPECT_EQ(running.createdOn, iso("2026-01-05T10:00:00Z"));
    EXPECT_EQ(running.startedOn, iso("2026-01-05T10:00:11.5Z"));
    EXPECT_EQ(running.stoppedOn, std::nullopt);
    EXPECT_EQ(running.branch, "main");
    EXPECT_EQ(running.commitHash, "3f786850e387550fdab836ed7e6dc881de23001b");
    EXPECT_EQ(running.commitMessage,
              "Retry upstream on 502\n\nThe partner API drops connections during deploys.");
    EXPECT_EQ(running.author, "dev@example.com");

    Build succeeded = Build::fromRecord(records[1]);
    EXPECT_EQ(succeeded.status, Build::Status::succeeded);
    // A stopped Build is measured between its own times, so the default Date passed as the current
    // time has no influence. The tolerance absorbs the rounding of fractional seconds held as
    // floating point.
    EXPECT_NEAR(*succeeded.duration(Date{}), 74.738, 1e-6);

    Build failed = Build::fromRecord(records[2]);
    EXPECT_EQ(failed.status, Build::Status::failed);
    EXPECT_EQ(failed.startedOn, iso("2025-12-30T17:45:03Z"));
    EXPECT_EQ(failed.branch, "feature/retry");
    // The branch is known while the commit's hash, message and author are not: each is optional on
    // its own.
    EXPECT_EQ(failed.commitHash, std::nullopt);
    EXPECT_EQ(failed.commitMessage, std::nullopt);
    EXPECT_EQ(failed.author, std::nullopt);

    Build queued = Build::fromRecord(records[3]);
    EXPECT_EQ(queued.status, Build::Status::queued);
    EXPECT_EQ(queued.startedOn, std::nullopt);
    EXPECT_EQ(queued.branch, std::nullopt);
    // A Build that has not started still has a duration, and it runs up to the date passed in: 30
    // s at 10:03:00 means counting from 10:02:30.
    EXPECT_EQ(queued.duration(iso("2026-01-05T10:03:00Z")), 30);
}

// The result maps a script's tag to its latest Build. The two tags looked up here are those of
// "api-gateway" and "docs-site" in the scripts fixture; at() throws if one is absent.
TEST(LatestBuilds, FixtureDecodesPerTag) {
    auto result = fixtureResult("records-latest-builds.json").get<LatestBuildsResult>();
    ASSERT_EQ(result.builds.size(), 2u);
    Build latest = Build::fromRecord(result.builds.at("5d1c0f7e2a4b4e8c9f3a6b7c8d9e0f12"));
    EXPECT_EQ(latest.status, Build::Status::building);
    EXPECT_EQ(latest.startedOn, iso("2026-01-05T10:00:04.25Z"));
    Build cancelled = Build::fromRecord(result.builds.at("8b2e4d6f0a1c4e3b9d5f7a8c0e2b4d6f"));
    EXPECT_EQ(cancelled.status, Build::Status::cancelled);
}

TEST(LatestBuilds, AnswerWithoutBuildsIsNoBuilds) {
    // Cloudflare's schema marks "builds" optional: reading that as a failure
    // would make every poll of such an account fail.
    for (const char* result : {R"({})", R"({"builds":null})", R"({"builds":{}})"}) {
        SCOPED_TRACE(result);
        EXPECT_TRUE(converted(result).get<LatestBuildsResult>().builds.empty());
    }
    // A "builds" of the wrong type is an error even when it holds nothing: [] fails where {} above
    // passes. A result that is itself an array fails too.
    for (const char* result : {R"({"builds":[]})", R"({"builds":"none"})", R"([])"}) {
        SCOPED_TRACE(result);
        EXPECT_THROW(converted(result).get<LatestBuildsResult>(), DecodingError);
    }
}

TEST(BuildStatus, FromCloudflareStateAndOutcome) {
    using S = Build::Status;
    struct Case {
        std::optional<std::string> status;
        std::optional<std::string> outcome;
        S expected;
    };
    // The outcome counts only when the status is exactly "stopped"; "running" with "fail" is still
    // building. A stopped Build whose outcome is missing or unknown is cancelled, and an unknown
    // status is queued. Both words are compared with their case, so "STOPPED" with "success" gives
    // queued and "stopped" with "Success" gives cancelled.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, S::queued},
        {std::nullopt, "success", S::queued},
        {"stopped", "success", S::succeeded},
        {"stopped", "fail", S::failed},
        {"stopped", "terminated", S::failed},
        {"stopped", "cancelled", S::cancelled},
        {"stopped", "skipped", S::skipped},
        {"stopped", "Skipped", S::cancelled},
        {"running", "skipped", S::building},
        {"stopped", std::nullopt, S::cancelled},
        {"stopped", "Success", S::cancelled},
        {"STOPPED", "success", S::queued},
        {"initializing", std::nullopt, S::building},
        {"running", "fail", S::building},
        {"queued", std::nullopt, S::queued},
        {"paused", "success", S::queued},
        {"", std::nullopt, S::queued},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.value_or("<none>") + " / " + c.outcome.value_or("<none>"));
        BuildRecord record;
        record.buildUuid = "b1";
        record.status = c.status;
        record.buildOutcome = c.outcome;
        EXPECT_EQ(Build::fromRecord(record).status, c.expected);
    }
}

// These exact words matter outside the enum as well: the scenario test finds "succeeded" in the
// saved baseline of a finished Build.
TEST(BuildStatus, CaseNamesAreTheStatusWords) {
    using S = Build::Status;
    EXPECT_EQ(caseName(S::queued), "queued");
    EXPECT_EQ(caseName(S::building), "building");
    EXPECT_EQ(caseName(S::succeeded), "succeeded");
    EXPECT_EQ(caseName(S::failed), "failed");
    EXPECT_EQ(caseName(S::cancelled), "cancelled");
    EXPECT_EQ(caseName(S::skipped), "skipped");
}

TEST(BuildStart, RunningThenInitializingThenNone) {
    struct Case {
        const char* record;
        std::optional<Date> startedOn;
    };
    // With both times present running_on wins, 10:00:09 over 10:00:05. A null initializing_on is
    // the same as a missing one, and the creation time never stands in for a start.
    const std::vector<Case> cases = {
        {R"({"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z","initializing_on":"2026-01-05T10:00:05Z",
             "running_on":"2026-01-05T10:00:09Z"})",
         iso("2026-01-05T10:00:09Z")},
        {R"({"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z","initializing_on":"2026-01-05T10:00:05Z"})",
         iso("2026-01-05T10:00:05Z")},
        {R"({"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z","running_on":"2026-01-05T10:00:09Z",
             "initializing_on":null})",
         iso("2026-01-05T10:00:09Z")},
        {R"({"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(Build::fromRecord(converted(c.record).get<BuildRecord>()).startedOn, c.startedOn);
    }
}

TEST(BuildCommit, TriggerMetadataMissingNullOrPartial) {
    for (const char* record :
         {R"({"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z"})",
          R"({"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z","build_trigger_metadata":null})"}) {
        Build b = Build::fromRecord(converted(record).get<BuildRecord>());
        // Each operand tests whether the optional holds a value, not what it holds, so even an
        // empty string would fail this.
        EXPECT_FALSE(b.branch || b.commitHash || b.commitMessage || b.author) << record;
    }
    Build b = Build::fromRecord(
        converted(
            R"({"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z","build_trigger_metadata":{"branch":"main"}})")
            .get<BuildRecord>());
    EXPECT_EQ(b.branch, "main");
    EXPECT_FALSE(b.commitHash || b.commitMessage || b.author);
}

// A record that cannot be read costs only itself: its list keeps the others
// and notes why it was left out. A result without its list still fails whole.
TEST(WorkersRecords, OneBadElementCostsOnlyItself) {
    struct Case {
        const char* name;
        // Decodes a list of a good record and the bad one; gives its length.
        std::function<std::size_t()> decode;
    };
    // Each of these three helpers puts a good record before the given one and returns a decoder to
    // run later. The captured pointer stays valid because the cases pass string literals.
    auto builds = [](const char* second) {
        return [second] {
            std::string list =
                std::string(R"([{"build_uuid":"b1","created_on":"2026-01-05T10:00:00Z"},)") + second + "]";
            return decodeValue<std::vector<BuildRecord>>(converted(list.c_str())).size();
        };
    };
    auto deployments = [](const char* second) {
        return [second] {
            std::string result =
                std::string(R"({"deployments":[{"id":"d0","created_on":"2026-01-05T10:00:00Z"},)") + second +
                "]}";
            return decodeValue<DeploymentsResult>(converted(result.c_str())).deployments.size();
        };
    };
    auto scripts = [](const char* second) {
        return [second] {
            std::string list = std::string(R"([{"id":"s0"},)") + second + "]";
            return decodeValue<std::vector<ScriptRecord>>(converted(list.c_str())).size();
        };
    };
    // Missing required keys, wrong types and unreadable dates are all covered. A fault inside
    // nested metadata or annotations costs the entire record, not just that field, although the
    // same field may be absent without harm.
    const std::vector<Case> cases = {
        {"build without uuid", builds(R"({"created_on":"2026-01-05T10:00:00Z"})")},
        {"build without created_on", builds(R"({"build_uuid":"b2"})")},
        {"build with null uuid", builds(R"({"build_uuid":null,"created_on":"2026-01-05T10:00:00Z"})")},
        {"status of the wrong type",
         builds(R"({"build_uuid":"b2","created_on":"2026-01-05T10:00:00Z","status":3})")},
        {"unreadable date",
         builds(R"({"build_uuid":"b2","created_on":"2026-01-05T10:00:00Z","stopped_on":"yesterday"})")},
        {"date as a number", builds(R"({"build_uuid":"b2","created_on":1767607200})")},
        {"metadata as text",
         builds(
             R"({"build_uuid":"b2","created_on":"2026-01-05T10:00:00Z","build_trigger_metadata":"main"})")},
        {"commit hash as number",
         builds(
             R"({"build_uuid":"b2","created_on":"2026-01-05T10:00:00Z","build_trigger_metadata":{"commit_hash":7}})")},
        {"annotations as text",
         deployments(R"({"id":"d1","created_on":"2026-01-05T10:00:00Z","annotations":"hotfix"})")},
        {"deployment without created_on", deployments(R"({"id":"d1"})")},
        {"message as number",
         deployments(
             R"({"id":"d1","created_on":"2026-01-05T10:00:00Z","annotations":{"workers/message":1}})")},
        {"script tag as number", scripts(R"({"id":"s","tag":5})")},
        {"script without id", scripts(R"({"tag":"t"})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Notes and collector are new for each case and exist before decode() runs, so the count
        // starts at zero. One element kept and one note show that the bad record was neither
        // accepted nor dropped silently.
        DecodingNotes notes;
        CollectDecodingNotes collect(notes);
        EXPECT_EQ(c.decode(), 1u);
        EXPECT_EQ(notes.leftOut.size(), 1u);
    }
    // Unlike "builds" in LatestBuildsResult, "deployments" is required: missing, null or an object
    // throws. An empty array is a valid answer with no deployments.
    for (const char* result : {R"({})", R"({"deployments":null})", R"({"deployments":{}})"}) {
        SCOPED_TRACE(result);
        EXPECT_THROW(decodeValue<DeploymentsResult>(converted(result)), DecodingError);
    }
    EXPECT_TRUE(converted(R"({"deployments":[]})").get<DeploymentsResult>().deployments.empty());
}

TEST(WorkersRecords, DateErrorNamesTheTextAndKey) {
    try {
        // The record is decoded alone, not in a list, so the error reaches the test instead of
        // becoming a note. Its path is the converted key, createdOn, because decoding happens
        // after the conversion.
        converted(R"({"build_uuid":"b2","created_on":"2026-01-05 10:00"})").get<BuildRecord>();
        // Reached only when nothing was thrown; without it a date accepted by mistake would let
        // the test pass.
        FAIL() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.path, "createdOn");
        EXPECT_EQ(error.description, "Unrecognized date: 2026-01-05 10:00");
    }
}

}  // namespace
}  // namespace tolvik
