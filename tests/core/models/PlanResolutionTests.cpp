/*
 * Tests how an account's Workers plan is worked out from the user's choice, an optional end date
 * and the current time, and how the source of that plan is stored as JSON. Resolving gives a plan
 * together with its source. Usage already stored for an account takes precedence over resolving,
 * so its plan can lag behind the settings until it is fetched again.
 */
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "TolvikCore/Support/Json.h"
#include "TolvikCore/Usage/WorkersPlanResolution.h"

namespace tolvik {
namespace {

// A fixed time, so the cases can sit exactly on the end date or a millisecond beside it.
const Date now = Date::fromUTC(2026, 3, 10, 12);

TEST(PlanResolution, ChoiceAndPaidEndDate) {
    struct Case {
        const char* name;
        std::optional<WorkersPlan> choice;
        std::optional<Date> paidUntil;
        ResolvedWorkersPlan expected;
    };
    // The end date matters only when Paid was chosen. It is exclusive: at now + 0.001 the plan is
    // still paid, at now it has already ended.
    const Case cases[] = {
        {"no choice", std::nullopt, std::nullopt, {WorkersPlan::free, PlanSource::assumed}},
        {"no choice, an end date stored anyway",
         std::nullopt,
         now + 86400,
         {WorkersPlan::free, PlanSource::assumed}},
        {"no choice, a passed end date", std::nullopt, now - 86400, {WorkersPlan::free, PlanSource::assumed}},
        {"free", WorkersPlan::free, std::nullopt, {WorkersPlan::free, PlanSource::chosen}},
        {"free with a passed end date",
         WorkersPlan::free,
         now - 86400,
         {WorkersPlan::free, PlanSource::chosen}},
        {"paid without an end", WorkersPlan::paid, std::nullopt, {WorkersPlan::paid, PlanSource::chosen}},
        {"paid ending later", WorkersPlan::paid, now + 0.001, {WorkersPlan::paid, PlanSource::chosen}},
        {"paid ending this very instant", WorkersPlan::paid, now, {WorkersPlan::free, PlanSource::paidEnded}},
        {"paid that ended", WorkersPlan::paid, now - 30 * 86400, {WorkersPlan::free, PlanSource::paidEnded}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolveWorkersPlan(c.choice, c.paidUntil, now), c.expected) << c.name;
    }
}

TEST(PlanResolution, StoredUsageKeepsItsPlanUntilTheNextRefresh) {
    // Refreshed while Paid was still running; the end date has passed since.
    AccountUsage stored{WorkersPlan::paid, PlanSource::chosen, {}, now - 3600};
    EXPECT_EQ(accountWorkersPlan(&stored, WorkersPlan::paid, now - 60, now),
              (ResolvedWorkersPlan{WorkersPlan::paid, PlanSource::chosen}));
    // Without stored usage the plan is resolved now.
    EXPECT_EQ(accountWorkersPlan(nullptr, WorkersPlan::paid, now - 60, now),
              (ResolvedWorkersPlan{WorkersPlan::free, PlanSource::paidEnded}));
    // The stored plan also wins in the other direction: Paid is chosen now, yet the result stays
    // free and assumed.
    AccountUsage assumed{WorkersPlan::free, PlanSource::assumed, {}, std::nullopt};
    EXPECT_EQ(accountWorkersPlan(&assumed, WorkersPlan::paid, std::nullopt, now),
              (ResolvedWorkersPlan{WorkersPlan::free, PlanSource::assumed}));
}

// The source is an object whose single key names the case and whose value is empty. Key names must
// match exactly, so the snake case form is refused.
TEST(PlanResolution, PlanSourceJsonIsACaseObject) {
    for (auto [source, text] : {std::pair{PlanSource::chosen, R"({"chosen":{}})"},
                                std::pair{PlanSource::assumed, R"({"assumed":{}})"},
                                std::pair{PlanSource::paidEnded, R"({"paidEnded":{}})"}}) {
        EXPECT_EQ(Json(source), Json::parse(text));
        EXPECT_EQ(decodeValue<PlanSource>(Json::parse(text)), source);
    }
    EXPECT_THROW(decodeValue<PlanSource>(Json::parse(R"({"paid_ended":{}})")), DecodingError);
}

}  // namespace
}  // namespace tolvik
