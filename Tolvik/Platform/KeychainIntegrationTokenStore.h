#pragma once

#include "Tolvik/Platform/KeychainItem.h"
#include "TolvikCore/Cloudflare/IntegrationTokenStore.h"

namespace tolvik {

// The bearer token of one local integration: one keyring item holding the
// token as a JSON string. Failures read as no token and are not reported.
//
// After a read that failed because the keyring could not be used, nothing is
// written or deleted until a read succeeds: the engine answers "no token" by
// making a new one, and saving that into a keyring that was only locked a
// moment ago would replace the token the user's agents are set up with.
class KeychainIntegrationTokenStore final : public IntegrationTokenStore {
public:
    explicit KeychainIntegrationTokenStore(KeychainItem item) : item_(std::move(item)) {}

    std::optional<std::string> load() override;
    void save(const std::optional<std::string>& token) override;

    const KeychainItem& item() const { return item_; }

private:
    KeychainItem item_;
    bool readFailed_ = false;
};

}  // namespace tolvik
