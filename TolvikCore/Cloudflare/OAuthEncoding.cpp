/*
 * Encodes form bodies and makes the random and hashed strings of an OAuth sign-in.
 */
#include "TolvikCore/Cloudflare/OAuthEncoding.h"

#include "TolvikCore/Support/Crypto.h"
#include "TolvikCore/Support/UrlEncoding.h"

namespace tolvik {

Bytes formEncodedBody(const std::map<std::string, std::string>& fields) {
    Bytes body;
    for (const auto& [key, value] : fields) {
        // The body is empty only before the first pair, as each pair adds at least "=".
        if (!body.empty()) body += '&';
        body += key;
        body += '=';
        body += percentEncodeQueryValue(value);
    }
    return body;
}

std::string randomBase64URLString() {
    return base64URLEncode(randomBytes(32));
}

std::string pkceCodeChallenge(std::string_view verifier) {
    // Hashes the verifier's text as sent, not the 32 random bytes it encodes.
    return base64URLEncode(sha256(verifier));
}

}  // namespace tolvik
