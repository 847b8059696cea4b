/*
 * Turns a notification target into its JSON form and back, and hashes it. Writing visits the
 * variant and produces an object with one key that names the case. Reading first checks that
 * exactly one case key is present, then picks the branch, reads the fields through readCase and
 * builds the value with the matching factory. A new case has to be added to the writer, the key
 * list, the reading branches and the hash together.
 */
#include "TolvikCore/Cloudflare/NotificationTarget.h"

#include <array>

#include "TolvikCore/Support/Hashing.h"

namespace tolvik {

NotificationTarget NotificationTarget::activity(std::string accountID, std::string workerName,
                                                std::string activityID) {
    return {Activity{std::move(accountID), std::move(workerName), std::move(activityID)}};
}

NotificationTarget NotificationTarget::usage(std::string accountID) {
    return {Usage{std::move(accountID)}};
}

NotificationTarget NotificationTarget::user(std::string userID) {
    return {User{std::move(userID)}};
}

void to_json(Json& json, const NotificationTarget& target) {
    // The lambda names Json as its return type because std::visit needs the same type from every
    // case.
    json = std::visit(
        [](const auto& payload) -> Json {
            using Case = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Case, NotificationTarget::Activity>) {
                return {{"activity",
                         {{"accountID", payload.accountID},
                          {"workerName", payload.workerName},
                          {"activityID", payload.activityID}}}};
            } else if constexpr (std::is_same_v<Case, NotificationTarget::Usage>) {
                // The doubled braces matter: a list of key and value pairs becomes an object,
                // while a single pair without the outer braces would become a two-element array.
                return {{"usage", {{"accountID", payload.accountID}}}};
            } else {
                return {{"user", {{"userID", payload.userID}}}};
            }
        },
        target.value);
}

namespace {

// Reads the case object under `key`, naming the case key in every error path.
template <class Read>
auto readCase(const Json& json, const char* key, Read read) {
    const Json& fields = json.at(key);
    // Errors raised inside the case object carry a path relative to it, so they are caught and
    // thrown again with the case key in front: a failure at "workerName" is reported as lying
    // under "activity".
    try {
        requireObject(fields, "");
        return read(fields);
    } catch (const DecodingError& error) {
        throw DecodingError(joinDecodingPath(key, error.path), error.description);
    }
}

}  // namespace

void from_json(const Json& json, NotificationTarget& target) {
    requireObject(json, "");
    constexpr std::array<const char*, 3> caseKeys{"activity", "usage", "user"};
    int present = 0;
    // Looks at the keys alone, so a key that holds null still counts: {} gives 0 and an object
    // with both "activity" and "usage" gives 2, and both are refused below.
    for (const char* key : caseKeys) present += json.contains(key) ? 1 : 0;
    if (present != 1) throw DecodingError("", "Invalid number of keys found, expected one.");

    if (json.contains("activity")) {
        // The assignment happens only once every field has been read, so a decoding error leaves
        // the target as it was.
        target = readCase(json, "activity", [](const Json& fields) {
            return NotificationTarget::activity(requiredMember<std::string>(fields, "accountID"),
                                                requiredMember<std::string>(fields, "workerName"),
                                                requiredMember<std::string>(fields, "activityID"));
        });
    } else if (json.contains("usage")) {
        target = readCase(json, "usage", [](const Json& fields) {
            return NotificationTarget::usage(requiredMember<std::string>(fields, "accountID"));
        });
    } else {
        // No test for "user" is needed here, since the count above was 1 and the other two keys
        // are absent.
        target = readCase(json, "user", [](const Json& fields) {
            return NotificationTarget::user(requiredMember<std::string>(fields, "userID"));
        });
    }
}

}  // namespace tolvik

std::size_t std::hash<tolvik::NotificationTarget>::operator()(
    const tolvik::NotificationTarget& target) const noexcept {
    std::size_t seed = 0;
    // Usage and User each hold a single string; their indexes, 1 and 2, keep equal ids from
    // feeding the same input to the hash.
    tolvik::hashCombine(seed, target.value.index());
    std::visit(
        [&seed](const auto& payload) {
            using Case = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Case, tolvik::NotificationTarget::Activity>) {
                tolvik::hashCombineValue(seed, payload.accountID);
                tolvik::hashCombineValue(seed, payload.workerName);
                tolvik::hashCombineValue(seed, payload.activityID);
            } else if constexpr (std::is_same_v<Case, tolvik::NotificationTarget::Usage>) {
                tolvik::hashCombineValue(seed, payload.accountID);
            } else {
                tolvik::hashCombineValue(seed, payload.userID);
            }
        },
        target.value);
    return seed;
}
