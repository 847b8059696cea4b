/*
 * Keeps the send dates of each token in a list that record() appends to and count() prunes, while
 * oldest() just reads it.
 */
#include "TolvikCore/Engine/RequestLog.h"

#include <algorithm>

namespace tolvik {

std::optional<std::string> RequestLog::tokenKey(const HTTPRequest& request) {
    auto it = request.headers.find("Authorization");
    if (it == request.headers.end()) return std::nullopt;
    std::string token = it->second;
    static const std::string bearer = "Bearer ";
    // The search resumes where the text was cut, so "Bearer Bearer abc" becomes "abc".
    for (auto pos = token.find(bearer); pos != std::string::npos; pos = token.find(bearer, pos)) {
        token.erase(pos, bearer.size());
    }
    return token;
}

void RequestLog::record(const HTTPRequest& request, Date date) {
    auto token = tokenKey(request);
    if (!token) return;
    std::lock_guard guard(lock_);
    sent_[*token].push_back(date);
}

int RequestLog::count(const std::string& token, Date now) {
    std::lock_guard guard(lock_);
    // An unknown token gets an empty list here and counts as 0.
    auto& list = sent_[token];
    const Date start = now - window_;
    // With a window of 300 and now at 1000, a date of 700 goes and 701 stays.
    std::erase_if(list, [start](Date d) { return !(d > start); });
    return static_cast<int>(list.size());
}

std::optional<Date> RequestLog::oldest(const std::string& token, Date now) const {
    std::lock_guard guard(lock_);
    auto it = sent_.find(token);
    if (it == sent_.end()) return std::nullopt;
    const Date start = now - window_;
    std::optional<Date> result;
    for (Date d : it->second) {
        // Dates may be recorded out of order, so the whole list is searched.
        if (d > start && (!result || d < *result)) result = d;
    }
    return result;
}

}  // namespace tolvik
