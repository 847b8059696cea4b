/*
 * Checks the hashing, Base64, random byte and comparison helpers against fixed answers or simple
 * properties. The helpers are also used in combination, with digests and random bytes fed to the
 * URL-safe encoder, so a change to that encoder can fail tests of the others.
 */
#include "TolvikCore/Support/Crypto.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tolvik {
namespace {

using namespace std::string_literals;

// Two digits per byte keep leading zeros, so a byte of 1 becomes "01" and the text has 64
// characters.
std::string hex(const std::array<std::uint8_t, 32>& digest) {
    std::string text;
    for (auto byte : digest) text += fmt::format("{:02x}", byte);
    return text;
}

TEST(CryptoTest, SHA256KnownVectors) {
    EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // At 56 bytes the message leaves no room for SHA-256's padding and length in its 64-byte
    // block, so a second block is hashed.
    EXPECT_EQ(hex(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(CryptoTest, PKCEChallengeOfTheReferenceVerifier) {
    // The S256 example of the PKCE standard (RFC 7636, appendix B).
    EXPECT_EQ(base64URLEncode(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(CryptoTest, Base64Tables) {
    struct Case {
        std::string bytes;
        const char* standard;
        const char* url;
    };
    // FB EF BE splits into four groups of 62 and FF FF FF into four of 63, the two values whose
    // characters differ between the alphabets. The s suffix keeps the zero bytes, which would
    // otherwise end the string.
    for (const auto& [bytes, standard, url] : std::vector<Case>{
             {"", "", ""},
             {"f", "Zg==", "Zg"},
             {"fo", "Zm8=", "Zm8"},
             {"foo", "Zm9v", "Zm9v"},
             {"foob", "Zm9vYg==", "Zm9vYg"},
             {"fooba", "Zm9vYmE=", "Zm9vYmE"},
             {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
             {"\xFB\xEF\xBE", "++++", "----"},
             {"\xFF\xFF\xFF", "////", "____"},
             {"\xFB\xFF", "+/8=", "-_8"},
             {"\0\0\0"s, "AAAA", "AAAA"},
         }) {
        EXPECT_EQ(base64Encode(bytes), standard);
        EXPECT_EQ(base64URLEncode(bytes), url);
        EXPECT_EQ(base64URLDecode(url), std::string(bytes)) << url;
    }
}

TEST(CryptoTest, Base64URLDecodingRefusesWhatTheEncoderNeverWrites) {
    // "Z" and "Zm9vY" leave six bits over, too few for a byte. "Zh" and "Zm9" have unused low bits
    // that are not zero: "f" is written "Zg".
    for (const char* text : {"Zg==", "+/8", "Zm9v!", "Z", "Zm9vY", "Zh", "Zm9"}) {
        EXPECT_EQ(base64URLDecode(text), std::nullopt) << text;
    }
}

TEST(CryptoTest, RandomBytesHaveTheLengthAndDiffer) {
    EXPECT_TRUE(randomBytes(0).empty());
    auto first = randomBytes(32);
    auto second = randomBytes(32);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(second.size(), 32u);
    EXPECT_NE(first, second);
    // 32 random bytes are the 43-character tokens and verifiers.
    EXPECT_EQ(base64URLEncode(first).size(), 43u);
    EXPECT_EQ(randomBytes(1000).size(), 1000u);
}

TEST(CryptoTest, ConstantTimeEquality) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    // The last row differs only after a zero byte, so a comparison that stops there would fail.
    for (const auto& [a, b, equal] : std::vector<Case>{{"", "", true},
                                                       {"token", "token", true},
                                                       {"token", "tokem", false},
                                                       {"token", "Token", false},
                                                       {"token", "token ", false},
                                                       {"", "x", false},
                                                       {"ab\0c"s, "ab\0c"s, true},
                                                       {"ab\0c"s, "ab\0d"s, false}}) {
        EXPECT_EQ(constantTimeEquals(a, b), equal) << a << " / " << b;
    }
}

}  // namespace
}  // namespace tolvik
