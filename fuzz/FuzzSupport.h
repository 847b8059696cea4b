#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "TolvikCore/Support/Json.h"

// What the fuzz targets share: the input as text, a check that aborts with a
// message (libFuzzer then saves the input as a finding), and the round trip of
// a stored document.
namespace tolvik::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// Decodes the text as T, where the only refusal allowed is a DecodingError.
// What was accepted is written with `write`, read again, and `same` must hold
// between the first and the second reading.
template <class T, class Write, class Same>
void decodesAndReadsBack(std::string_view input, Write write, Same same, const char* what) {
    T value;
    try {
        value = decodeValue<T>(parseJson(input));
    } catch (const DecodingError&) {
        return;
    }
    Json written = write(value);
    T reread = decodeValue<T>(parseJson(written.dump()));
    require(same(value, reread), what);
}

template <class T>
void decodesAndReadsBack(std::string_view input, const char* what) {
    decodesAndReadsBack<T>(
        input, [](const T& value) { return Json(value); }, [](const T& a, const T& b) { return a == b; },
        what);
}

}  // namespace tolvik::fuzz
