#pragma once

#include "Tolvik/Platform/KeychainItem.h"
#include "TolvikCore/Engine/CredentialStore.h"

namespace tolvik {

// The signed-in users with their credentials: one keyring item holding the JSON
// array of stored users. A locked or absent keyring throws KeychainError (the
// engine then keeps the item as it is); content that is no such array throws
// UnreadableCredentials; a damaged user record is left out on reading.
class KeychainCredentialStore final : public CredentialStore {
public:
    explicit KeychainCredentialStore(KeychainItem item) : item_(std::move(item)) {}

    std::vector<StoredUser> load() override;
    void save(const std::vector<StoredUser>& users) override;

    const KeychainItem& item() const { return item_; }

private:
    KeychainItem item_;
};

}  // namespace tolvik
