#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

// Where a click on a notification leads. The application stores it in the
// system notification as its JSON form and reads it back on the click, so the
// JSON form is a contract:
//   {"activity": {"accountID": s, "workerName": s, "activityID": s}}
//   {"usage": {"accountID": s}}
//   {"user": {"userID": s}}
struct NotificationTarget {
    // A Build or Deployment of a Worker; `workerName` is the name alone and
    // `activityID` the activity's id ("build-…", "deployment-…").
    struct Activity {
        std::string accountID;
        std::string workerName;
        std::string activityID;
        bool operator==(const Activity&) const = default;
    };
    // The Usage tab of an account.
    struct Usage {
        std::string accountID;
        bool operator==(const Usage&) const = default;
    };
    // A signed-in user (the re-authorization notice).
    struct User {
        std::string userID;
        bool operator==(const User&) const = default;
    };

    std::variant<Activity, Usage, User> value;

    static NotificationTarget activity(std::string accountID, std::string workerName, std::string activityID);
    static NotificationTarget usage(std::string accountID);
    static NotificationTarget user(std::string userID);

    bool operator==(const NotificationTarget&) const = default;
};

// Decoding considers only the keys "activity", "usage" and "user"; exactly one
// of them must be present, else DecodingError "Invalid number of keys found,
// expected one." Other keys, outside and inside the case object, are ignored.
void to_json(Json& json, const NotificationTarget& target);
void from_json(const Json& json, NotificationTarget& target);

}  // namespace tolvik

template <>
struct std::hash<tolvik::NotificationTarget> {
    std::size_t operator()(const tolvik::NotificationTarget& target) const noexcept;
};
