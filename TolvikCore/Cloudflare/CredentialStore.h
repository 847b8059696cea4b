#pragma once

#include <vector>

namespace tolvik {

struct StoredUser;

// Keeps the signed-in users with their credentials (secrets: the application
// stores them in the keyring only).
//
// load() returns every stored user in stored order, empty when nothing is
// stored; save() replaces the stored list whole. Both throw when the store
// cannot be read, decoded or written. The engine absorbs every such failure: a
// failed load counts as no users, a failed save keeps the in-memory list.
// Thread: main thread only, synchronous. Ownership: owned by the engine.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual std::vector<StoredUser> load() = 0;
    virtual void save(const std::vector<StoredUser>& users) = 0;
};

}  // namespace tolvik
