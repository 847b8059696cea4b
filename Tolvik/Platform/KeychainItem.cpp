/*
 * Translates an item's service and account into calls on the shared keyring, and the outcomes into
 * values or exceptions. Nothing is cached here, so each load, save or removal asks the keyring
 * object again.
 */
#include "Tolvik/Platform/KeychainItem.h"

#include "TolvikCore/Support/BuildInfo.h"

namespace tolvik {

namespace {

QString qstring(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::string keychainServiceName(std::string_view suffix) {
    std::string identifier = buildinfo::appID;
    // With an empty application id, the suffix "credentials" still gives
    // "app.tolvik.Tolvik.credentials".
    if (identifier.empty()) identifier = "app.tolvik.Tolvik";
    return identifier + "." + std::string(suffix);
}

KeychainItem::KeychainItem(std::shared_ptr<Keyring> keyring, std::string service, std::string account)
    : keyring_(std::move(keyring)), service_(std::move(service)), account_(std::move(account)) {}

std::optional<Bytes> KeychainItem::loadData() const {
    const auto result = keyring_->read(qstring(service_), qstring(account_));
    switch (result.outcome) {
        case Keyring::Outcome::ok:
            return Bytes(result.data.constData(), static_cast<std::size_t>(result.data.size()));
        // Only a definite "no such item" reads as empty. An unavailable keyring has to throw
        // below, or a caller could take a locked item for a missing one and overwrite it.
        case Keyring::Outcome::notFound:
            return std::nullopt;
        case Keyring::Outcome::unavailable:
            break;
    }
    throw KeychainError("Couldn't read the keyring: " + result.message.toStdString(), result.notAnswering);
}

void KeychainItem::saveData(const Bytes& data) const {
    const auto result = keyring_->write(qstring(service_), qstring(account_),
                                        QByteArray(data.data(), static_cast<qsizetype>(data.size())));
    // Any outcome but ok throws, notFound included, so a normal return means the keyring reported
    // the write as done.
    if (result.outcome != Keyring::Outcome::ok)
        throw KeychainError("Couldn't write to the keyring: " + result.message.toStdString(),
                            result.notAnswering);
}

bool KeychainItem::remove() const {
    return keyring_->remove(qstring(service_), qstring(account_)).outcome == Keyring::Outcome::ok;
}

}  // namespace tolvik
