#pragma once

#include <optional>
#include <string>

namespace tolvik {

// Keeps the bearer token of one local integration (the engine holds one store
// for the MCP token and one for the Raycast token).
//
// load() gives nullopt both when no token is stored and when the store cannot
// be read; save(nullopt) deletes the token. Failures are swallowed.
// Thread: main thread only, synchronous. Ownership: owned by the engine.
class IntegrationTokenStore {
public:
    virtual ~IntegrationTokenStore() = default;
    virtual std::optional<std::string> load() = 0;
    virtual void save(const std::optional<std::string>& token) = 0;
};

}  // namespace tolvik
