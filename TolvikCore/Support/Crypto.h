#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "TolvikCore/Support/Bytes.h"

namespace tolvik {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// From the operating system's generator through OpenSSL. Aborts the process
// (after logging a fault) when the generator fails: secrets are never made
// from a weaker source.
Bytes randomBytes(std::size_t count);

// RFC 4648 section 5 alphabet ("-", "_"), no padding.
std::string base64URLEncode(std::string_view bytes);
std::string base64URLEncode(std::span<const std::uint8_t> bytes);
// The bytes of a base64URLEncode text; nothing for any other text (another
// alphabet, padding, a length no encoding has, or unused bits that are set).
std::optional<Bytes> base64URLDecode(std::string_view text);
// Standard alphabet with "=" padding.
std::string base64Encode(std::string_view bytes);
std::string base64Encode(std::span<const std::uint8_t> bytes);

// Compares secrets without revealing where they differ; different lengths are
// unequal (the length itself is not secret).
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace tolvik
