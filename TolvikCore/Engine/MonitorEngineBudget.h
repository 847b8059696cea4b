#pragma once

#include <string>

namespace tolvik {

// Polls name themselves by these keys when they ask the request budget.
inline std::string accountsPollKey() {
    return "accounts";
}
inline std::string buildPollKey(const std::string& workerID) {
    return "build:" + workerID;
}
inline std::string workersPollKey(const std::string& accountID) {
    return "workers:" + accountID;
}
inline std::string usagePollKey(const std::string& accountID) {
    return "usage:" + accountID;
}

}  // namespace tolvik
