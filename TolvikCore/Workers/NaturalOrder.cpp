#include "TolvikCore/Workers/NaturalOrder.h"

#include <cstddef>
#include <string>

namespace tolvik {

namespace {

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Punctuation and spaces first, then digits, then letters, then anything
// beyond ASCII (UTF-8 lead and continuation bytes).
int characterClass(unsigned char c) {
    if (c >= 0x80) return 3;
    if (isLetter(c)) return 2;
    if (isDigit(c)) return 1;
    return 0;
}

unsigned char folded(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

struct DigitRun {
    std::string_view significant;  // without leading zeros
    std::size_t leadingZeros = 0;
    std::size_t end = 0;
};

DigitRun digitRun(std::string_view text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size() && isDigit(static_cast<unsigned char>(text[end]))) ++end;
    std::size_t first = start;
    while (first < end && text[first] == '0') ++first;
    return {text.substr(first, end - first), first - start, end};
}

}  // namespace

std::strong_ordering naturalCompare(std::string_view a, std::string_view b) {
    // Tie-breakers, remembered at their first occurrence and used only when
    // the primary comparison finds the names equal.
    std::strong_ordering zeros = std::strong_ordering::equal;
    std::strong_ordering letterCase = std::strong_ordering::equal;

    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[j]);
        if (isDigit(ca) && isDigit(cb)) {
            DigitRun ra = digitRun(a, i);
            DigitRun rb = digitRun(b, j);
            if (ra.significant.size() != rb.significant.size()) {
                return ra.significant.size() <=> rb.significant.size();
            }
            if (auto order = ra.significant.compare(rb.significant); order != 0) return order <=> 0;
            if (zeros == 0) zeros = ra.leadingZeros <=> rb.leadingZeros;
            i = ra.end;
            j = rb.end;
            continue;
        }
        if (auto order = characterClass(ca) <=> characterClass(cb); order != 0) return order;
        if (auto order = folded(ca) <=> folded(cb); order != 0) return order;
        // Same letter in different case: lower case goes first.
        if (letterCase == 0 && ca != cb) letterCase = cb <=> ca;
        ++i;
        ++j;
    }
    if (auto order = (a.size() - i) <=> (b.size() - j); order != 0) return order;
    if (zeros != 0) return zeros;
    if (letterCase != 0) return letterCase;
    return a.compare(b) <=> 0;
}

}  // namespace tolvik
