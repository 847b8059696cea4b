/*
 * Checks how changes to a model's properties reach their subscribers. A setter stores the new
 * value first and then notifies the registrar, which calls that property's subscribers before it
 * returns, so tests can compare counts right after a write. A Subscription is the handle that
 * keeps a callback registered; resetting it ends the calls. Several tests change the list of
 * subscribers from within a callback, while the notification is still going through it.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "TolvikCore/Async/Observation.h"

namespace tolvik {
namespace {

enum class Property { muted, plans };

struct Model {
    ObservationRegistrar<Property> registrar;
    Observed<std::unordered_set<std::string>> muted;
    Observed<std::map<std::string, int>> plans;

    void setMuted(std::unordered_set<std::string> value) {
        // set() returns true only if the value differs from the stored one, which is what keeps
        // equal writes silent.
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
    // The handles are kept until the end of the test, since dropping one would stop its callback.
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
    // Declared apart from the subscribe call so that the callback can refer to it and drop its own
    // registration while it is running.
    Subscription self;
    self = model.registrar.subscribe(Property::muted, [&] {
        ++calls;
        self.reset();
    });
    model.setMuted({"x"});
    model.setMuted({"y"});
    EXPECT_EQ(calls, 1);
}

// A real observer: subscribes in its constructor, unsubscribes in its destructor.
struct Observer {
    Subscription subscription;
    std::vector<std::string>* calls;
    std::string name;
    Observer(Model& model, std::vector<std::string>* calls, std::string name)
        : calls(calls), name(std::move(name)) {
        // Assigned after the other members are set. The callback captures this, so an Observer
        // must stay at the same address while it is subscribed.
        subscription =
            model.registrar.subscribe(Property::muted, [this] { this->calls->push_back(this->name); });
    }
};

TEST(Observation, AnObserverRemovedByAnEarlierOneInTheSameNotificationIsNotCalled) {
    struct Case {
        const char* name;
        bool destroyObject;  // destroy the observer object, or only drop its subscription
    };
    for (const Case c : {Case{"unsubscribed", false}, Case{"destroyed", true}}) {
        SCOPED_TRACE(c.name);
        Model model;
        std::vector<std::string> calls;
        // Still empty when the first callback is registered; it is filled before the notification,
        // which is the first time that callback looks at it.
        std::unique_ptr<Observer> second;
        // Observers are called in the order they subscribed.
        Subscription first = model.registrar.subscribe(Property::muted, [&] {
            calls.push_back("first");
            if (c.destroyObject) {
                second.reset();
            } else {
                second->subscription.reset();
            }
        });
        second = std::make_unique<Observer>(model, &calls, "second");
        // Shows that the walk goes on past the removed entry instead of stopping or skipping one
        // too many.
        Observer third(model, &calls, "third");

        model.setMuted({"a"});
        EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
    }
}

TEST(Observation, AnObserverSubscribedDuringANotificationWaitsForTheNextOne) {
    Model model;
    int lateCalls = 0;
    Subscription late;
    bool subscribed = false;
    Subscription first = model.registrar.subscribe(Property::muted, [&] {
        // Without this guard the second notification would replace `late` before its turn came,
        // and lateCalls would stay 0.
        if (subscribed) return;
        subscribed = true;
        late = model.registrar.subscribe(Property::muted, [&] { ++lateCalls; });
    });
    model.setMuted({"a"});
    EXPECT_EQ(lateCalls, 0);
    model.setMuted({"b"});
    EXPECT_EQ(lateCalls, 1);
}

}  // namespace
}  // namespace tolvik
