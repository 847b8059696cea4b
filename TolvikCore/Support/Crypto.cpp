/*
 * Hashes, makes random bytes and compares secrets through OpenSSL, and does its own Base64 in the
 * standard and the URL alphabet. The four encoders share one routine that takes the alphabet and
 * whether to pad; decoding exists for the URL form alone. A failed digest is thrown, a failed
 * random generator ends the process, and malformed Base64 text gives an empty optional.
 */
#include "TolvikCore/Support/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "TolvikCore/Support/Log.h"

namespace tolvik {

namespace {

constexpr char standardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char urlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encodeBase64(const unsigned char* data, std::size_t size, const char* alphabet, bool pad) {
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8,
    // exact with padding and at most two too many without.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t block =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += alphabet[(block >> 18) & 0x3F];
        out += alphabet[(block >> 12) & 0x3F];
        out += alphabet[(block >> 6) & 0x3F];
        out += alphabet[block & 0x3F];
    }
    // One left-over byte gives two characters and two give three, the missing low bits being zero:
    // 0xFF becomes "_w" in the URL alphabet and "/w==" in the padded standard one.
    std::size_t rest = size - i;
    if (rest > 0) {
        std::uint32_t block = std::uint32_t{data[i]} << 16;
        if (rest == 2) block |= std::uint32_t{data[i + 1]} << 8;
        out += alphabet[(block >> 18) & 0x3F];
        out += alphabet[(block >> 12) & 0x3F];
        if (rest == 2) out += alphabet[(block >> 6) & 0x3F];
        if (pad) out.append(3 - rest, '=');
    }
    return out;
}

// The 6-bit value of a URL-alphabet character; -1 for any other byte.
int urlAlphabetValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

const unsigned char* bytesOf(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        throw std::runtime_error("SHA-256 digest failed");
    return digest;
}

Bytes randomBytes(std::size_t count) {
    Bytes bytes(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        // RAND_bytes takes its count as an int, so a larger request is filled in several chunks.
        int chunk = static_cast<int>(std::min<std::size_t>(count - done, INT_MAX));
        if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data() + done), chunk) != 1) {
            // Tokens and PKCE verifiers come from here; continuing with anything
            // weaker would hand out guessable secrets.
            logFault(LogCategory::engine, "The system random generator failed; stopping.");
            std::abort();
        }
        done += static_cast<std::size_t>(chunk);
    }
    return bytes;
}

std::string base64URLEncode(std::string_view bytes) {
    return encodeBase64(bytesOf(bytes), bytes.size(), urlAlphabet, false);
}

std::string base64URLEncode(std::span<const std::uint8_t> bytes) {
    return encodeBase64(bytes.data(), bytes.size(), urlAlphabet, false);
}

std::optional<Bytes> base64URLDecode(std::string_view text) {
    // A last group of one character would carry 6 bits, less than a byte; two carry one byte and
    // three carry two.
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t block = 0;
    int bits = 0;
    for (char c : text) {
        const int value = urlAlphabetValue(c);
        if (value < 0) return std::nullopt;
        // The block is not cleared between bytes: used bits move up and out, and the low `bits`
        // ones are still to be written. "_w" is 63 then 48, together 0xFF0: the upper eight give
        // 0xFF and four zeros are left for the check at the end.
        block = (block << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((block >> bits) & 0xFF);
        }
    }
    // Left-over bits are the padding of the last group: an encoder writes zeros.
    if ((block & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::string base64Encode(std::string_view bytes) {
    return encodeBase64(bytesOf(bytes), bytes.size(), standardAlphabet, true);
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    return encodeBase64(bytes.data(), bytes.size(), standardAlphabet, true);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // An empty view may hold a null pointer, which is kept away from CRYPTO_memcmp.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tolvik
