#include "Tolvik/Platform/KeychainCredentialStore.h"

#include "TolvikCore/Engine/StoredUser.h"

namespace tolvik {

std::vector<StoredUser> KeychainCredentialStore::load() {
    auto stored = item_.load<StoredUsers>();
    if (!stored) return {};
    return std::move(stored->users);
}

void KeychainCredentialStore::save(const std::vector<StoredUser>& users) {
    item_.save(users);
}

}  // namespace tolvik
