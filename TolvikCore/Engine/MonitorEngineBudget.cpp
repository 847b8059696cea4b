// Request budget per access token and rate-limit backoff per user.

#include <algorithm>

#include "TolvikCore/Engine/MonitorEngine.h"

namespace tolvik {

namespace {

constexpr int requestBudget = 1200;
constexpr double firstBackoff = 30;
constexpr double longestBackoff = 900;

const StoredUser* findStoredUser(const std::vector<StoredUser>& users, const std::string& id) {
    for (const auto& user : users) {
        if (user.id == id) return &user;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> MonitorEngine::requestUser(const std::string& accountID) const {
    for (const auto& account : accounts()) {
        if (account.id != accountID) continue;
        auto usable = [this](const std::string& userID) {
            auto status = userStatus.find(userID);
            return status == userStatus.end() || status->second != User::Status::needsReauthorization;
        };
        if (usable(account.ownerUserID)) return account.ownerUserID;
        for (const auto& other : account.alsoAccessibleVia) {
            if (usable(other)) return other;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool MonitorEngine::isBackingOff(const std::string& userID) const {
    auto until = backoffUntil.find(userID);
    return until != backoffUntil.end() && clock->now() < until->second;
}

bool MonitorEngine::hasRequestBudget(int count, const std::optional<std::string>& userID) const {
    // Without a user the call itself fails later for want of a credential.
    if (!userID) return true;
    const StoredUser* user = findStoredUser(storedUsers, *userID);
    if (!user) return true;
    const Date now = clock->now();
    auto until = backoffUntil.find(*userID);
    if (until != backoffUntil.end() && now < until->second) return false;
    const int sent = requestLog->count(user->credential.accessToken, now);
    return count + sent <= requestBudget;
}

void MonitorEngine::recordRateLimit(const std::string& userID, std::optional<double> retryAfter) {
    // A rate limit answered after the user was removed must not leave a pause
    // behind for a later sign-in of the same user.
    if (!isStoredUser(userID)) return;
    double delay = 0;
    if (retryAfter) {
        // Cloudflare's own figure is taken as it is; the doubling continues
        // from its last value afterwards.
        delay = *retryAfter;
    } else {
        auto previous = backoffDelay.find(userID);
        const double last = previous == backoffDelay.end() ? 0 : previous->second;
        delay = std::min(last == 0 ? firstBackoff : last * 2, longestBackoff);
        backoffDelay[userID] = delay;
    }
    backoffUntil[userID] = clock->now() + delay;
}

bool MonitorEngine::admitPoll(const std::string& poll, int cost, const std::optional<std::string>& userID) {
    if (!userID || !isStoredUser(*userID)) return hasRequestBudget(cost, userID);
    // A poll may cost more than a whole window holds; it runs once the window is empty.
    cost = std::min(cost, requestBudget);
    auto claim = budgetClaims.find(*userID);
    const bool ownClaim = claim != budgetClaims.end() && claim->second.poll == poll;
    if (ownClaim) claim->second.asked = true;
    const int claimed = claim != budgetClaims.end() && !ownClaim ? claim->second.cost : 0;
    if (hasRequestBudget(cost + claimed, userID)) {
        if (ownClaim) budgetClaims.erase(claim);
        return true;
    }
    if (claim == budgetClaims.end()) budgetClaims.emplace(*userID, BudgetClaim{poll, cost, true});
    return false;
}

int MonitorEngine::requestsAvailable(const std::string& token, const std::string& poll) const {
    const StoredUser* user = nullptr;
    for (const auto& candidate : storedUsers) {
        if (candidate.credential.accessToken == token) {
            user = &candidate;
            break;
        }
    }
    // The token's own count holds also for a token renewed meanwhile, whose
    // user now stores another one.
    int left = requestBudget - requestLog->count(token, clock->now());
    if (user) {
        if (isBackingOff(user->id)) return 0;
        auto claim = budgetClaims.find(user->id);
        if (claim != budgetClaims.end() && claim->second.poll != poll) left -= claim->second.cost;
    }
    return std::max(left, 0);
}

void MonitorEngine::forgetUnaskedClaims() {
    std::erase_if(budgetClaims, [](const auto& entry) { return !entry.second.asked; });
    for (auto& entry : budgetClaims) entry.second.asked = false;
}

std::optional<Date> MonitorEngine::nextRequestDate(const std::string& accountID) const {
    auto userID = requestUser(accountID);
    if (!userID) return std::nullopt;
    const StoredUser* user = findStoredUser(storedUsers, *userID);
    if (!user) return std::nullopt;
    const Date now = clock->now();
    auto until = backoffUntil.find(*userID);
    if (until != backoffUntil.end() && now < until->second) return until->second;
    const std::string& token = user->credential.accessToken;
    if (requestLog->count(token, now) < requestBudget) return std::nullopt;
    auto oldest = requestLog->oldest(token, now);
    if (!oldest) return std::nullopt;
    return *oldest + requestLog->window();
}

}  // namespace tolvik
