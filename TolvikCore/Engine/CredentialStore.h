#pragma once

#include <stdexcept>
#include <vector>

#include "TolvikCore/Engine/StoredUser.h"

namespace tolvik {

// Keeps the signed-in users with their credentials (secrets: the application
// stores them in the keyring only).
//
// load() returns every stored user in stored order, empty when nothing is
// stored; save() replaces the stored list whole. Both throw when the store
// cannot be read, decoded or written; load() throws UnreadableCredentials when
// the store answered with content that is no list of users, and both throw
// CredentialStoreNotAnswering when the store is merely slow. The engine absorbs
// every such failure: a failed load counts as no users and is tried again, a
// failed save keeps the in-memory list and stays pending until a save works.
// Thread: main thread only, synchronous. Ownership: owned by the engine.
// The store could be used and answered, but with something that is no list of
// stored users (damaged bytes, another program's item). Unlike a store that
// cannot be used now (locked, away), trying again will not help; only saving
// over it will. The message never quotes the content.
struct UnreadableCredentials : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The store did not answer within the short time a caller may wait; its
// answer is on the way, and the application tries again once it has come
// (MonitorEngine::retryCredentialStore). A wait, not a failure to report.
struct CredentialStoreNotAnswering : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual std::vector<StoredUser> load() = 0;
    virtual void save(const std::vector<StoredUser>& users) = 0;
};

}  // namespace tolvik
