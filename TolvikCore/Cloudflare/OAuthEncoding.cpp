#include "TolvikCore/Cloudflare/OAuthEncoding.h"

#include "TolvikCore/Support/Crypto.h"

namespace tolvik {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string percentEncodeFormValue(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size());
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0x0F];
        }
    }
    return encoded;
}

}  // namespace

Bytes formEncodedBody(const std::map<std::string, std::string>& fields) {
    Bytes body;
    for (const auto& [key, value] : fields) {
        if (!body.empty()) body += '&';
        body += key;
        body += '=';
        body += percentEncodeFormValue(value);
    }
    return body;
}

std::string randomBase64URLString() {
    return base64URLEncode(randomBytes(32));
}

std::string pkceCodeChallenge(std::string_view verifier) {
    return base64URLEncode(sha256(verifier));
}

}  // namespace tolvik
