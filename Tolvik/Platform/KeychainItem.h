#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Tolvik/Platform/Keyring.h"
#include "TolvikCore/Support/Bytes.h"
#include "TolvikCore/Support/Json.h"

namespace tolvik {

// The keyring's service name of one of our items: the application id, "." and
// the suffix ("app.tolvik.Tolvik.credentials").
std::string keychainServiceName(std::string_view suffix);

// One keyring item, found by service and account alone, holding JSON. The item
// holds secrets: neither its bytes nor a decoder's message quoting them are
// ever logged.
class KeychainItem {
public:
    // The keyring could not be used (absent, locked, refused, timed out).
    struct KeychainError : std::runtime_error {
        explicit KeychainError(const std::string& message, bool notAnswering = false)
            : std::runtime_error(message), notAnswering(notAnswering) {}
        // Only slow: it did not answer in time, and its answer comes later.
        bool notAnswering = false;
    };

    KeychainItem(std::shared_ptr<Keyring> keyring, std::string service, std::string account);

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

    // The item's bytes; nothing when the keyring says there is no such item.
    // Throws KeychainError.
    std::optional<Bytes> loadData() const;
    // Creates or replaces the item's bytes. Throws KeychainError.
    void saveData(const Bytes& data) const;
    // Deletes the item; false when that failed or there was none.
    bool remove() const;

    // loadData decoded as T (DecodingError when it does not decode).
    template <class T>
    std::optional<T> load() const {
        auto data = loadData();
        if (!data) return std::nullopt;
        return decodeValue<T>(parseJson(*data));
    }
    // `value` encoded as JSON; nothing is written when encoding fails (the
    // encoder's exception is thrown).
    template <class T>
    void save(const T& value) const {
        const Json json = value;
        saveData(json.dump());
    }

private:
    std::shared_ptr<Keyring> keyring_;
    std::string service_;
    std::string account_;
};

}  // namespace tolvik
