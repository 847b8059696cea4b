#pragma once

#include <optional>

namespace tolvik {

struct PersistedState;

// Keeps the engine's persisted state as one document.
//
// load() gives nullopt when nothing is stored or the stored document does not
// decode (the engine then starts from the defaults); save() replaces the stored
// state whole. Neither reports failure. Thread: main thread only, synchronous.
// Ownership: owned by the engine.
class StateStore {
public:
    virtual ~StateStore() = default;
    virtual std::optional<PersistedState> load() = 0;
    virtual void save(const PersistedState& state) = 0;
};

}  // namespace tolvik
