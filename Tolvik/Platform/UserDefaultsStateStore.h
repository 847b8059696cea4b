#pragma once

#include <QString>

#include "TolvikCore/Engine/StateStore.h"

namespace tolvik {

class Preferences;

// The engine's persisted state as one JSON document in the user defaults under
// `key` ("engineState"). Nothing stored, or bytes that do not decode, read as
// no state; those bytes stay until the next successful save.
//
// A state that fails to encode (text that is not UTF-8, say) is not written:
// the stored document stays as it was rather than being wiped.
class UserDefaultsStateStore final : public StateStore {
public:
    UserDefaultsStateStore(Preferences& preferences, QString key);

    std::optional<PersistedState> load() override;
    void save(const PersistedState& state) override;

    const QString& key() const { return key_; }

private:
    Preferences& preferences_;
    QString key_;
};

}  // namespace tolvik
