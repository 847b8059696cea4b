/*
 * Runs BuildLogPosition::take() once per case and compares the lines it returns and the position
 * it leaves. A position is a cursor plus the number of lines already taken after it, so a page can
 * be fetched again without repeating lines.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TolvikCore/Workers/BuildLogPosition.h"
#include "core/buildlog/BuildLogTestSupport.h"

namespace tolvik::testing {
namespace {

TEST(BuildLogPosition, TakesOnlyWhatThePositionHasNotGivenBefore) {
    struct Case {
        const char* name;
        BuildLogPosition before;
        std::vector<BuildLogLine> page;
        std::optional<std::string> pageCursor;
        std::vector<BuildLogLine> taken;
        BuildLogPosition after;
    };
    const std::vector<Case> cases{
        {"first page", {std::nullopt, 0}, logLines(1, 3), std::nullopt, logLines(1, 3), {std::nullopt, 3}},
        {"first page again, grown",
         {std::nullopt, 2},
         logLines(1, 3),
         std::nullopt,
         logLines(3, 3),
         {std::nullopt, 3}},
        {"grown past the page: new cursor", {"c1", 2}, logLines(4, 6), "c2", logLines(6, 6), {"c2", 0}},
        {"nothing new", {"c1", 2}, logLines(4, 5), std::nullopt, {}, {"c1", 2}},
        {"empty answer", {"c1", 2}, {}, std::nullopt, {}, {"c1", 2}},
        {"fewer lines than taken", {"c1", 3}, logLines(4, 5), std::nullopt, {}, {"c1", 3}},
        {"the cursor sent back", {"c1", 2}, logLines(4, 6), "c1", logLines(6, 6), {"c1", 3}},
        {"a cursor after a fresh position", {"c1", 0}, logLines(4, 5), "c2", logLines(4, 5), {"c2", 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuildLogPosition position = c.before;
        EXPECT_EQ(position.take(c.page, c.pageCursor), c.taken);
        EXPECT_EQ(position.cursor, c.after.cursor);
        EXPECT_EQ(position.linesAfterCursor, c.after.linesAfterCursor);
    }
}

}  // namespace
}  // namespace tolvik::testing
