#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/Workers/BuildLogLines.h"
#include "core/buildlog/BuildLogTestSupport.h"

namespace tolvik::testing {
namespace {

constexpr int chunk = static_cast<int>(BuildLogLines::chunkLines);

// Lines across chunk boundaries, appended in pages of every size and taken
// over whole: indexing, iterating and comparing see them in order.
TEST(BuildLogLines, HoldsLinesInOrderAcrossChunks) {
    struct Case {
        const char* name;
        std::vector<int> pages;  // sizes of the appended pages
    };
    const std::vector<Case> cases{
        {"one small page", {3}},
        {"exactly one chunk", {chunk}},
        {"pages that end off the chunk boundary", {chunk - 1, 2, chunk, 7}},
        {"one page longer than two chunks", {2 * chunk + 5}},
        {"empty pages between", {0, 4, 0, chunk, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuildLogLines lines;
        int total = 0;
        for (int page : c.pages) {
            lines.append(logLines(total + 1, total + page));
            total += page;
        }
        EXPECT_EQ(lines, logLines(1, total));
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(total));
        EXPECT_EQ(BuildLogLines(logLines(1, total)), lines) << "taken over whole";
        int expected = 1;
        for (const auto& line : lines) EXPECT_EQ(line, logLine(expected++));
        if (total > 0) {
            EXPECT_EQ(lines.back(), logLine(total));
        }
    }
}

// A copy is what its source held when it was made, whoever appends later.
TEST(BuildLogLines, CopiesShareTheirLinesButNeverSeeLaterOnes) {
    BuildLogLines follower(logLines(1, chunk + 3));
    const BuildLogLines cached = follower;
    EXPECT_TRUE(cached.sharesLinesWith(follower));
    EXPECT_EQ(&cached[chunk], &follower[chunk]) << "a copy is the same lines, not new ones";

    // The one that holds every line appends in place.
    follower.append(logLines(chunk + 4, chunk + 9));
    EXPECT_TRUE(follower.sharesLinesWith(cached));
    EXPECT_EQ(&cached[0], &follower[0]);
    EXPECT_EQ(cached, logLines(1, chunk + 3)) << "the copy does not see the new lines";

    // A copy that is behind takes its own lines when it appends.
    BuildLogLines reader = cached;
    reader.append(logLines(900, 901));
    EXPECT_FALSE(reader.sharesLinesWith(follower));
    auto readerExpected = logLines(1, chunk + 3);
    readerExpected.push_back(logLine(900));
    readerExpected.push_back(logLine(901));
    EXPECT_EQ(reader, readerExpected);
    EXPECT_EQ(follower, logLines(1, chunk + 9)) << "the follower's lines are untouched";
    EXPECT_EQ(cached, logLines(1, chunk + 3));

    // And the follower still appends in place after that.
    const BuildLogLine* first = &follower[0];
    follower.append(logLines(chunk + 10, chunk + 10));
    EXPECT_EQ(&follower[0], first);
    EXPECT_EQ(follower, logLines(1, chunk + 10));

    // Two copies at the same end: the first to append goes on in place, the
    // other then takes its own.
    BuildLogLines left = follower;
    BuildLogLines right = follower;
    left.append(logLines(1000, 1000));
    right.append(logLines(2000, 2000));
    EXPECT_EQ(left.back(), logLine(1000));
    EXPECT_EQ(right.back(), logLine(2000));
    EXPECT_EQ(left.size(), follower.size() + 1);
    EXPECT_EQ(right.size(), follower.size() + 1);
    EXPECT_EQ(follower, logLines(1, chunk + 10));

    follower.clear();
    EXPECT_TRUE(follower.empty());
    EXPECT_EQ(left.size(), static_cast<std::size_t>(chunk + 11)) << "clearing drops only its own view";
}

}  // namespace
}  // namespace tolvik::testing
