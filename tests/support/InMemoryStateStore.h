#pragma once

#include <cstddef>
#include <optional>

#include "TolvikCore/Engine/PersistedState.h"
#include "TolvikCore/Engine/StateStore.h"
#include "TolvikCore/Support/Json.h"

namespace tolvik {

// A state store that keeps the JSON document, as the application's store does,
// so every save and load goes through the persisted form: a field that does not
// survive encoding is lost here too. A save encodes the text as the
// application's store writes it (encodePersistedState) and keeps it parsed.
//
// `document` is what is stored; a test may plant one (a state of an earlier
// version, or something undecodable: load then gives nullopt). A save whose
// encoding fails removes the document, like the application's store.
class InMemoryStateStore final : public StateStore {
public:
    InMemoryStateStore() = default;
    explicit InMemoryStateStore(const PersistedState& initial) { document = Json(initial); }

    std::optional<PersistedState> load() override {
        ++loadCount;
        return stored();
    }
    void save(const PersistedState& state) override {
        ++saveCount;
        try {
            document = parseJson(encodePersistedState(state));
        } catch (const std::exception&) {
            document.reset();
        }
    }

    // The stored state as load() would return it, without counting a load.
    std::optional<PersistedState> stored() const {
        if (!document) return std::nullopt;
        try {
            return decodeValue<PersistedState>(*document);
        } catch (const DecodingError&) {
            return std::nullopt;
        }
    }

    std::optional<Json> document;
    std::size_t loadCount = 0;
    std::size_t saveCount = 0;
};

}  // namespace tolvik
