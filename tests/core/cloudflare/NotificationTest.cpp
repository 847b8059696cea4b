/*
 * Checks how a notification target travels to and from JSON, and which differences make targets,
 * actions and whole notifications unequal. The JSON form is an object whose one key names the case
 * and whose value holds that case's fields. One test takes each case there and back, and the next
 * ones read hand-written documents: some with extras that must be ignored, some malformed ones
 * that must end in a DecodingError. The remaining tests compare values that differ in a single
 * field, so a failure points at that field.
 */
#include <gtest/gtest.h>

#include <functional>

#include "TolvikCore/Cloudflare/EngineNotification.h"

namespace tolvik {
namespace {

TEST(NotificationTargetTest, EncodesEachCaseAsOneKeyedObject) {
    struct Case {
        NotificationTarget target;
        Json expected;
    };
    const std::vector<Case> cases = {
        {NotificationTarget::activity("a1", "api-worker", "build-9"),
         Json::parse(
             R"({"activity": {"accountID": "a1", "workerName": "api-worker", "activityID": "build-9"}})")},
        {NotificationTarget::usage("a1"), Json::parse(R"({"usage": {"accountID": "a1"}})")},
        {NotificationTarget::user("u1"), Json::parse(R"({"user": {"userID": "u1"}})")},
    };
    for (const auto& c : cases) {
        // The assignment runs the encoder. Comparing parsed values instead of text keeps member
        // order and spacing in the literals irrelevant.
        Json encoded = c.target;
        EXPECT_EQ(encoded, c.expected);
        EXPECT_EQ(encoded.get<NotificationTarget>(), c.target) << encoded.dump();
    }
}

TEST(NotificationTargetTest, DecodesDocumentsWithIgnoredExtras) {
    // Unknown members are skipped at both levels and do not count towards the one-key rule:
    // "usage" next to "note" still decodes as usage.
    struct Case {
        const char* json;
        NotificationTarget expected;
    };
    const std::vector<Case> cases = {
        {R"({"usage": {"accountID": "a1"}})", NotificationTarget::usage("a1")},
        {R"({"usage": {"accountID": "a1"}, "note": 1})", NotificationTarget::usage("a1")},
        {R"({"user": {"userID": "u1", "extra": true}})", NotificationTarget::user("u1")},
        {R"({"activity": {"activityID": "deployment-3", "workerName": "w", "accountID": "a"}})",
         NotificationTarget::activity("a", "w", "deployment-3")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Json::parse(c.json).get<NotificationTarget>(), c.expected) << c.json;
    }
}

TEST(NotificationTargetTest, RejectsDocumentsThatNameNoOrSeveralCasesOrLackFields) {
    struct Case {
        const char* json;
        const char* description;  // nullptr: any decoding error
    };
    // The same text covers too many and too few, because only known case names are counted: two
    // known keys, an empty object and a lone "note" all end here.
    const char* keyCount = "Invalid number of keys found, expected one.";
    const std::vector<Case> cases = {
        {R"({"usage": {"accountID": "a1"}, "user": {"userID": "u1"}})", keyCount},
        {R"({})", keyCount},
        {R"({"note": {"accountID": "a1"}})", keyCount},
        {R"({"activity": {"accountID": "a1", "workerName": "w"}})", "missing"},
        {R"({"usage": "a1"})", nullptr},
        {R"({"user": {"userID": 5}})", nullptr},
        {R"([{"usage": {"accountID": "a1"}}])", nullptr},
    };
    for (const auto& c : cases) {
        try {
            // Only a DecodingError is caught below, so a row with a null description still fixes
            // the exception type; anything else leaves the test body and fails it.
            Json::parse(c.json).get<NotificationTarget>();
            // Records the failure without returning, so the remaining rows are still tried.
            ADD_FAILURE() << "decoded: " << c.json;
        } catch (const DecodingError& error) {
            if (c.description) {
                EXPECT_EQ(error.description, c.description) << c.json;
            }
        }
    }
}

TEST(NotificationTargetTest, MissingFieldErrorNamesTheCaseAndField) {
    try {
        Json::parse(R"({"activity": {"accountID": "a1", "workerName": "w"}})").get<NotificationTarget>();
        FAIL() << "decoded without activityID";
    } catch (const DecodingError& error) {
        // The path joins the case key and the field name with a dot, which tells the reader where
        // in the nested document the gap is.
        EXPECT_EQ(error.path, "activity.activityID");
    }
}

TEST(EngineNotificationTest, OptionalTargetAndActionTakePartInEquality) {
    // Starts with neither optional set; each copy then gains exactly one of them, so each
    // inequality with it rests on that field alone.
    const EngineNotification plain("build-1", "a1/w", "Build started", "w");
    EngineNotification withTarget = plain;
    withTarget.target = NotificationTarget::usage("a1");
    EngineNotification withAction = plain;
    withAction.action = NotificationAction::viewBuildLog("b1", "a1/w");

    EXPECT_NE(plain, withTarget);
    EXPECT_NE(plain, withAction);
    EXPECT_NE(withTarget, withAction);
    EXPECT_EQ(withTarget,
              EngineNotification("build-1", "a1/w", "Build started", "w", NotificationTarget::usage("a1")));
    // Equal values must hash alike, so the hash is taken from a separate copy and not from the
    // same object twice.
    EXPECT_EQ(std::hash<EngineNotification>{}(withAction),
              std::hash<EngineNotification>{}(EngineNotification(withAction)));
}

TEST(NotificationActionTest, CasesAndPayloadsDistinguishActions) {
    const auto view = NotificationAction::viewBuildLog("b1", "a1/w");
    EXPECT_EQ(view, NotificationAction::viewBuildLog("b1", "a1/w"));
    EXPECT_NE(view, NotificationAction::viewBuildLog("b1", "a1/other"));
    EXPECT_NE(view, NotificationAction::viewBuildLog("b2", "a1/w"));

    const auto open =
        NotificationAction::openDashboard(*Url::parse("https://dash.cloudflare.com/a1/workers"));
    EXPECT_EQ(open, NotificationAction::openDashboard(*Url::parse("https://dash.cloudflare.com/a1/workers")));
    // A trailing slash is enough to make the actions differ, so the address takes part as written.
    EXPECT_NE(open,
              NotificationAction::openDashboard(*Url::parse("https://dash.cloudflare.com/a1/workers/")));
    EXPECT_NE(std::hash<NotificationAction>{}(view), std::hash<NotificationAction>{}(open));
}

TEST(NotificationTargetTest, EqualityAndHashFollowCaseAndPayload) {
    // A usage and a user target with the same text must not collide as equal.
    EXPECT_NE(NotificationTarget::usage("x"), NotificationTarget::user("x"));
    // Both payloads are "x", so the hashes can only differ if the case itself is mixed in.
    EXPECT_NE(std::hash<NotificationTarget>{}(NotificationTarget::usage("x")),
              std::hash<NotificationTarget>{}(NotificationTarget::user("x")));
    EXPECT_NE(NotificationTarget::activity("a", "w", "build-1"),
              NotificationTarget::activity("a", "w", "build-2"));
}

}  // namespace
}  // namespace tolvik
