#include "Tolvik/Platform/KeychainIntegrationTokenStore.h"

#include "TolvikCore/Support/Log.h"

namespace tolvik {

std::optional<std::string> KeychainIntegrationTokenStore::load() {
    try {
        auto token = item_.load<std::string>();
        readFailed_ = false;
        return token;
    } catch (const KeychainItem::KeychainError&) {
        readFailed_ = true;
    } catch (const std::exception&) {
        // Stored bytes that are no JSON string: the keyring works, the item is
        // simply not a token of ours.
        readFailed_ = false;
    }
    return std::nullopt;
}

void KeychainIntegrationTokenStore::save(const std::optional<std::string>& token) {
    if (readFailed_) {
        logNotice(LogCategory::mcp,
                  "Not changing the stored integration token: the keyring could not be read");
        return;
    }
    if (!token) {
        item_.remove();
        return;
    }
    try {
        item_.save(*token);
    } catch (const std::exception&) {
        // The token still serves this run; the next launch makes another.
    }
}

}  // namespace tolvik
