#include "Tolvik/Platform/KeychainCredentialStore.h"

#include "TolvikCore/Engine/StoredUser.h"

namespace tolvik {

std::vector<StoredUser> KeychainCredentialStore::load() {
    std::optional<StoredUsers> stored;
    try {
        stored = item_.load<StoredUsers>();
    } catch (const KeychainItem::KeychainError&) {
        throw;
    } catch (const std::exception&) {
        // The keyring answered, with bytes that are no list of users. The
        // decoder's message may quote them: it is not passed on.
        throw UnreadableCredentials("the stored users are not a JSON array of users");
    }
    if (!stored) return {};
    return std::move(stored->users);
}

void KeychainCredentialStore::save(const std::vector<StoredUser>& users) {
    item_.save(users);
}

}  // namespace tolvik
