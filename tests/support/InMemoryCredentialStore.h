#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "TolvikCore/Engine/CredentialStore.h"
#include "TolvikCore/Engine/StoredUser.h"

namespace tolvik {

// Thrown by InMemoryCredentialStore when told to fail.
struct CredentialStoreFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A credential store in memory. `users` is the stored list; a test may change
// it directly to play another process that refreshed and saved a credential.
// With `failLoad` / `failSave` the operations throw CredentialStoreFailure (a
// failed save leaves `users` unchanged), like a locked or absent keyring; with
// `notAnswering` both throw CredentialStoreNotAnswering (nothing changes), like
// a keyring too slow to answer in time; with `unreadable` load throws
// UnreadableCredentials, like an item holding bytes that are no list of users
// (a save then replaces them).
class InMemoryCredentialStore final : public CredentialStore {
public:
    explicit InMemoryCredentialStore(std::vector<StoredUser> users = {}) : users(std::move(users)) {}

    std::vector<StoredUser> load() override {
        ++loadCount;
        if (notAnswering) throw CredentialStoreNotAnswering("credential store: no answer in time");
        if (failLoad) throw CredentialStoreFailure("credential store: load failed");
        if (unreadable) throw UnreadableCredentials("credential store: unreadable");
        return users;
    }
    void save(const std::vector<StoredUser>& newUsers) override {
        ++saveCount;
        if (notAnswering) throw CredentialStoreNotAnswering("credential store: no answer in time");
        if (failSave) throw CredentialStoreFailure("credential store: save failed");
        users = newUsers;
        unreadable = false;
    }

    std::vector<StoredUser> users;
    bool failLoad = false;
    bool failSave = false;
    bool notAnswering = false;
    bool unreadable = false;
    std::size_t loadCount = 0;
    std::size_t saveCount = 0;
};

}  // namespace tolvik
