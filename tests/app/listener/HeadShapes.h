#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "TolvikCore/HTTPServer/HTTPWire.h"

// Request heads of one size and line count in the shapes a client can give
// them, for the listener's tests and its benchmark: each is a POST of /mcp
// without a token that counts and without a body, its header lines made by
// one rule until the size or the line count is reached.
namespace tolvik::testing {

struct HeadShape {
    std::string name;
    // The whole head, its blank line included.
    std::string head;
    // How many distinct names its lines have.
    std::size_t names = 0;
    // Its lines include Authorization lines of its own, so that no token
    // added to them counts.
    bool bringsAuthorization = false;
};

// "POST /mcp HTTP/1.1", then `line(i)` for i = 0, 1, … while they fit in
// `size` bytes and `lines` lines, then one line "pad:" padded with "p" to
// make exactly `size` bytes with the blank line.
inline HeadShape headOfSize(std::string name, std::size_t size, std::size_t lines,
                            const std::function<std::string(std::size_t)>& line) {
    std::string head = "POST /mcp HTTP/1.1\r\n";
    std::unordered_set<std::string> names{"pad"};
    constexpr std::size_t padding = std::string_view("pad:\r\n\r\n").size();
    for (std::size_t i = 0; i + 1 < lines; ++i) {
        auto next = line(i);
        if (head.size() + next.size() + padding > size) break;
        head += next;
        names.insert(next.substr(0, next.find(':')));
    }
    head += "pad:" + std::string(size - head.size() - padding, 'p') + "\r\n\r\n";
    return {std::move(name), std::move(head), names.size()};
}

// The `i`th name in the order of length, then of letters and digits: names
// as short as distinct names can be.
inline std::string shortestName(std::size_t i) {
    constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name;
    for (++i; i > 0; i = (i - 1) / alphabet.size())
        name.insert(name.begin(), alphabet[(i - 1) % alphabet.size()]);
    return name;
}

// Every shape at `size` bytes and `lines` lines (by default just within the
// listener's bounds): one name over and over (with empty values, as in the
// smallest line a name can make), the empty name over and over (the most
// lines a head can hold), many names each over and over, long values under
// one name, the shortest distinct names each with an empty value (the most
// entries a head can hold), the token in two spellings among such names (so
// that no spelling counts), values padded with ideographic spaces (U+3000,
// trimmed as spaces), one name of bytes that are no UTF-8 over and over, and
// a plain head of ordinary distinct lines, last.
inline std::vector<HeadShape> headShapes(std::size_t size = HTTPWire::largestHead,
                                         std::size_t lines = HTTPWire::mostHeaderLines) {
    const std::string longValue(4000, 'v');
    const std::string plainValue = "application/json; charset=utf-8; q=0.9, */*";
    std::string wideSpaces;
    for (int i = 0; i < 9; ++i) wideSpaces += "\xE3\x80\x80";
    auto twoSpellings = headOfSize("token in two spellings", size, lines, [](std::size_t i) {
        if (i == 0) return std::string("Authorization: Bearer x\r\n");
        if (i == 1) return std::string("authorization: Bearer y\r\n");
        return shortestName(i) + ":\r\n";
    });
    twoSpellings.bringsAuthorization = true;
    return {
        headOfSize("one name repeated", size, lines, [](std::size_t) { return std::string("a:\r\n"); }),
        headOfSize("empty name repeated", size, lines, [](std::size_t) { return std::string(":\r\n"); }),
        headOfSize("many names each repeated", size, lines,
                   [](std::size_t i) { return "n" + std::to_string(i % 100) + ":v\r\n"; }),
        headOfSize("long values repeated", size, lines,
                   [&](std::size_t) { return "long:" + longValue + "\r\n"; }),
        headOfSize("many empty values", size, lines, [](std::size_t i) { return shortestName(i) + ":\r\n"; }),
        std::move(twoSpellings),
        headOfSize(
            "values padded with wide spaces", size, lines,
            [&](std::size_t i) { return shortestName(i) + ":" + wideSpaces + "v" + wideSpaces + "\r\n"; }),
        headOfSize("a name of no UTF-8 repeated", size, lines,
                   [](std::size_t) { return std::string("\xFF\xC0\xAFn\xED\xA0\x80\xE3\x80:v\r\n"); }),
        headOfSize(
            "plain", size, lines,
            [&](std::size_t i) { return "X-Header-" + std::to_string(i) + ": " + plainValue + "\r\n"; }),
    };
}

}  // namespace tolvik::testing
