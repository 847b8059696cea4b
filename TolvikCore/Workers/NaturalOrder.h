#pragma once

#include <compare>
#include <string_view>

namespace tolvik {

// The order people expect for names in a file browser: runs of digits compare
// by their numeric value ("worker9" < "worker10"), letters ignore case, and
// punctuation sorts before digits, digits before letters. Only when two names
// are equal that way do the finer differences decide: fewer leading zeros
// first, then lower case before upper case, then the bytes; so the order is
// total and two names are equivalent only when they are identical.
// Bytes outside ASCII compare by value, after every ASCII character.
std::strong_ordering naturalCompare(std::string_view a, std::string_view b);

}  // namespace tolvik
