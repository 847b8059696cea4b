#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TolvikCore/Cloudflare/IntegrationTokenStore.h"

namespace tolvik {

// An integration token store in memory. `token` is what is stored; a test may
// set it directly (a token from an earlier run). With `failLoad` the store
// behaves as an unreadable keyring (load gives nullopt); with `failSave` writes
// are dropped silently, as the real store swallows its failures.
class InMemoryIntegrationTokenStore final : public IntegrationTokenStore {
public:
    explicit InMemoryIntegrationTokenStore(std::optional<std::string> token = std::nullopt)
        : token(std::move(token)) {}

    std::optional<std::string> load() override { return failLoad ? std::nullopt : token; }
    void save(const std::optional<std::string>& newToken) override {
        saves.push_back(newToken);
        if (!failSave) token = newToken;
    }

    std::optional<std::string> token;
    bool failLoad = false;
    bool failSave = false;
    // Every value handed to save(), in order (also the dropped ones).
    std::vector<std::optional<std::string>> saves;
};

}  // namespace tolvik
