#pragma once

#include <string>
#include <string_view>

namespace tolvik {

// 32 random bytes, URL-safe base64 without padding: 43 characters.
std::string makeIntegrationToken();
// Exactly the form makeIntegrationToken gives. Tokens are pasted into shell
// lines, so nothing else may ever be used as one.
bool isIntegrationTokenForm(std::string_view token);

}  // namespace tolvik
