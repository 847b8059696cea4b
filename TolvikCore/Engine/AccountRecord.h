#pragma once

#include <optional>
#include <string>

#include "TolvikCore/Support/Json.h"

namespace tolvik {

// An account as GET "accounts" lists it. Other keys are ignored. One that
// cannot be read is left out of its page; the others are still monitored.
struct AccountRecord {
    static constexpr bool leftOutWhenUnreadable = true;
    static constexpr const char* idKey = "id";
    std::string id;
    std::string name;
    bool operator==(const AccountRecord&) const = default;
};

// The signed-in user as GET "user" answers.
struct UserRecord {
    std::string id;
    std::optional<std::string> email;
    bool operator==(const UserRecord&) const = default;
};

inline void from_json(const Json& json, AccountRecord& record) {
    record.id = requiredMember<std::string>(json, "id");
    refuseRepairedIdentifier(record.id, "id");
    record.name = requiredMember<std::string>(json, "name");
}

inline void from_json(const Json& json, UserRecord& record) {
    record.id = requiredMember<std::string>(json, "id");
    record.email = optionalMember<std::string>(json, "email");
}

}  // namespace tolvik
