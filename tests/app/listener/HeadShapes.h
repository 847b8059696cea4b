#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// Request heads of one size in the shapes a client can give them, for the
// listener's tests and its benchmark: each is a POST of /mcp without a token
// and without a body, its header lines made by one rule until the size is
// reached.
namespace tolvik::testing {

struct HeadShape {
    std::string name;
    // The whole head, its blank line included.
    std::string head;
    // How many distinct names its lines have.
    std::size_t names = 0;
};

// "POST /mcp HTTP/1.1", then `line(i)` for i = 0, 1, … while they fit, then
// one line "pad:" padded with "p" to make exactly `size` bytes with the
// blank line.
inline HeadShape headOfSize(std::string name, std::size_t size,
                            const std::function<std::string(std::size_t)>& line) {
    std::string head = "POST /mcp HTTP/1.1\r\n";
    std::unordered_set<std::string> names{"pad"};
    constexpr std::size_t padding = std::string_view("pad:\r\n\r\n").size();
    for (std::size_t i = 0;; ++i) {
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

// Every shape at `size` bytes: one name over and over (with empty values, as
// in the smallest line a name can make), the empty name over and over (the
// most lines a head can hold), many names each over and over, long values
// under one name, the shortest distinct names each with an empty value (the
// most entries a head can hold), and a plain head of ordinary distinct
// lines.
inline std::vector<HeadShape> headShapes(std::size_t size = 1'000'000) {
    const std::string longValue(4000, 'v');
    const std::string plainValue = "application/json; charset=utf-8; q=0.9, */*";
    return {
        headOfSize("one name repeated", size, [](std::size_t) { return std::string("a:\r\n"); }),
        headOfSize("empty name repeated", size, [](std::size_t) { return std::string(":\r\n"); }),
        headOfSize("many names each repeated", size,
                   [](std::size_t i) { return "n" + std::to_string(i % 1000) + ":v\r\n"; }),
        headOfSize("long values repeated", size, [&](std::size_t) { return "long:" + longValue + "\r\n"; }),
        headOfSize("many empty values", size, [](std::size_t i) { return shortestName(i) + ":\r\n"; }),
        headOfSize(
            "plain", size,
            [&](std::size_t i) { return "X-Header-" + std::to_string(i) + ": " + plainValue + "\r\n"; }),
    };
}

}  // namespace tolvik::testing
