#pragma once

#include <QByteArray>
#include <QString>
#include <string_view>

#include "TolvikCore/Engine/StateStore.h"

namespace tolvik {

class Preferences;

// The engine's persisted state as one JSON document in the user defaults under
// `key` ("engineState"). Nothing stored, or bytes that do not decode, read as
// no state. Bytes that do not decode are logged at warning level and copied
// under `key` + "Unreadable" ("engineStateUnreadable"), where no save reaches
// them; a copy already there is not replaced.
//
// A state that fails to encode (text that is not UTF-8, say) is not written:
// the stored document stays as it was rather than being wiped.
class UserDefaultsStateStore final : public StateStore {
public:
    UserDefaultsStateStore(Preferences& preferences, QString key);

    std::optional<PersistedState> load() override;
    void save(const PersistedState& state) override;

    const QString& key() const { return key_; }
    const QString& unreadableKey() const { return asideKey_; }

private:
    void keepAside(const QByteArray& stored, std::string_view why);

    Preferences& preferences_;
    QString key_;
    QString asideKey_;
};

}  // namespace tolvik
