/*
 * Checks the path of a log message from the logging functions to the sink in place. A
 * ScopedLogCapture stands in for that sink during its scope and keeps the entries for comparison;
 * the last test installs the default sink instead and reads stderr. The sink is shared by the
 * whole process, so each test has to leave the earlier one in place.
 */
#include "TolvikCore/Support/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace tolvik {
namespace {

TEST(LogTest, CaptureRecordsLevelCategoryAndMessage) {
    ScopedLogCapture capture;
    logInfo(LogCategory::usage, "Refreshed 3 services");
    logError(LogCategory::auth, "Token request (refresh) failed with HTTP 400");
    logMessage(LogLevel::fault, LogCategory::mcp, "Listener stopped");

    std::vector<LogEntry> expected{{LogLevel::info, "usage", "Refreshed 3 services"},
                                   {LogLevel::error, "auth", "Token request (refresh) failed with HTTP 400"},
                                   {LogLevel::fault, "mcp", "Listener stopped"}};
    EXPECT_EQ(capture.entries(), expected);
    EXPECT_TRUE(capture.contains("HTTP 400"));
    EXPECT_FALSE(capture.contains("HTTP 500"));
}

TEST(LogTest, NestedCaptureRestoresTheOuterOne) {
    ScopedLogCapture outer;
    logDebug(LogCategory::widget, "before");
    {
        // The inner capture ends with this block, and only then do messages reach the outer one
        // again; "inside" is not passed on to it.
        ScopedLogCapture inner;
        logDebug(LogCategory::widget, "inside");
        EXPECT_TRUE(inner.contains("inside"));
        EXPECT_FALSE(inner.contains("before"));
    }
    logDebug(LogCategory::widget, "after");
    EXPECT_TRUE(outer.contains("before"));
    EXPECT_FALSE(outer.contains("inside"));
    EXPECT_TRUE(outer.contains("after"));
}

TEST(LogTest, EntriesFromSeveralThreadsAreAllKept) {
    ScopedLogCapture capture;
    constexpr int threadCount = 4;
    constexpr int perThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t] {
            // Each message is a number of its own: thread 3 at step 199 writes 3 * 200 + 199 =
            // 799, so together the threads write 0 to 799 once each.
            for (int i = 0; i < perThread; ++i)
                logInfo(LogCategory::graphql, std::to_string(t * perThread + i));
        });
    }
    for (auto& thread : threads) thread.join();

    auto entries = capture.entries();
    // With exactly 800 entries and all 800 flags set below, none can be lost or doubled.
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(threadCount * perThread));
    std::vector<bool> seen(threadCount * perThread, false);
    for (const auto& entry : entries) seen.at(std::stoul(entry.message)) = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

TEST(LogTest, StderrLinesNameTheCategoryAndEscapeLineBreaks) {
    if (std::filesystem::exists("/run/systemd/journal/socket"))
        GTEST_SKIP() << "a journal is reachable here, so the default sink is journald";
    auto previous = setLogSink(makeDefaultLogSink());
    testing::internal::CaptureStderr();
    logError(LogCategory::auth, "first\nforged[auth] line\t\x01");
    auto output = testing::internal::GetCapturedStderr();
    setLogSink(previous);
    // The line break inside the message comes out as a backslash and an n, so the forged part
    // cannot begin a line of its own. The one real line break ends the entry.
    EXPECT_EQ(output, "tolvik[auth] error: first\\nforged[auth] line\\t\\x01\n");
}

}  // namespace
}  // namespace tolvik
