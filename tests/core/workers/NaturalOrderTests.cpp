#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/Workers/NaturalOrder.h"

namespace tolvik {
namespace {

TEST(NaturalOrder, SortsNamesAsAFileBrowserDoes) {
    // Each name must come strictly before the next one.
    const std::vector<std::string> expected{
        "",
        "api-gateway",  // punctuation before digits and letters
        "api_gateway",
        "api2",
        "api10",
        "API10-canary",
        "apiGateway",
        "worker",
        "worker1",
        "worker01",  // same value: fewer leading zeros first
        "worker9",
        "Worker9",  // same letters: lower case first
        "worker10",
        "worker10a",
        "worker99999999999999999999",  // longer than any integer type
        "worker100000000000000000000",
        "zeta",
        "\xC3\xA9t\xC3\xA9",  // beyond ASCII sorts last
    };
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
        EXPECT_TRUE(naturalCompare(expected[i], expected[i + 1]) < 0)
            << expected[i] << " < " << expected[i + 1];
        EXPECT_TRUE(naturalCompare(expected[i + 1], expected[i]) > 0)
            << expected[i + 1] << " > " << expected[i];
    }
    auto shuffled = expected;
    std::reverse(shuffled.begin(), shuffled.end());
    std::sort(shuffled.begin(), shuffled.end(),
              [](const std::string& a, const std::string& b) { return naturalCompare(a, b) < 0; });
    EXPECT_EQ(shuffled, expected);
}

TEST(NaturalOrder, OnlyIdenticalNamesAreEquivalent) {
    EXPECT_TRUE(naturalCompare("worker10", "worker10") == 0);
    EXPECT_TRUE(naturalCompare("Worker10", "worker10") != 0);
    EXPECT_TRUE(naturalCompare("worker010", "worker10") != 0);
}

}  // namespace
}  // namespace tolvik
