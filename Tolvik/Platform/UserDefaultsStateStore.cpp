#include "Tolvik/Platform/UserDefaultsStateStore.h"

#include <QByteArray>

#include "Tolvik/Common/Preferences.h"
#include "TolvikCore/Engine/PersistedState.h"
#include "TolvikCore/Support/Log.h"

namespace tolvik {

UserDefaultsStateStore::UserDefaultsStateStore(Preferences& preferences, QString key)
    : preferences_(preferences), key_(std::move(key)), asideKey_(key_ + QStringLiteral("Unreadable")) {}

std::optional<PersistedState> UserDefaultsStateStore::load() {
    const QByteArray stored = preferences_.value(key_).toByteArray();
    if (stored.isEmpty()) return std::nullopt;
    try {
        return decodePersistedState(
            std::string_view(stored.constData(), static_cast<std::size_t>(stored.size())));
    } catch (const std::exception& error) {
        keepAside(stored, error.what());
        return std::nullopt;
    }
}

void UserDefaultsStateStore::keepAside(const QByteArray& stored, std::string_view why) {
    // The engine starts from the defaults and saves them over these bytes at
    // its first change; what a user may still recover from them (by hand, or
    // with a later Tolvik that reads them) stays beside. The first unreadable
    // state is kept: a later one is most likely those defaults cut short.
    const QVariant aside = preferences_.value(asideKey_);
    if (aside.isValid() && aside.toByteArray() != stored) {
        logWarning(LogCategory::engine, "The stored engine state can't be read (" + std::string(why) +
                                            "); Tolvik starts from the defaults, and \"" +
                                            asideKey_.toStdString() +
                                            "\" keeps the earlier unreadable state, so this one is not kept");
        return;
    }
    logWarning(LogCategory::engine,
               "The stored engine state can't be read (" + std::string(why) +
                   "); Tolvik starts from the defaults and keeps the unreadable one as \"" +
                   asideKey_.toStdString() + "\"");
    preferences_.setValue(asideKey_, stored);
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
