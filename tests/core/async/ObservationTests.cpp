#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <unordered_set>

#include "TolvikCore/Async/Observation.h"

namespace tolvik {
namespace {

enum class Property { muted, plans };

struct Model {
    ObservationRegistrar<Property> registrar;
    Observed<std::unordered_set<std::string>> muted;
    Observed<std::map<std::string, int>> plans;

    void setMuted(std::unordered_set<std::string> value) {
        if (muted.set(std::move(value))) registrar.notify(Property::muted);
    }
    void setPlan(const std::string& account, int plan) {
        plans.mutableValue()[account] = plan;  // in-place entry change always tells
        registrar.notify(Property::plans);
    }
};

TEST(Observation, EqualWritesTellNobodyChangesTellOnlyTheirProperty) {
    Model model;
    int mutedChanges = 0;
    int planChanges = 0;
    auto s1 = model.registrar.subscribe(Property::muted, [&] { ++mutedChanges; });
    auto s2 = model.registrar.subscribe(Property::plans, [&] { ++planChanges; });

    model.setMuted({"a/w1", "a/w2", "b/w3"});
    EXPECT_EQ(mutedChanges, 1);
    model.setMuted({"b/w3", "a/w2", "a/w1"});  // same set, other order
    EXPECT_EQ(mutedChanges, 1);
    model.setMuted({"b/w3"});
    EXPECT_EQ(mutedChanges, 2);

    model.setPlan("acc", 1);
    model.setPlan("acc", 1);  // same entry value: in-place changes do not compare
    EXPECT_EQ(planChanges, 2);
    EXPECT_EQ(mutedChanges, 2);
}

TEST(Observation, DroppedSubscriptionStopsAndCallbacksMayUnsubscribeThemselves) {
    Model model;
    int calls = 0;
    Subscription self;
    self = model.registrar.subscribe(Property::muted, [&] {
        ++calls;
        self.reset();
    });
    model.setMuted({"x"});
    model.setMuted({"y"});
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tolvik
