// Credential status of the signed-in users and the re-authorization notice.

#include <fmt/format.h>

#include "TolvikCore/Engine/MonitorEngine.h"
#include "TolvikCore/Support/Localization.h"
#include "TolvikCore/Support/Log.h"
#include "TolvikCore/Support/ShownText.h"

namespace tolvik {

// markActive and recordRateLimit ask this first, so an answer that arrives after a user's removal
// leaves no entry behind in the per-user maps.
bool MonitorEngine::isStoredUser(const std::string& id) const {
    for (const auto& user : storedUsers) {
        if (user.id == id) return true;
    }
    return false;
}

void MonitorEngine::markActive(const std::string& userID) {
    // A call that succeeded after its user was removed must not bring the
    // user's status back.
    if (!isStoredUser(userID)) return;
    auto status = userStatus.find(userID);
    // A missing entry does not count as active here, although rebuildUsers shows it so: the first
    // success must still clear a persisted notice mark.
    if (status != userStatus.end() && status->second == User::Status::active) return;
    userStatus[userID] = User::Status::active;
    // Clearing the mark lets the next expiry post a notice again.
    if (persisted.reauthorizationNotified.erase(userID) > 0) persistedChanged();
    rebuildUsers();
}

// The ID is taken by value because the coroutine may outlive the caller's string.
Task<void> MonitorEngine::markNeedsReauthorization(std::string userID) {
    auto status = userStatus.find(userID);
    if (status != userStatus.end() && status->second == User::Status::needsReauthorization) co_return;
    const StoredUser* user = nullptr;
    for (const auto& candidate : storedUsers) {
        if (candidate.id == userID) {
            user = &candidate;
            break;
        }
    }
    if (!user) co_return;

    logError(LogCategory::auth, fmt::format("User {} needs to re-authorize", userID));
    // Set before the co_await below, so requestUser and authorizedAccountCall already pass over
    // this user while the notice is being posted.
    userStatus[userID] = User::Status::needsReauthorization;
    rebuildUsers();

    // Recorded even while notifications are off: one notice per expiry.
    if (!persisted.reauthorizationNotified.insert(userID).second) co_return;
    persistedChanged();
    // The notice is completed before suspending: user points into storedUsers, which may change
    // during the wait.
    EngineNotification notice(
        "credential-" + userID, "credentials", tr("Sign-in expired"),
        tr("Re-authorize %s to keep monitoring its Accounts.", {isolatedPiece(user->email.value_or(userID))}),
        NotificationTarget::user(userID));
    if (!persisted.notificationsEnabled) co_return;
    co_await notifications->post(std::move(notice));
}

// Joins storedUsers with userStatus, keeping the order of storedUsers; a status whose user is gone
// drops out. Call it after changing either one.
void MonitorEngine::rebuildUsers() {
    std::vector<User> rebuilt;
    rebuilt.reserve(storedUsers.size());
    for (const auto& stored : storedUsers) {
        auto status = userStatus.find(stored.id);
        rebuilt.push_back(User{stored.id, stored.email,
                               status == userStatus.end() ? User::Status::active : status->second});
    }
    assign(users_, EngineProperty::users, std::move(rebuilt));
    publishWidgetData();
}

std::vector<User> MonitorEngine::usersNeedingReauthorization() const {
    std::vector<User> result;
    for (const auto& user : users()) {
        if (user.status == User::Status::needsReauthorization) result.push_back(user);
    }
    return result;
}

}  // namespace tolvik
