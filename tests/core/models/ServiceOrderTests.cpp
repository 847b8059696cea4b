#include <gtest/gtest.h>

#include "TolvikCore/Usage/ServiceOrder.h"

namespace tolvik {
namespace {

using S = UsageService;

TEST(ServiceOrder, ReadsNamedServicesThenTheRestInCatalogueOrder) {
    struct Case {
        const char* stored;
        std::vector<UsageService> expected;
    };
    const std::vector<Case> cases = {
        {"", {S::workers, S::r2, S::d1, S::kv, S::durableObjects, S::browserRun, S::stream}},
        {"stream,workers", {S::stream, S::workers, S::r2, S::d1, S::kv, S::durableObjects, S::browserRun}},
        // Exact matches only: a capital letter or a space names nothing.
        {"Stream, d1,,kv", {S::kv, S::workers, S::r2, S::d1, S::durableObjects, S::browserRun, S::stream}},
        // A service a later version added is skipped; one named twice stays twice.
        {"queues,r2,r2",
         {S::r2, S::r2, S::workers, S::d1, S::kv, S::durableObjects, S::browserRun, S::stream}},
        {",", {S::workers, S::r2, S::d1, S::kv, S::durableObjects, S::browserRun, S::stream}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseServiceOrder(c.stored), c.expected) << c.stored;
}

TEST(ServiceOrder, WritesRawValuesJoinedByCommas) {
    EXPECT_EQ(formatServiceOrder({}), "");
    EXPECT_EQ(formatServiceOrder({S::durableObjects, S::workers}), "durableObjects,workers");
    const auto order = parseServiceOrder("browserRun,kv");
    EXPECT_EQ(parseServiceOrder(formatServiceOrder(order)), order);
}

}  // namespace
}  // namespace tolvik
