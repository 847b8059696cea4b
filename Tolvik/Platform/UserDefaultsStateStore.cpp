#include "Tolvik/Platform/UserDefaultsStateStore.h"

#include <QByteArray>

#include "Tolvik/Common/Preferences.h"
#include "TolvikCore/Engine/PersistedState.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

UserDefaultsStateStore::UserDefaultsStateStore(Preferences& preferences, QString key)
    : preferences_(preferences), key_(std::move(key)) {}

std::optional<PersistedState> UserDefaultsStateStore::load() {
    const QByteArray stored = preferences_.value(key_).toByteArray();
    if (stored.isEmpty()) return std::nullopt;
    try {
        return decodePersistedState(
            std::string_view(stored.constData(), static_cast<std::size_t>(stored.size())));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void UserDefaultsStateStore::save(const PersistedState& state) {
    std::string encoded;
    try {
        encoded = encodePersistedState(state);
    } catch (const std::exception& error) {
        logError(LogCategory::engine,
                 std::string("Couldn't encode the engine state; the stored one is kept: ") + error.what());
        return;
    }
    preferences_.setValue(key_, QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())));
}

}  // namespace tolvik
