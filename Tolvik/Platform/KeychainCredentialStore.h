#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Tolvik/Platform/KeychainItem.h"
#include "TolvikCore/Engine/CredentialStore.h"

namespace tolvik {

// The signed-in users with their credentials: one keyring item holding the JSON
// array of stored users. A locked or absent keyring throws KeychainError (the
// engine then keeps the item as it is), one that does not answer in time
// CredentialStoreNotAnswering; content that is no such array throws
// UnreadableCredentials.
//
// An element this version cannot read as a stored user (a record a newer
// version wrote, anything else) is left out of the users, but not lost: every
// save writes it back byte for byte, after the users. Only a sign-in of the
// same user (its "id") replaces it.
class KeychainCredentialStore final : public CredentialStore {
public:
    explicit KeychainCredentialStore(KeychainItem item) : item_(std::move(item)) {}

    std::vector<StoredUser> load() override;
    void save(const std::vector<StoredUser>& users) override;

    const KeychainItem& item() const { return item_; }

private:
    struct KeptRecord {
        std::string text;               // the element as it stands in the item
        std::optional<std::string> id;  // its "id", when it has one
    };

    KeychainItem item_;
    // The elements that did not read, as the keyring's last answer to a read
    // held them. A read that got no answer leaves them as they are.
    std::vector<KeptRecord> kept_;
    bool toldKept_ = false;
};

}  // namespace tolvik
