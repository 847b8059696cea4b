#pragma once

#include <map>
#include <string>
#include <string_view>

#include "TolvikCore/Support/Bytes.h"

namespace tolvik {

// An application/x-www-form-urlencoded body for the token and revocation
// requests: entries sorted by key, keys written as they are (ours are fixed
// ASCII names), values with everything but ASCII letters, digits and "-._~"
// written as %XX of their UTF-8 bytes (a space is %20, never "+"). An empty map
// gives an empty body.
Bytes formEncodedBody(const std::map<std::string, std::string>& fields);

// 32 bytes from the system's generator in URL-safe base64 without padding:
// 43 characters of A-Z a-z 0-9 "-" "_". Used as OAuth state and PKCE verifier.
std::string randomBase64URLString();

// The S256 PKCE code challenge of a verifier: URL-safe base64 of SHA-256 of its
// UTF-8 bytes, without padding (43 characters).
std::string pkceCodeChallenge(std::string_view verifier);

}  // namespace tolvik
